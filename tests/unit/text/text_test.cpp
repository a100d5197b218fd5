// The shared text helpers: ASCII-only folding, splitting that keeps empty
// fields, the twelve boolean words.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace dravik::text {
namespace {

using Strings = std::vector<std::string>;

TEST(Lower, FoldsAsciiLettersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Standard_D2s_v3", "standard_d2s_v3"},
      {"TCP", "tcp"},
      {"already lower 09-_", "already lower 09-_"},
      {"@[`{", "@[`{"},                   // the bytes beside 'A'..'Z' and 'a'..'z'
      {"\xC3\x84pfel", "\xC3\x84pfel"},   // UTF-8 stays as it is ("Äpfel")
      {"\xC0\xDE", "\xC0\xDE"},           // so do bytes above 0x7F
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Lower(in), want) << in;
}

TEST(EqualFold, SameLettersInEitherCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"SUCCEEDED", "Succeeded", true},
      {"", "", true},
      {"bearer", "Bearer", true},
      {"Bearer ", "bearer", false},  // lengths differ
      {"abc", "abd", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // "Ä" and "ä": ASCII folding only
      // Bytes after a NUL still count.
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << '"' << c.b << "\" \"" << c.a << '"';
  }
}

TEST(Split, KeepsEveryFieldEmptyOnesIncluded) {
  struct Case {
    std::string text, sep;
    Strings want;
  };
  const Case cases[] = {
      {"", "/", {""}},
      {"a", "/", {"a"}},
      {"/", "/", {"", ""}},
      {"a//b", "/", {"a", "", "b"}},
      {"/subscriptions/s/resourceGroups/g", "/", {"", "subscriptions", "s", "resourceGroups", "g"}},
      {"us-central1-a", "-", {"us", "central1", "a"}},
      {"net - sub", " - ", {"net", "sub"}},
      {"net - sub - x", " - ", {"net", "sub", "x"}},
      {"net -sub", " - ", {"net -sub"}},
      {" -  - ", " - ", {"", "", ""}},
      {" - x - ", " - ", {"", "x", ""}},
      {"aaa", "aa", {"", "a"}},  // fields do not overlap
      {"a/b", "", {"a/b"}},      // no separator, no split
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.sep), c.want) << '"' << c.text << "\" by \"" << c.sep << '"';
  // The one-byte form splits alike.
  for (const auto& c : cases) {
    if (c.sep.size() == 1) {
      EXPECT_EQ(Split(c.text, c.sep[0]), c.want) << '"' << c.text << '"';
    }
  }
}

TEST(TrimSpace, DropsBlanksTabsAndLineEndsAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\n  aa:bb:cc \r\n", "aa:bb:cc"},
      {"a b", "a b"},
      {"\va\f", "\va\f"},  // vertical tab and form feed are kept
      {std::string(" \0 ", 3), std::string("\0", 1)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << '"' << in << '"';
}

TEST(Contains, WholeEntriesOnly) {
  const Strings list = {"0.0.0.0/0", "", "web"};
  EXPECT_TRUE(Contains(list, "0.0.0.0/0"));
  EXPECT_TRUE(Contains(list, ""));
  EXPECT_TRUE(Contains(list, "web"));
  EXPECT_FALSE(Contains(list, "we"));
  EXPECT_FALSE(Contains(list, "WEB"));
  EXPECT_FALSE(Contains({}, ""));
}

TEST(ParseBool, TwelveWordsAndNothingElse) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},         {"t", true},         {"T", true},          {"TRUE", true},     {"true", true},
      {"True", true},      {"0", false},        {"f", false},         {"F", false},       {"FALSE", false},
      {"false", false},    {"False", false},    {"", std::nullopt},   {"yes", std::nullopt},
      {"no", std::nullopt}, {"tRUE", std::nullopt}, {"fALSE", std::nullopt}, {"2", std::nullopt},
      {" true", std::nullopt}, {"true ", std::nullopt}, {"on", std::nullopt}, {"01", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(ParseBool(word), want) << '"' << word << '"';
}

}  // namespace
}  // namespace dravik::text
