#include "clients/gce/auth.h"

#include <gtest/gtest.h>

#include <atomic>

#include "../../support/recorded.h"
#include "../../support/test_keys.h"

namespace dravik::clients::gce {
namespace {

using dravik::testing::Base64URLDecode;
using dravik::testing::RecordedCloud;
using dravik::testing::TestKey;

std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto pos = s.find('.'); pos != std::string::npos; pos = s.find('.', start)) {
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

const TestKey& Key() {
  static TestKey key = TestKey::Rsa();
  return key;
}

JWTConfig Config(std::string private_key) {
  JWTConfig cfg;
  cfg.Email = "sa@proj.iam.gserviceaccount.com";
  cfg.PrivateKey = std::move(private_key);
  cfg.PrivateKeyID = "kid-1";
  cfg.Scopes = {std::string(kCloudPlatformScope), std::string(kComputeScope)};
  cfg.TokenURL = std::string(kTokenURL);
  return cfg;
}

TEST(SignAssertion, IsAnRS256JwtThatThePublicKeyVerifies) {
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"PKCS#8 PEM", Key().Pkcs8Pem()},
      {"PKCS#1 PEM", Key().Pkcs1Pem()},
      {"PKCS#8 DER", Key().Pkcs8Der()},
      {"PEM after other text", "key follows\n" + Key().Pkcs8Pem()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jwt = SignAssertion(Config(c.key), 1700000000);
    ASSERT_TRUE(jwt) << jwt.error().Message();
    auto parts = SplitDots(*jwt);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Base64URLDecode(parts[0]), R"({"alg":"RS256","typ":"JWT","kid":"kid-1"})");
    EXPECT_EQ(Base64URLDecode(parts[1]),
              R"({"iss":"sa@proj.iam.gserviceaccount.com",)"
              R"("scope":"https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/compute",)"
              R"("aud":"https://oauth2.googleapis.com/token","exp":1700003600,"iat":1700000000})");
    EXPECT_TRUE(Key().VerifyRS256(parts[0] + "." + parts[1], Base64URLDecode(parts[2])));
    // The signature covers the claims: another claim set does not verify.
    auto other = SignAssertion(Config(c.key), 1700000001);
    ASSERT_TRUE(other);
    EXPECT_FALSE(Key().VerifyRS256(parts[0] + "." + SplitDots(*other)[1], Base64URLDecode(parts[2])));
  }
}

TEST(SignAssertion, BadKeysFailWithoutQuotingThem) {
  const std::string bad =
      "private key should be a PEM or plain PKCS1 or PKCS8; parse error: x509: failed to parse private key";
  std::string pem = Key().Pkcs8Pem();
  struct Case {
    const char* name;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", bad},
      {"text", "SECRET-not-a-key", bad},
      {"PEM of garbage", "-----BEGIN PRIVATE KEY-----\nU0VDUkVULWdhcmJhZ2U=\n-----END PRIVATE KEY-----\n", bad},
      {"truncated PEM", pem.substr(0, pem.size() / 2), bad},
      {"encrypted PEM", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nU0VDUkVU\n-----END ENCRYPTED PRIVATE KEY-----\n", bad},
      {"encrypted PKCS#8 PEM", Key().EncryptedPkcs8("PEM"), bad},
      {"encrypted PKCS#8 DER", Key().EncryptedPkcs8("DER"), bad},
      {"EC key", TestKey::Ec().Pkcs8Pem(), "private key is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jwt = SignAssertion(Config(c.key), 1700000000);
    ASSERT_FALSE(jwt);
    EXPECT_EQ(jwt.error().Message(), c.text);
  }
}

TEST(JWTConfigFromJSON, ReadsTheKeyFieldsAndDefaultsTheTokenEndpoint) {
  auto cfg = JWTConfigFromJSON(
      R"({"type":"service_account","project_id":"p","private_key_id":"k1","private_key":"PEM",)"
      R"("client_email":"e@p","client_id":"1","token_uri":"","use_ssl":true,"access_key_id":null})",
      {"s1", "s2"});
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Email, "e@p");
  EXPECT_EQ(cfg->PrivateKey, "PEM");
  EXPECT_EQ(cfg->PrivateKeyID, "k1");
  EXPECT_EQ(cfg->TokenURL, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(cfg->Scopes, (std::vector<std::string>{"s1", "s2"}));

  auto own = JWTConfigFromJSON(R"({"type":"service_account","token_uri":"http://127.0.0.1:9/token"})", {});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->TokenURL, "http://127.0.0.1:9/token");
}

TEST(JWTConfigFromJSON, RefusesOtherKeyTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"("")"},
      {R"({"type":""})", R"("")"},
      {R"({"type":"authorized_user"})", R"("authorized_user")"},
      {R"({"type":"Service_Account"})", R"("Service_Account")"},
  };
  for (const auto& [in, quoted] : cases) {
    SCOPED_TRACE(in);
    auto cfg = JWTConfigFromJSON(in, {});
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message(), std::string("google: read JWT from JSON credentials: 'type' field is ") + quoted +
                                         " (expected \"service_account\")");
  }
}

TEST(GoQuote, QuotesAsGoDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"service_account", R"("service_account")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xC3\xA9 \xE2\x96\xB6", "\"caf\xC3\xA9 \xE2\x96\xB6\""},
      {"\xff\xC3", R"("\xff\xc3")"},
      {"\xC2\x85\xC2\xA0\xE2\x80\x8B\xEF\xBB\xBF", R"("\u0085\u00a0\u200b\ufeff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GoQuote(in), out);
}

TEST(Token, TypeAndValidity) {
  Token t;
  EXPECT_EQ(t.Type(), "Bearer");
  t.TokenType = "bearer";
  EXPECT_EQ(t.Type(), "Bearer");
  t.TokenType = "DPoP";
  EXPECT_EQ(t.Type(), "DPoP");

  auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(t.Valid(now));  // no access token
  t.AccessToken = "at";
  EXPECT_TRUE(t.Valid(now));  // no expiry
  t.Expiry = now + std::chrono::seconds(11);
  EXPECT_TRUE(t.Valid(now));
  t.Expiry = now + std::chrono::seconds(10);
  EXPECT_FALSE(t.Valid(now));  // within the last ten seconds
}

class CountingSource : public TokenSource {
 public:
  std::atomic<int> calls{0};
  std::vector<Result<Token>> answers;
  Result<Token> GetToken() override {
    int i = calls++;
    return answers.at(static_cast<std::size_t>(i));
  }
};

TEST(ReuseTokenSource, AsksAgainOnlyWhenTheTokenExpiresOrFailed) {
  auto src = std::make_shared<CountingSource>();
  Token lasting{"first", "Bearer", std::chrono::system_clock::now() + std::chrono::hours(1)};
  Token expired{"second", "Bearer", std::chrono::system_clock::now() + std::chrono::seconds(5)};
  src->answers = {Error("oauth2: down"), lasting};
  auto reuse = ReuseTokenSource(src);
  auto a = reuse->GetToken();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message(), "oauth2: down");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reuse->GetToken()->AccessToken, "first");
  EXPECT_EQ(src->calls, 2);

  auto src2 = std::make_shared<CountingSource>();
  src2->answers = {expired, lasting};
  auto reuse2 = ReuseTokenSource(src2);
  EXPECT_EQ(reuse2->GetToken()->AccessToken, "second");
  EXPECT_EQ(reuse2->GetToken()->AccessToken, "first");  // "second" was too close to its expiry
  EXPECT_EQ(src2->calls, 2);
}

// The exchange with the token endpoint, one answer per fetch.
TEST(JWTTokenSource, ExchangesTheAssertionAndReportsRefusals) {
  RecordedCloud server;
  const httpc::Headers json = {{"Content-Type", "application/json"}};
  server.Then("POST", "/token", 200, R"({"access_token":"ya29.x","expires_in":3599,"token_type":"Bearer"})", json)
      .Then("POST", "/token", 400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})", json)
      .Then("POST", "/token", 401, R"({"error":"invalid_client"})", json)
      .Then("POST", "/token", 503, "<html>SECRET-ECHO</html>", {{"Content-Type", "text/html"}})
      .Then("POST", "/token", 200, R"({"token_type":"Bearer"})", json)
      .Then("POST", "/token", 200, "not json", json);
  auto cfg = Config(Key().Pkcs8Pem());
  cfg.TokenURL = "http://127.0.0.1:9/token";
  auto ts = NewJWTTokenSource(cfg, server.Transport());

  auto t = ts->GetToken();
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(t->AccessToken, "ya29.x");
  auto left = std::chrono::duration_cast<std::chrono::seconds>(t->Expiry - std::chrono::system_clock::now()).count();
  EXPECT_GT(left, 3590);
  EXPECT_LE(left, 3599);

  auto call = server.Requests().at(0);
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url, "http://127.0.0.1:9/token");
  EXPECT_EQ(RecordedCloud::HeaderOf(call, "Content-Type"), "application/x-www-form-urlencoded");
  const std::string prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  ASSERT_EQ(call.body.rfind(prefix, 0), 0u) << call.body;
  auto parts = SplitDots(call.body.substr(prefix.size()));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(Key().VerifyRS256(parts[0] + "." + parts[1], Base64URLDecode(parts[2])));
  EXPECT_NE(Base64URLDecode(parts[1]).find("\"aud\":\"" + cfg.TokenURL + "\""), std::string::npos);

  const std::pair<int, std::string> failures[] = {
      {1, R"(oauth2: "invalid_grant" "Invalid JWT Signature.")"},
      {2, R"(oauth2: "invalid_client")"},
      {3, "oauth2: cannot fetch token: 503 Service Unavailable"},
      {4, "oauth2: server response missing access_token"},
  };
  for (const auto& [m, text] : failures) {
    SCOPED_TRACE(m);
    auto f = ts->GetToken();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), text);
  }
  auto f = ts->GetToken();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message().rfind("oauth2: cannot fetch token: ", 0), 0u) << f.error().Message();
  EXPECT_EQ(server.Count("POST", "/token"), 6u);
  EXPECT_EQ(server.StepsLeft(), 0u);
}

}  // namespace
}  // namespace dravik::clients::gce
