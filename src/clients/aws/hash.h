#pragma once
// SHA-256, HMAC-SHA256 and random bytes over OpenSSL's EVP interfaces, for
// request signing and for the tokens clients make.

#include <cstddef>
#include <string>
#include <string_view>

namespace dravik::clients::aws {

// Lower-case hexadecimal of the bytes.
std::string Hex(std::string_view bytes);

// The 32-byte SHA-256 digest of data.
std::string Sha256(std::string_view data);
// Hex(Sha256(data)).
std::string Sha256Hex(std::string_view data);

// The 32-byte HMAC-SHA256 of data under key.
std::string HmacSha256(std::string_view key, std::string_view data);

// n bytes from OpenSSL's random generator.
std::string RandomBytes(std::size_t n);

}  // namespace dravik::clients::aws
