// The nesting bound of the JSON readers: a document nested kMaxDepth deep
// reads, one level more is refused with the position of the bracket that
// opens it, by the document reader and the streaming reader alike; and a
// document at the bound is safe to copy and write on the server's workers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "http/worker_pool.h"
#include "json/json.h"

namespace dravik {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Arrays(int depth) { return Repeat("[", depth) + Repeat("]", depth); }

std::string Objects(int depth) { return Repeat("{\"a\":", depth) + "1" + Repeat("}", depth); }

// Objects and arrays taking turns, an object outermost: {"k":[{"k":[...]}]}.
std::string Mixed(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "{\"k\":" : "[";
    close.insert(0, i % 2 == 0 ? "}" : "]");
  }
  return open + "null" + close;
}

std::string TooDeepAt(std::size_t byte) {
  return "invalid JSON: nesting deeper than 512 at byte " + std::to_string(byte);
}

// The streaming road: a record of strings and booleans only.
struct Flat {
  std::string a;
  bool b = false;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("a", &Flat::a), json::F("b", &Flat::b)); }
};

// The document road: any other record.
struct Tree {
  std::string a;
  json::Value x;
  static constexpr auto JsonFields() { return std::make_tuple(json::F("a", &Tree::a), json::F("x", &Tree::x)); }
};

struct DepthCase {
  const char* name;
  std::string text;
  std::string error;  // empty: the text reads
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Parse, both record readers and a stored raw value see the same bound with
// the same text.
TEST_P(JsonDepth, EveryReaderKeepsTheBound) {
  const auto& c = GetParam();
  auto parsed = json::Parse(c.text);
  Flat flat;
  auto streamed = json::Decode(c.text, flat);
  Tree tree;
  auto documented = json::DecodeViaDocument(c.text, tree);
  if (c.error.empty()) {
    EXPECT_TRUE(parsed.ok()) << parsed.error().Message();
    // Both roads agree on what they make of an accepted text (an array at the
    // top is no record, for instance).
    Flat slow;
    auto reference = json::DecodeViaDocument(c.text, slow);
    EXPECT_EQ(streamed.ok(), reference.ok());
    if (!streamed.ok()) {
      EXPECT_EQ(streamed.error().Message(), reference.error().Message());
    }
    return;
  }
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(), c.error);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().Message(), c.error);
  ASSERT_FALSE(documented.ok());
  EXPECT_EQ(documented.error().Message(), c.error);
}

std::vector<DepthCase> DepthCases() {
  // Brackets inside strings, an escaped quote among them, count for nothing:
  // 511 levels around the strings, the level opened after them is the 512th.
  std::string strings = "\"[[{{\\\"[[{{\",\"\\\\\",\"" + Repeat("[{", 600) + "\"";
  std::string in_strings = Repeat("[", 511) + strings + ",[1]" + Repeat("]", 511);
  std::string past_strings = Repeat("[", 511) + strings + ",[[1]]" + Repeat("]", 511);
  // Siblings each 511 deep under one array: depth is per branch, not a sum.
  std::string siblings = "[" + Arrays(511) + "," + Objects(511) + "," + Mixed(511) + "]";
  std::string objects_past = Objects(513);
  return {
      {"arrays_at_the_bound", Arrays(512), ""},
      {"arrays_one_past", Arrays(513), TooDeepAt(513)},
      {"objects_at_the_bound", Objects(512), ""},
      {"objects_one_past", objects_past, TooDeepAt(5 * 512 + 1)},
      {"mixed_at_the_bound", Mixed(512), ""},
      {"mixed_one_past", Mixed(513), TooDeepAt(256 * 5 + 256 + 1)},
      {"record_at_the_bound", "{\"b\":true,\"x\":" + Arrays(511) + ",\"a\":\"v\"}", ""},
      {"record_one_past", "{\"b\":true,\"x\":" + Arrays(512) + "}", TooDeepAt(14 + 512)},
      {"brackets_in_strings_do_not_count", in_strings, ""},
      {"brackets_in_strings_skipped_for_the_position", past_strings,
       TooDeepAt(511 + strings.size() + 3)},
      {"siblings_each_within", siblings, ""},
      {"white_space_between_levels", Repeat("[ \n", 512) + Repeat("]\t", 512), ""},
      {"deep_and_unclosed", Repeat("[", 600), TooDeepAt(513)},
      // The first fault in the text is the one reported.
      {"syntax_error_before_the_depth", "[1,," + Repeat("[", 600), "invalid JSON at byte 4"},
      {"depth_before_a_syntax_error", Repeat("[", 513) + ",,", TooDeepAt(513)},
      {"the_probe_body",
       "{\"x\":" + Arrays(20000) + ",\"vms\":{},\"users\":[{\"username\":\"a\",\"public_keys\":[\"k\"]}]}",
       TooDeepAt(5 + 512)},
      {"three_hundred_thousand", Arrays(300000), TooDeepAt(513)},
  };
}

INSTANTIATE_TEST_SUITE_P(Bound, JsonDepth, ::testing::ValuesIn(DepthCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDepthCost, VeryDeepTextIsRefusedAtOnce) {
  // 3 MB of brackets: the reader stops at the 513th, whatever follows.
  std::string text = Repeat("[{\"a\":", 500000);
  auto start = std::chrono::steady_clock::now();
  auto parsed = json::Parse(text);
  Flat flat;
  auto streamed = json::Decode(text, flat);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(), TooDeepAt(6 * 256 + 1));
  EXPECT_EQ(streamed.error().Message(), parsed.error().Message());
  EXPECT_LT(took, std::chrono::seconds(1));
}

// What a request body at the bound goes through on a worker of the server
// (256 KiB stacks, far less room than a process's main thread): objects with many
// keys (their members are copied, each copy recursing through the whole
// level below, when the object grows), a copy, the answer's text, a
// comparison and the readers that keep a value or its bytes.
TEST(JsonDepthCost, DocumentAtTheBoundIsSafeOnAWorker) {
  std::string open = "{\"x\":", close = "}";
  for (int i = 1; i < json::kMaxDepth; ++i) {
    open += i % 2 == 0 ? "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"k\":" : "[1,2,";
    close.insert(0, i % 2 == 0 ? ",\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9}" : ",3]");
  }
  const std::string text = open + "\"leaf\"" + close;
  std::promise<std::string> done;
  http::SharedWorkers().Submit([&text, &done] {
    auto parsed = json::Parse(text);
    if (!parsed) return done.set_value("parse: " + parsed.error().Message());
    json::Value copy = *parsed;
    if (!(copy == *parsed)) return done.set_value("copy differs");
    if (json::Write(copy).size() != text.size() + 1) return done.set_value("written differs");
    Tree tree;  // keeps a copy of "x"
    if (auto st = json::Decode(text, tree); !st) return done.set_value("tree: " + st.error().Message());
    json::Raw raw;  // keeps the bytes of the whole document
    if (auto st = json::ReadJson(*parsed, raw, "raw"); !st) return done.set_value("raw: " + st.error().Message());
    json::Value again;
    json::WriteJson(again, raw);
    done.set_value(again == copy && tree.x == copy["x"] ? std::string("ok") : std::string("read differs"));
  });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(result.get(), "ok");
}

}  // namespace
}  // namespace dravik
