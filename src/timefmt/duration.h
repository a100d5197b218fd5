#pragma once
// Durations in the common notation: an optional sign, then one or more
// decimal numbers each followed by a unit ("ns", "us" or "µs", "ms", "s",
// "m", "h"), e.g. "2s", "1m30s", "-1.5h", "300ms". "0" alone is zero.

#include <chrono>
#include <string>
#include <string_view>

#include "errors/result.h"

namespace dravik {

using Duration = std::chrono::nanoseconds;

// Errors: time: invalid duration "<text>"; time: missing unit in duration
// "<text>"; time: unknown unit "<unit>" in duration "<text>".
Result<Duration> ParseDuration(std::string_view text);

// The same notation back: "0s", "1.5s", "300ms", "10m0s", "1h0m0s".
std::string FormatDuration(Duration d);

}  // namespace dravik
