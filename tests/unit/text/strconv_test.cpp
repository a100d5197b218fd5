// Strict base-10 integers: the values at both bounds, the two error texts, and
// the kind that tells a number beyond the range from a text that is none.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "text/strconv.h"

namespace dravik::text {
namespace {

template <class T>
struct IntCase {
  const char* text;
  std::optional<T> value;  // nothing when the text is refused
  errors::ErrorKind kind = errors::ErrorKind::Other;
};

constexpr auto kRange = errors::ErrorKind::OutOfRange;
constexpr auto kSyntax = errors::ErrorKind::Other;

template <class T>
void Check(Result<T> (*parse)(std::string_view), const IntCase<T>& c) {
  auto got = parse(c.text);
  if (c.value) {
    ASSERT_TRUE(got.ok()) << '"' << c.text << "\": " << got.error().Message();
    EXPECT_EQ(*got, *c.value) << '"' << c.text << '"';
    return;
  }
  ASSERT_FALSE(got.ok()) << '"' << c.text << '"';
  const std::string quoted = std::string("parsing \"") + c.text + "\": ";
  EXPECT_EQ(got.error().Message(), quoted + (c.kind == kRange ? "value out of range" : "invalid syntax"));
  EXPECT_EQ(errors::KindName(got.error().Kind()), errors::KindName(c.kind)) << '"' << c.text << '"';
  EXPECT_EQ(got.error().Code(), 0);
}

TEST(ParseInt64, BoundsSignsAndRefusals) {
  const IntCase<std::int64_t> cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"+9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"007", 7},
      {"-0", 0},
      {"+5", 5},
      {"-17", -17},
      {"9223372036854775808", std::nullopt, kRange},
      {"-9223372036854775809", std::nullopt, kRange},
      {"99999999999999999999999", std::nullopt, kRange},
      {"-99999999999999999999999", std::nullopt, kRange},
      // An overflowing text that is not a number at all is a syntax error.
      {"99999999999999999999x", std::nullopt, kSyntax},
      {"", std::nullopt, kSyntax},
      {"-", std::nullopt, kSyntax},
      {"+-1", std::nullopt, kSyntax},
      {" 1", std::nullopt, kSyntax},
      {"1 ", std::nullopt, kSyntax},
      {"0x10", std::nullopt, kSyntax},
      {"1_000", std::nullopt, kSyntax},
  };
  for (const auto& c : cases) Check(&ParseInt64, c);
}

TEST(ParseUint64, BoundsAndRefusals) {
  const IntCase<std::uint64_t> cases[] = {
      {"18446744073709551615", UINT64_MAX},
      {"0", 0},
      {"0018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt, kRange},
      {"99999999999999999999999", std::nullopt, kRange},
      {"+1", std::nullopt, kSyntax},
      {"-1", std::nullopt, kSyntax},
      {"", std::nullopt, kSyntax},
      {"18446744073709551616x", std::nullopt, kSyntax},
  };
  for (const auto& c : cases) Check(&ParseUint64, c);
}

}  // namespace
}  // namespace dravik::text
