/*
 * Checks the EC2 client from the request it signs to the result or error it hands back, and the
 * pieces it is built from. The client tests script an answer in the cloud of the Ec2 fixture, make
 * one call, and then look at the parsed output and at the request the cloud recorded; the answer
 * must be scripted first, since nothing reaches a network. The remaining tests need no client:
 * they feed parameters, tags, XML text and launch tokens straight to the functions that handle
 * them. Recorded answers come from fixture files, and short ones are written in place.
 */
#include "clients/aws/ec2.h"

#include <gtest/gtest.h>

#include <set>

#include "clients/aws/ec2_regions.h"
#include "clients/aws/ec2_tags.h"
#include "cloud/aws.h"
#include "aws_test_util.h"

namespace dravik::clients::aws {
namespace {

// True for an empty s as well, because nothing in it falls outside chars, so the tests check the
// length in addition to calling this.
bool AllOf(std::string_view s, std::string_view chars) { return s.find_first_not_of(chars) == std::string_view::npos; }

using testing::RecordedCloud;
using testing::RecordedSession;
using testing::Fixture;
using testing::Header;

// The guards matter here because one test compares the full URL: an endpoint variable left in the
// environment would send the request elsewhere.
class Ec2 : public ::testing::Test {
 protected:
  testing::NoOverrides no_overrides;
  RecordedCloud cloud;

  // The region decides both the host of the endpoint and the scope of the signature, and the
  // default is the one in the recorded zones answer.
  Ec2Client Client(std::string region = "eu-west-1") {
    auto c = Ec2Client::New(RecordedSession(cloud, nullptr, std::move(region)));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST_F(Ec2, RecordedZonesAnswerAndTheSignedRequest) {
  cloud.Then("POST", "/", 200, Fixture("ec2/describe_availability_zones.xml"));
  auto out = DescribeAvailabilityZones(Client(), {});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(out->AvailabilityZones.size(), 2u);
  EXPECT_EQ(out->AvailabilityZones[0].ZoneName, "eu-west-1a");
  EXPECT_EQ(out->AvailabilityZones[1].ZoneName, "eu-west-1b");
  EXPECT_EQ(out->AvailabilityZones[1].State, "available");
  EXPECT_EQ(out->AvailabilityZones[1].RegionName, "eu-west-1");
  EXPECT_EQ(out->AvailabilityZones[1].ZoneId, "");  // absent in the recording: empty

  // One request also shows that a first success is not followed by another attempt; the check
  // guards the index below too.
  ASSERT_EQ(cloud.Requests().size(), 1u);
  const auto r = cloud.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://ec2.eu-west-1.amazonaws.com/");
  EXPECT_EQ(r.body, "Action=DescribeAvailabilityZones&Version=2016-11-15");
  // Host is part of what is signed, so it must be among the headers and agree with the URL.
  EXPECT_EQ(Header(r, "Host"), "ec2.eu-west-1.amazonaws.com");
  EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  std::string date = Header(r, "X-Amz-Date");  // 20240101T000000Z
  ASSERT_EQ(date.size(), 16u);
  // The test does not set the signing time, so only its form is checked: 8 digits, T, 6 digits, Z,
  // 16 characters in all. The second part starts at 9 to step over the T.
  EXPECT_TRUE(AllOf(date.substr(0, 8) + date.substr(9, 6), "0123456789")) << date;
  EXPECT_EQ(date[8], 'T');
  EXPECT_EQ(date[15], 'Z');
  std::string auth = Header(r, "Authorization");
  // The day in the credential scope is taken from the date header, as the two must agree for the
  // signature to hold; this also keeps the test right when it runs across midnight.
  std::string want = "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE1234567890/" + date.substr(0, 8) +
                     "/eu-west-1/ec2/aws4_request, SignedHeaders=content-type;host;x-amz-date, Signature=";
  // A mismatch has to end the test here: with a shorter header, the substr from want.size() below
  // would throw.
  ASSERT_EQ(auth.substr(0, want.size()), want);
  // The signature is an HMAC-SHA256, 32 bytes written as 64 hex digits. Its value changes with the
  // time, so only length and alphabet are checked.
  EXPECT_EQ(auth.size(), want.size() + 64);
  EXPECT_TRUE(AllOf(auth.substr(want.size()), "0123456789abcdef")) << auth;
  // The access key id belongs in the Authorization header, but the secret only goes into the
  // signature; a part of it is enough to find it in a header value.
  for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("wJalrXUtnFEMI"), std::string::npos) << k;
}

TEST_F(Ec2, RecordedRegionsAnswerInOrderWhateverTheNamespace) {
  // moto answers in the namespace ".../2016-11-15" without AWS's final slash.
  cloud.Then("POST", "/", 200, Fixture("ec2/moto_describe_regions.xml"));
  auto out = DescribeRegions(Client(), {});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(out->Regions.size(), 38u);
  EXPECT_EQ(out->Regions.front().RegionName, "af-south-1");
  EXPECT_EQ(out->Regions.front().Endpoint, "ec2.af-south-1.amazonaws.com");
  EXPECT_EQ(out->Regions.front().OptInStatus, "opt-in-not-required");
  EXPECT_EQ(out->Regions[1].OptInStatus, "not-opted-in");
  // The answer's order, as the names appear in the text.
  std::vector<std::string> names, want;
  for (const auto& reg : out->Regions) names.push_back(reg.RegionName);
  std::string text = Fixture("ec2/moto_describe_regions.xml");
  const std::string open = "<regionName>";
  // The expected names are cut from the raw text and not read with the XML code under test, so the
  // two lists are independent. Moving pos past the opening tag makes the next search start behind
  // it; without that the loop would find the same tag for ever.
  for (auto pos = text.find(open); pos != std::string::npos; pos = text.find(open, pos)) {
    pos += open.size();
    want.push_back(text.substr(pos, text.find('<', pos) - pos));
  }
  EXPECT_EQ(names, want);
}

TEST_F(Ec2, AnswerWithoutItemsIsAnEmptyList) {
  cloud.Then("POST", "/", 200, "<DescribeRegionsResponse><requestId>x</requestId><regionInfo/></DescribeRegionsResponse>");
  auto out = DescribeRegions(Client(), {});
  ASSERT_TRUE(out.ok());
  // An empty list is a success, unlike the text that is no XML further down: callers can take no
  // items as a real answer.
  EXPECT_TRUE(out->Regions.empty());
}

TEST_F(Ec2, ErrorEnvelopes) {
  struct Case {
    const char* name;
    long status;
    // A string that owns its text, because Fixture returns a temporary which a plain pointer would
    // outlive. The other texts are literals.
    std::string body;
    const char* want;  // the error text of the call
    const char* code;  // its CloudCode
  };
  // The expected texts follow one pattern: operation, code, message. Without a message the text
  // ends at the code; without a code the HTTP status takes its place and CloudCode is empty. The
  // root name, a namespace and extra elements such as TopLevel make no difference.
  std::vector<Case> cases = {
      {"smithy Ec2InvalidGreetingError", 400,
       "<Response><Errors><Error><Code>InvalidGreeting</Code><Message>Hi</Message></Error></Errors>"
       "<RequestId>foo-id</RequestId></Response>",
       "DescribeRegions: InvalidGreeting: Hi", "InvalidGreeting"},
      {"smithy Ec2ComplexError", 400,
       "<Response><Errors><Error><Code>ComplexError</Code><Message>Hi</Message><TopLevel>Top level</TopLevel>"
       "<Nested><Foo>bar</Foo></Nested></Error></Errors><RequestId>foo-id</RequestId></Response>",
       "DescribeRegions: ComplexError: Hi", "ComplexError"},
      {"recorded, message spread over lines", 400, Fixture("ec2/run_instances_idem_mismatch.xml"),
       "DescribeRegions: IdempotentParameterMismatch: Arguments on this idempotent request are inconsistent "
       "with arguments used in previous request(s).",
       "IdempotentParameterMismatch"},
      {"recorded, dotted code", 400, Fixture("ec2/describe_key_pairs_doesnt_exist.xml"),
       "DescribeRegions: InvalidKeyPair.NotFound: The key pair 'test-key-pair' does not exist",
       "InvalidKeyPair.NotFound"},
      {"moto's ErrorResponse root", 401, Fixture("ec2/moto_auth_failure.xml"),
       "DescribeRegions: AuthFailure: AWS was not able to validate the provided access credentials", "AuthFailure"},
      {"namespaced envelope", 403,
       "<?xml version=\"1.0\"?><Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><Errors><Error>"
       "<Code>UnauthorizedOperation</Code><Message>You are not authorized to perform this operation.</Message>"
       "</Error></Errors><RequestID>r</RequestID></Response>",
       "DescribeRegions: UnauthorizedOperation: You are not authorized to perform this operation.",
       "UnauthorizedOperation"},
      {"code without message", 400, "<Response><Errors><Error><Code>Blocked</Code></Error></Errors></Response>",
       "DescribeRegions: Blocked", "Blocked"},
      {"no error document", 403, "<html><body>Forbidden</body></html>",
       "DescribeRegions: HTTP status 403 without an error code", ""},
      {"empty body", 404, "", "DescribeRegions: HTTP status 404 without an error code", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one cloud, so each starts by dropping the requests of the one before;
    // otherwise the count of one at the end of the loop would fail from the second case on.
    cloud.Clear();
    cloud.Then("POST", "/", c.status, c.body);
    auto out = DescribeRegions(Client(), {});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
    EXPECT_EQ(out.error().CloudCode(), c.code);
    EXPECT_EQ(cloud.Requests().size(), 1u);  // client errors are not retried
  }
}

TEST_F(Ec2, SuccessThatIsNotXmlFails) {
  cloud.Then("POST", "/", 200, "not xml");
  auto out = DescribeRegions(Client(), {});
  ASSERT_FALSE(out.ok());
  // Status 200 is not enough: an answer that cannot be parsed has to be an error, or it would look
  // like an account without regions.
  EXPECT_EQ(out.error().Message(), "DescribeRegions: malformed XML answer");
}

TEST_F(Ec2, CredentialValuesInACloudMessageAreRedacted) {
  // The message quotes the same key id and secret that RecordedSession puts into the session. Both
  // must be gone from the error text, while the words around them stay readable.
  cloud.Then("POST", "/", 403,
                             "<Response><Errors><Error><Code>AuthFailure</Code><Message>key AKIDEXAMPLE1234567890 "
                             "secret wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY</Message></Error></Errors></Response>");
  auto out = DescribeRegions(Client(), {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "DescribeRegions: AuthFailure: key [redacted] secret [redacted]");
}

TEST_F(Ec2, CreateTagsRequest) {
  cloud.Then("POST", "/", 200, Fixture("ec2/create_tags.xml"));
  CreateTagsInput in;
  in.Resources = {"i-4382922a", "vpc-1"};
  // The value has the characters that would break a form: a raw "&" would start a new pair. The ü
  // is two bytes in UTF-8 and becomes %C3%BC. The empty value of env is sent as "Tag.2.Value=",
  // since a tag may have no value.
  in.Tags = {{"Name", "web 1 & co/ü"}, {"env", ""}};
  auto out = CreateTags(Client(), in);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(cloud.Requests().size(), 1u);
  EXPECT_EQ(cloud.Requests()[0].body,
            "Action=CreateTags&Version=2016-11-15&ResourceId.1=i-4382922a&ResourceId.2=vpc-1&Tag.1.Key=Name&"
            "Tag.1.Value=web%201%20%26%20co%2F%C3%BC&Tag.2.Key=env&Tag.2.Value=");
}

// The list encodings of the EC2 query protocol (smithy ec2Query input-lists
// cases, with our API version), and those our operations use.
TEST(Ec2Params, FlattenedLists) {
  struct Case {
    const char* name;
    Params params;
    const char* want;
  };
  std::vector<Case> cases;
  {
    Params p;
    p.AddList("ListArg", {"foo", "bar", "baz"});
    // Member joins list, position and field with dots, here to ComplexListArg.1.Hi. The caller
    // gives the position and counts from 1; AddList numbers its values itself.
    p.Add(Member("ComplexListArg", 1, "Hi"), "hello");
    p.Add(Member("ComplexListArg", 2, "Hi"), "hola");
    cases.push_back({"smithy Ec2Lists", p,
                     "ListArg.1=foo&ListArg.2=bar&ListArg.3=baz&ComplexListArg.1.Hi=hello&ComplexListArg.2.Hi=hola"});
  }
  {
    Params p;
    p.AddList("ListArg", {});
    p.AddFilters({});
    p.AddTags("Tag", {});
    p.AddTagSpecifications({});
    cases.push_back({"smithy Ec2EmptyQueryLists: empty lists are left out", p, ""});
  }
  {
    Params p;
    // Filters and their values are numbered separately, so the value count starts again at 1 for
    // the second filter. The colon is encoded in the value "tag:Name", but the dots of parameter
    // names are not.
    p.AddFilters({{"tag:Name", {"a b", "c"}}, {"vpc-id", {"vpc-1"}}});
    cases.push_back({"filters", p,
                     "Filter.1.Name=tag%3AName&Filter.1.Value.1=a%20b&Filter.1.Value.2=c&Filter.2.Name=vpc-id&"
                     "Filter.2.Value.1=vpc-1"});
  }
  {
    Params p;
    p.AddList("InstanceId", {"i-1", "i-2"});
    p.AddTagSpecifications({{"instance", {{"Name", "web-1"}, {"k", "v"}}}, {"volume", {{"Name", "disk"}}}});
    cases.push_back({"instance ids and tag specifications", p,
                     "InstanceId.1=i-1&InstanceId.2=i-2&TagSpecification.1.ResourceType=instance&"
                     "TagSpecification.1.Tag.1.Key=Name&TagSpecification.1.Tag.1.Value=web-1&"
                     "TagSpecification.1.Tag.2.Key=k&TagSpecification.1.Tag.2.Value=v&"
                     "TagSpecification.2.ResourceType=volume&TagSpecification.2.Tag.1.Key=Name&"
                     "TagSpecification.2.Tag.1.Value=disk"});
  }
  {
    Params p;
    // The calls can be chained, and the parameters keep the order of the calls. A false bool is
    // written out, as leaving it out is up to the caller.
    p.Add("ClientToken", "tok").AddInt("MinCount", 1).AddBool("DryRun", false);
    // Nesting works from the inside out: the inner call gives IpPermissions.1.IpRanges, and the
    // outer one adds .2.CidrIp to it. Positions are written as given, here a second range without
    // a first.
    p.Add(Member(Member("IpPermissions", 1, "IpRanges"), 2, "CidrIp"), "10.0.0.0/8");
    cases.push_back({"scalars and nested members", p,
                     "ClientToken=tok&MinCount=1&DryRun=false&IpPermissions.1.IpRanges.2.CidrIp=10.0.0.0%2F8"});
  }
  for (const auto& c : cases) {
    std::string want = "Action=QueryLists&Version=2016-11-15";
    // The separator is added only when parameters follow, so the case of empty lists expects a
    // body without a trailing "&".
    if (*c.want) want += std::string("&") + c.want;
    EXPECT_EQ(FormBody("QueryLists", c.params), want) << c.name;
  }
}

TEST(Ec2Tags, ReadTagsAndTheNameTag) {
  auto doc = httpc::XmlDocument::Parse(Fixture("ec2/describe_instances.xml"));
  ASSERT_TRUE(doc.ok());
  std::vector<std::vector<Tag>> per_instance;
  // Instances sit inside reservations, so two loops put them into one list in the order of the
  // document. The indexes below rely on that order.
  for (const httpc::XmlNode& reservation : doc->Root().Items("reservationSet"))
    for (const httpc::XmlNode& instance : reservation.Items("instancesSet")) per_instance.push_back(ReadTags(instance));
  ASSERT_GE(per_instance.size(), 2u);
  EXPECT_TRUE(per_instance[0].empty());  // <tagSet/>
  ASSERT_EQ(per_instance[1].size(), 2u);
  EXPECT_EQ(cloud::Aws::GetName(per_instance[0]), "");
  EXPECT_EQ(cloud::Aws::GetName(per_instance[1]), "Test Server 2");

  struct Case {
    const char* name;
    std::vector<Tag> tags;
    const char* want;
  };
  // The rule behind these cases: the first tag whose key is exactly Name gives the name, with its
  // value untouched. An empty result can therefore mean no such tag or one with an empty value.
  std::vector<Case> cases = {
      {"no tags", {}, ""},
      {"no Name tag", {{"Group", "x"}}, ""},
      {"key case matters", {{"name", "lower"}, {"NAME", "upper"}, {"Name ", "blank"}}, ""},
      {"first of two Name tags wins", {{"env", "p"}, {"Name", "first"}, {"Name", "second"}}, "first"},
      {"an empty first Name wins too", {{"Name", ""}, {"Name", "second"}}, ""},
      {"value kept as sent", {{"Name", "  spaced  "}}, "  spaced  "},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::Aws::GetName(c.tags), c.want) << c.name;
}

TEST(Ec2Xml, MatchesLocalNamesAndReadsAbsentValuesAsEmpty) {
  // The items mix prefixed and plain elements on purpose: e:n in the first and n in the second
  // must both answer to "n". The second item has no flag, and its num is not a number.
  auto doc = httpc::XmlDocument::Parse(
      "<e:R xmlns:e='urn:x'><e:set><e:item><e:n>1</e:n><flag>true</flag><num> 42 </num></e:item>"
      "<e:item><n>&lt;2&gt;</n><num>x</num></e:item></e:set><deep><a><b>v</b></a></deep></e:R>");
  ASSERT_TRUE(doc.ok());
  httpc::XmlNode root = doc->Root();
  EXPECT_EQ(root.Name(), "R");
  auto items = root.Items("set");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Text("n"), "1");
  EXPECT_EQ(items[1].Text("n"), "<2>");
  EXPECT_TRUE(items[0].Bool("flag"));
  EXPECT_FALSE(items[1].Bool("flag"));
  // White space around the number is ignored.
  EXPECT_EQ(items[0].Int("num"), 42);
  // Text that is no number reads as 0 and not as an error, so a caller cannot tell it from a real
  // zero.
  EXPECT_EQ(items[1].Int("num"), 0);
  EXPECT_EQ(root.Path("deep/a/b").Text(), "v");
  // Path names each step from the node down, while Find reaches b at any depth below it.
  EXPECT_EQ(root.Find("b").Text(), "v");
  // A missing step gives a node that tests false, and reading from it gives empty text. Long
  // lookups can thus be chained without a check at each level.
  EXPECT_FALSE(root.Path("deep/x/b"));
  EXPECT_EQ(root.Path("deep/x/b").Text("c"), "");
  EXPECT_TRUE(root.Items("missing").empty());
  // End tags that do not match and empty input are refused when parsing, so no partial document
  // gets as far as the readers.
  EXPECT_FALSE(httpc::XmlDocument::Parse("<a><b></a>").ok());
  EXPECT_FALSE(httpc::XmlDocument::Parse("").ok());
}

// EC2 takes a launch with a known token for a repeat of the earlier one, so two launches sharing a
// token would give one set of machines.
TEST(Ec2ClientToken, RandomAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string t = NewClientToken();
    EXPECT_EQ(t.size(), 32u);
    EXPECT_TRUE(AllOf(t, "0123456789abcdef")) << t;
    seen.insert(t);
  }
  // The set drops repeats, so 1000 entries mean that no two tokens were equal. With 32 random hex
  // digits, 128 bits, a chance repeat is too unlikely to make this test fail.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace dravik::clients::aws
