#include "clients/aws/ec2_keypairs.h"

namespace dravik::clients::aws {

namespace {

std::string Trimmed(std::string s) {
  const char* ws = " \t\r\n";
  auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

KeyPairInfo ReadKeyPair(const XmlNode& n) {
  return KeyPairInfo{n.Text("keyPairId"), n.Text("keyName"), Trimmed(n.Text("keyFingerprint"))};
}

}  // namespace

Result<DescribeKeyPairsOutput> DescribeKeyPairs(const Ec2Client& client, const DescribeKeyPairsInput& in) {
  Params p;
  p.AddList("KeyName", in.KeyNames);
  p.AddList("KeyPairId", in.KeyPairIds);
  p.AddFilters(in.Filters);
  auto doc = client.Call("DescribeKeyPairs", p);
  if (!doc) return doc.error();
  DescribeKeyPairsOutput out;
  for (const XmlNode& item : doc->Root().Items("keySet")) out.KeyPairs.push_back(ReadKeyPair(item));
  return out;
}

Result<ImportKeyPairOutput> ImportKeyPair(const Ec2Client& client, const ImportKeyPairInput& in) {
  Params p;
  p.Add("KeyName", in.KeyName);
  p.Add("PublicKeyMaterial", Base64(in.PublicKeyMaterial));
  auto doc = client.Call("ImportKeyPair", p);
  if (!doc) return doc.error();
  return ReadKeyPair(doc->Root());
}

Result<DeleteKeyPairOutput> DeleteKeyPair(const Ec2Client& client, const DeleteKeyPairInput& in) {
  Params p;
  p.Add("KeyName", in.KeyName);
  auto doc = client.Call("DeleteKeyPair", p);
  if (!doc) return doc.error();
  DeleteKeyPairOutput out;
  out.Return = doc->Root().Bool("return");
  return out;
}

}  // namespace dravik::clients::aws
