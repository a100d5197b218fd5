// The nesting bound of the XML reader (EC2, S3 and Blob answers): elements
// nested kMaxDepth deep read and can be searched, one level more is refused
// before anything walks the document.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clients/aws/api_error.h"
#include "clients/http/xml.h"
#include "json/depth.h"

namespace dravik::clients::aws {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `depth` elements, each inside the one before; the innermost holds `inner`.
std::string Nested(int depth, std::string_view inner = "v") {
  return Repeat("<a>", depth) + std::string(inner) + Repeat("</a>", depth);
}

const char* const kTooDeep = "malformed XML answer: elements nested deeper than 512";

struct XmlDepthCase {
  const char* name;
  std::string text;
  bool ok;
};

class XmlDepth : public ::testing::TestWithParam<XmlDepthCase> {};

TEST_P(XmlDepth, ReadOrRefused) {
  const auto& c = GetParam();
  auto doc = httpc::XmlDocument::Parse(c.text);
  if (c.ok) {
    EXPECT_TRUE(doc.ok()) << doc.error().Message();
    return;
  }
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), kTooDeep);
}

std::vector<XmlDepthCase> XmlDepthCases() {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Siblings each 511 deep under one element: depth is per branch.
  std::string siblings = "<r>" + Nested(511) + Nested(511) + "<b>" + Nested(510) + "</b></r>";
  return {
      {"at_the_bound", Nested(512), true},
      {"one_past", Nested(513), false},
      {"at_the_bound_after_a_declaration", decl + Nested(512), true},
      {"one_past_after_a_declaration", decl + Nested(513), false},
      // Text, attributes, escaped and CDATA markup are no elements.
      {"markup_in_text_does_not_count",
       Nested(512, "&lt;a&gt;&lt;a&gt;<![CDATA[<a><a><a>]]>") + "<!-- <a><a> -->", true},
      {"attributes_do_not_count", Repeat("<a x='<' y=\"1\">", 512) + Repeat("</a>", 512), true},
      {"empty_element_one_past", Repeat("<a>", 512) + "<b/>" + Repeat("</a>", 512), false},
      {"text_beside_the_deepest", Repeat("<a> t ", 512) + Repeat("</a> u ", 511) + "</a>", true},
      {"siblings_each_within", siblings, true},
      {"prefixed_names", Repeat("<e:a xmlns:e='urn:x'>", 513) + Repeat("</e:a>", 513), false},
  };
}

INSTANTIATE_TEST_SUITE_P(Bound, XmlDepth, ::testing::ValuesIn(XmlDepthCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDepthWalks, DocumentAtTheBoundIsSearchedAsBefore) {
  static_assert(json::kMaxDepth == 512);
  auto doc = httpc::XmlDocument::Parse("<Response>" + Nested(510, "<Code>X</Code>") + "<Errors><Error><Code>Deny</Code>"
                                "<Message> no </Message></Error></Errors></Response>");
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // The searches look past a branch 512 deep to the element beside it.
  EXPECT_EQ(doc->Root().Find("Errors").Child("Error").Text("Code"), "Deny");
  auto err = ParseApiError("<Response><Errors><Error><Code>Deny</Code><Message> no </Message></Error></Errors>" +
                           Nested(511) + "</Response>");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->code, "Deny");
  EXPECT_EQ(err->message, "no");
}

TEST(XmlDepthWalks, VeryDeepAnswerIsRefusedQuickly) {
  // An EC2 error envelope whose error sits below 300,000 levels: no error is
  // read from it, nothing recurses, and it takes no time.
  std::string deep = "<Response>" + Nested(300000, "<Errors><Error><Code>Deny</Code></Error></Errors>") +
                     "</Response>";
  auto start = std::chrono::steady_clock::now();
  auto doc = httpc::XmlDocument::Parse(deep);
  auto err = ParseApiError(deep);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), kTooDeep);
  EXPECT_FALSE(err.has_value());
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace dravik::clients::aws
