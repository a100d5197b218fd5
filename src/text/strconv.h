#pragma once
// Strict base-10 integer parsing of texts from requests (query values, path
// identifiers): an optional sign for the signed form, digits only, nothing
// else (no blanks, no base prefixes, no separators).
//
// Errors read `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`; the second is of kind
// ErrorKind::OutOfRange (a well-formed number its type cannot hold), the
// first of kind Other.

#include <cstdint>
#include <string_view>

#include "errors/result.h"

namespace dravik::text {

Result<std::int64_t> ParseInt64(std::string_view text);
Result<std::uint64_t> ParseUint64(std::string_view text);

}  // namespace dravik::text
