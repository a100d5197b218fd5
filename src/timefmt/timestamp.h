#pragma once
// A point in time together with the zone offset it is shown in. The zero
// value, midnight of 1 January of year 1 in UTC, stands for "unset".
//
// JSON: RFC 3339 with fractional seconds (trailing zeros dropped) and the
// zone offset ("Z" for UTC). Table: "YYYY-MM-DD HH:MM:SS" in UTC.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "json/json.h"

namespace dravik {

struct Timestamp {
  // Unix seconds of the zero time, 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  std::int64_t sec = kZeroUnix;  // Unix seconds
  std::int32_t nsec = 0;         // 0 .. 999999999
  std::int32_t offset = 0;       // seconds east of UTC of the zone it is shown in

  bool IsZero() const { return sec == kZeroUnix && nsec == 0; }
  bool operator==(const Timestamp&) const = default;

  // Now, in the local zone, to the nanosecond.
  static Timestamp Now();
  // The given instant in the local zone.
  static Timestamp Local(std::int64_t unix_seconds, std::int32_t nanos = 0);

  // "2024-05-01T10:20:30.5+02:00", "0001-01-01T00:00:00Z".
  std::string Rfc3339() const;
  // RFC 3339 text with an optional fraction and "Z" or a numeric offset.
  static Result<Timestamp> ParseRfc3339(std::string_view text);

  // "2024-05-01 08:20:30": the instant in UTC to the whole second.
  std::string SqlUtc() const;
  // The reverse, in the local zone to the whole second (a fraction is dropped).
  static Result<Timestamp> ParseSqlUtc(std::string_view text);
};

// JSON: the RFC 3339 text; null leaves the value unchanged.
dravik::Status ReadJson(const json::Value& v, Timestamp& out, std::string_view key);
void WriteJson(json::Value& out, const Timestamp& t);

}  // namespace dravik
