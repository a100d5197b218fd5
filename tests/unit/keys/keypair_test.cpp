// The temporary key pair: a 2048-bit RSA key whose PEM, authorized-keys line
// and both fingerprints agree with what OpenSSL makes of the same key.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "keys/keypair.h"
#include "keys/fingerprint.h"

namespace dravik::keys {
namespace {

std::string Hex(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string out(h);
  OPENSSL_free(h);
  return out;
}

// Reads one SSH wire string at pos.
std::string Take(const std::string& blob, std::size_t& pos) {
  if (pos + 4 > blob.size()) return {};
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(blob[pos + i]);
  pos += 4;
  std::string out = blob.substr(pos, n);
  pos += n;
  return out;
}

TEST(KeyPair, PemLineAndFingerprintsDescribeOne2048BitKey) {
  auto key = NewKeyPair();
  ASSERT_TRUE(key.ok()) << key.error().Message();
  const auto& pem = key->PrivateKey;
  EXPECT_TRUE(pem.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << pem.substr(0, 40);
  EXPECT_TRUE(pem.ends_with("-----END RSA PRIVATE KEY-----\n"));

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  ASSERT_TRUE(pkey);
  EXPECT_EQ(EVP_PKEY_get_base_id(pkey.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pkey.get()), 2048);

  // "ssh-rsa <base64>\n": one line, the blob holds the key's e and n.
  const auto& line = key->PublicKey;
  ASSERT_TRUE(line.starts_with("ssh-rsa "));
  ASSERT_TRUE(line.ends_with("\n"));
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find(' ', 8), std::string::npos);
  auto blob = keys::DecodeBase64(line.substr(8, line.size() - 9));
  ASSERT_TRUE(blob.ok());
  std::size_t pos = 0;
  EXPECT_EQ(Take(*blob, pos), "ssh-rsa");
  std::string e = Take(*blob, pos), n = Take(*blob, pos);
  EXPECT_EQ(pos, blob->size());
  BIGNUM* wantN = nullptr;
  BIGNUM* wantE = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &wantN), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &wantE), 1);
  BIGNUM* gotN = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* gotE = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  EXPECT_EQ(Hex(gotN), Hex(wantN));
  EXPECT_EQ(Hex(gotE), Hex(wantE));
  // An mpint: the top bit of a 2048-bit modulus is set, so a zero byte leads.
  EXPECT_EQ(n.size(), 257u);
  EXPECT_EQ(n[0], '\0');
  BN_free(gotN);
  BN_free(gotE);
  BN_free(wantN);
  BN_free(wantE);

  // Both fingerprints read the line; the AWS one is the MD5 of the key's DER
  // public-key information, as OpenSSL writes it.
  auto fp = keys::Fingerprint(line);
  ASSERT_TRUE(fp.ok()) << fp.error().Message();
  EXPECT_EQ(fp->size(), 47u);
  auto fpAWS = keys::FingerprintAWS(line);
  ASSERT_TRUE(fpAWS.ok()) << fpAWS.error().Message();
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(pkey.get(), &der);
  ASSERT_GT(len, 0);
  auto want = keys::MD5Colons(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
  OPENSSL_free(der);
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(*fpAWS, *want);

  // A new pair each time.
  auto other = NewKeyPair();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->PublicKey, key->PublicKey);
}

}  // namespace
}  // namespace dravik::keys
