#pragma once
// A new RSA key pair in the forms a machine takes it: the private key as PEM
// ("RSA PRIVATE KEY", PKCS #1) and the public key as one authorized-keys line
// ("ssh-rsa <blob>" and a line feed), which Fingerprint and FingerprintAWS read.

#include <string>

#include "errors/result.h"

namespace dravik::keys {

struct KeyPair {
  std::string PrivateKey;
  std::string PublicKey;
};

// A 2048-bit key; an error names the OpenSSL step that failed.
Result<KeyPair> NewKeyPair();

}  // namespace dravik::keys
