#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), as every cloud API and
// the OpenSSH key format write it.

#include <string>
#include <string_view>

namespace dravik::clients::httpc {

std::string Base64(std::string_view bytes);

}  // namespace dravik::clients::httpc
