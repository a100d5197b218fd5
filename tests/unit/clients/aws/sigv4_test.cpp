#include "clients/aws/sigv4.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/aws/hash.h"
#include "json/json.h"
#include "aws_test_util.h"

namespace dravik::clients::aws {
namespace {

namespace fs = std::filesystem;
using testing::PercentDecode;

const fs::path kVectors = fs::path(DRAVIK_FIXTURES_DIR) / "aws" / "sigv4";

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// request.txt: request line, headers (continuation lines start with white
// space), a blank line, the body.
struct VectorRequest {
  SignableRequest req;
  std::string body;
};

VectorRequest ParseRequest(const std::string& text) {
  VectorRequest v;
  std::size_t pos = 0;
  auto next_line = [&](std::string& line) {
    if (pos > text.size()) return false;
    auto nl = text.find('\n', pos);
    line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    return true;
  };
  std::string line;
  next_line(line);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  v.req.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  v.req.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string_view query = std::string_view(target).substr(q + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      auto piece = query.substr(0, amp);
      auto eq = piece.find('=');
      v.req.query.emplace_back(PercentDecode(piece.substr(0, eq)),
                               eq == std::string_view::npos ? "" : PercentDecode(piece.substr(eq + 1)));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  while (next_line(line) && !line.empty()) {
    if ((line[0] == ' ' || line[0] == '\t') && !v.req.headers.empty()) {
      v.req.headers.back().second += "\n" + line;
      continue;
    }
    auto colon = line.find(':');
    v.req.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  if (pos <= text.size()) v.body = text.substr(pos);
  return v;
}

struct Context {
  Credentials creds;
  SigningOptions opts;
  long expires = 0;
};

Context ParseContext(const std::string& text) {
  auto j = json::Parse(text);
  EXPECT_TRUE(j.ok());
  const auto& v = *j;
  Context c;
  c.creds.AccessKeyId = v["credentials"]["access_key_id"].get<std::string>();
  c.creds.SecretAccessKey = v["credentials"]["secret_access_key"].get<std::string>();
  if (v["credentials"].contains("token")) c.creds.SessionToken = v["credentials"]["token"].get<std::string>();
  c.opts.service = v["service"].get<std::string>();
  c.opts.region = v["region"].get<std::string>();
  std::string ts = v["timestamp"].get<std::string>();  // 2015-08-30T12:36:00Z
  c.opts.amz_date = ts.substr(0, 4) + ts.substr(5, 2) + ts.substr(8, 2) + "T" + ts.substr(11, 2) + ts.substr(14, 2) +
                    ts.substr(17, 2) + "Z";
  c.opts.normalize_path = v["normalize"].get<bool>();
  c.opts.content_sha256_header = v["sign_body"].get<bool>();
  c.opts.sign_session_token = !(v.contains("omit_session_token") && v["omit_session_token"].get<bool>());
  c.expires = v["expiration_in_seconds"].get<long>();
  return c;
}

std::string AuthorizationLine(const std::string& signed_request) {
  std::istringstream in(signed_request);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Authorization:", 0) == 0) return line.substr(14);
  return {};
}

std::vector<std::string> Cases() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kVectors))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Header signing and query signing, on every case of the suite. No case is
// skipped: the signer offers every option the suite asks for (normalised and
// unnormalised paths, signed and unsigned session tokens, the body hash header).
TEST(SigV4Vectors, SuiteIsThere) { EXPECT_GE(Cases().size(), 30u) << kVectors; }

class SigV4Vector : public ::testing::TestWithParam<std::string> {};

TEST_P(SigV4Vector, HeaderSigning) {
  fs::path dir = kVectors / GetParam();
  Context ctx = ParseContext(ReadFile(dir / "context.json"));
  VectorRequest v = ParseRequest(ReadFile(dir / "request.txt"));
  ctx.opts.payload_hash = Sha256Hex(v.body);

  Signature sig = SignHeaders(v.req, ctx.creds, ctx.opts);
  EXPECT_EQ(sig.canonical_request, ReadFile(dir / "header-canonical-request.txt"));
  EXPECT_EQ(sig.string_to_sign, ReadFile(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(sig.signature, ReadFile(dir / "header-signature.txt"));
  std::string want_auth = AuthorizationLine(ReadFile(dir / "header-signed-request.txt"));
  std::string got_auth;
  for (const auto& [k, val] : v.req.headers)
    if (k == "Authorization") got_auth = val;
  EXPECT_EQ(got_auth, want_auth);
}

TEST_P(SigV4Vector, QuerySigning) {
  fs::path dir = kVectors / GetParam();
  Context ctx = ParseContext(ReadFile(dir / "context.json"));
  VectorRequest v = ParseRequest(ReadFile(dir / "request.txt"));
  ctx.opts.payload_hash = Sha256Hex(v.body);
  ctx.opts.content_sha256_header = false;  // query signing never sends it

  Signature sig = Presign(v.req, ctx.creds, ctx.opts, ctx.expires);
  EXPECT_EQ(sig.canonical_request, ReadFile(dir / "query-canonical-request.txt"));
  EXPECT_EQ(sig.string_to_sign, ReadFile(dir / "query-string-to-sign.txt"));
  EXPECT_EQ(sig.signature, ReadFile(dir / "query-signature.txt"));
  EXPECT_EQ(v.req.query.back(), (std::pair<std::string, std::string>{"X-Amz-Signature", sig.signature}));
}

INSTANTIATE_TEST_SUITE_P(Suite, SigV4Vector, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name = info.param;
  for (auto& c : name)
    if (c == '-') c = '_';
  return name;
});

// The S3 examples of the S3 API reference (signature version 4, header
// signing): key AKIAIOSFODNN7EXAMPLE, bucket examplebucket, 2013-05-24.
struct S3Example {
  const char* name;
  const char* method;
  const char* path;
  Query query;
  httpc::Headers headers;
  std::string payload_hash;
  const char* signature;
};

class S3Examples : public ::testing::TestWithParam<S3Example> {};

TEST_P(S3Examples, Signature) {
  const auto& c = GetParam();
  Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
  SignableRequest req;
  req.method = c.method;
  req.path = c.path;
  req.query = c.query;
  req.headers = c.headers;
  Signature sig = SignS3(req, creds, "us-east-1", "20130524T000000Z", c.payload_hash);
  EXPECT_EQ(sig.signature, c.signature) << sig.canonical_request;
  // The payload hash travels in x-amz-content-sha256 and is signed.
  int sent = 0;
  for (const auto& [k, v] : req.headers)
    if (k == "x-amz-content-sha256") {
      ++sent;
      EXPECT_EQ(v, c.payload_hash);
    }
  EXPECT_EQ(sent, 1);
  EXPECT_NE(sig.canonical_request.find(";x-amz-content-sha256;"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, S3Examples,
    ::testing::Values(
        S3Example{"get_object_range", "GET", "/test.txt", {},
                  {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
                  std::string(kEmptyPayloadHash), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        S3Example{"put_object_escaped_key", "PUT", "/test$file.text", {},
                  {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                  Sha256Hex("Welcome to Amazon S3."),
                  "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        S3Example{"get_lifecycle_value_less_parameter", "GET", "/", {{"lifecycle", ""}},
                  {{"Host", "examplebucket.s3.amazonaws.com"}}, std::string(kEmptyPayloadHash),
                  "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        S3Example{"list_objects_query_sorted", "GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
                  {{"Host", "examplebucket.s3.amazonaws.com"}}, std::string(kEmptyPayloadHash),
                  "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignS3, UnsignedPayloadKeepsTheKeyPathAsItIs) {
  SignableRequest req;
  req.method = "PUT";
  req.path = "/bucket/a//b/../c d+é";
  req.headers = {{"Host", "127.0.0.1:9000"}};
  Signature sig = SignS3(req, Credentials{"AKID", "secret", ""}, "us-east-1", "20240101T000000Z", kUnsignedPayload);
  // No normalisation for S3: "//" and ".." stay; every byte but unreserved and '/' escaped.
  EXPECT_EQ(sig.canonical_request,
            "PUT\n/bucket/a//b/../c%20d%2B%C3%A9\n\nhost:127.0.0.1:9000\nx-amz-content-sha256:UNSIGNED-PAYLOAD\n"
            "x-amz-date:20240101T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\nUNSIGNED-PAYLOAD");
  EXPECT_EQ(RequestTarget(req, false), "/bucket/a//b/../c%20d%2B%C3%A9");
}

TEST(CanonicalQuery, SortedEscapedEveryParameterWithEquals) {
  struct Case {
    const char* name;
    Query query;
    const char* want;
  };
  std::vector<Case> cases = {
      {"empty", {}, ""},
      {"value-less parameters keep '='", {{"acl", ""}, {"uploads", ""}}, "acl=&uploads="},
      {"sorted by escaped name, upper case first", {{"b", "1"}, {"B", "2"}, {"a", "3"}}, "B=2&a=3&b=1"},
      {"same name sorted by value", {{"k", "z"}, {"k", "a"}}, "k=a&k=z"},
      {"RFC 3986 with upper-case hex", {{"a b", "c+d/e=f&g~h"}}, "a%20b=c%2Bd%2Fe%3Df%26g~h"},
      {"UTF-8 bytes escaped", {{"n", "é"}}, "n=%C3%A9"},
      {"sorted after escaping", {{"~", "1"}, {"%", "2"}}, "%25=2&~=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalQuery(c.query), c.want) << c.name;
}

TEST(AmzDate, UtcBasicFormat) {
  EXPECT_EQ(AmzDate(std::chrono::system_clock::from_time_t(1440938160)), "20150830T123600Z");
}

}  // namespace
}  // namespace dravik::clients::aws
