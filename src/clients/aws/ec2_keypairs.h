#pragma once
// EC2 key-pair operations: DescribeKeyPairs, ImportKeyPair, DeleteKeyPair.

#include <string>
#include <string_view>
#include <vector>

#include "clients/aws/ec2.h"
#include "clients/http/base64.h"

namespace dravik::clients::aws {

struct KeyPairInfo {
  std::string KeyPairId;
  std::string KeyName;
  std::string KeyFingerprint;  // white space around it dropped
};

struct DescribeKeyPairsInput {
  std::vector<std::string> KeyNames;
  std::vector<std::string> KeyPairIds;
  std::vector<Filter> Filters;  // "fingerprint", "key-name", ...
};

struct DescribeKeyPairsOutput {
  std::vector<KeyPairInfo> KeyPairs;  // in the answer's order
};

Result<DescribeKeyPairsOutput> DescribeKeyPairs(const Ec2Client& client, const DescribeKeyPairsInput& in);

struct ImportKeyPairInput {
  std::string KeyName;
  // The public key as given (an OpenSSH line); a blob of the API, sent
  // base64-encoded.
  std::string PublicKeyMaterial;
};

using ImportKeyPairOutput = KeyPairInfo;

Result<ImportKeyPairOutput> ImportKeyPair(const Ec2Client& client, const ImportKeyPairInput& in);

struct DeleteKeyPairInput {
  std::string KeyName;
};

struct DeleteKeyPairOutput {
  bool Return = false;
};

Result<DeleteKeyPairOutput> DeleteKeyPair(const Ec2Client& client, const DeleteKeyPairInput& in);

// Standard base64 of the key material (ImportKeyPair's PublicKeyMaterial).
using httpc::Base64;

}  // namespace dravik::clients::aws
