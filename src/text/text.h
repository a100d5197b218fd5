#pragma once
// Small text helpers every layer shares. Case folding is ASCII only: bytes
// outside 'A'..'Z' (UTF-8 included) stay as they are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik::text {

// s with 'A'..'Z' turned into 'a'..'z'.
std::string Lower(std::string_view s);

// a and b hold the same bytes once ASCII letters are folded.
bool EqualFold(std::string_view a, std::string_view b);

// The fields between the separators, empty fields kept: Split("a//b", '/') is
// {"a", "", "b"}, Split("", '/') is {""}. An empty separator gives {s}.
std::vector<std::string> Split(std::string_view s, char sep);
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// s without the blanks, tabs, carriage returns and line feeds at either end.
std::string_view TrimSpace(std::string_view s);

// list holds s.
bool Contains(const std::vector<std::string>& list, std::string_view s);

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE",
// "false", "False" are false; anything else (empty text included) is nothing.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace dravik::text
