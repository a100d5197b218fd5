/*
 * Builds, signs and sends EC2 Query calls and turns their answers into XML documents or errors. An
 * operation fills a Params, Call encodes it with FormBody and hands Send a function that makes a
 * signed request, and the reply is split by its status. Error texts taken from a reply pass
 * through Redact before they leave.
 */
#include "clients/aws/ec2.h"

#include <chrono>

#include "clients/aws/api_error.h"
#include "clients/aws/hash.h"
#include "clients/aws/retry.h"
#include "clients/aws/sigv4.h"

namespace dravik::clients::aws {

// Repeated keys are kept, not replaced: Get finds the first, while FormBody sends them all.
Params& Params::Add(std::string key, std::string value) {
  items_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Params& Params::AddBool(std::string key, bool value) { return Add(std::move(key), value ? "true" : "false"); }

Params& Params::AddInt(std::string key, long long value) { return Add(std::move(key), std::to_string(value)); }

Params& Params::AddList(std::string_view prefix, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) Add(Member(prefix, static_cast<int>(i + 1)), values[i]);
  return *this;
}

Params& Params::AddFilters(const std::vector<Filter>& filters, std::string_view prefix) {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    int n = static_cast<int>(i + 1);
    // Two numberings nest here: a second filter with values a and b gives Filter.2.Name,
    // Filter.2.Value.1=a and Filter.2.Value.2=b. A filter without values sends just its name.
    Add(Member(prefix, n, "Name"), filters[i].Name);
    AddList(Member(prefix, n, "Value"), filters[i].Values);
  }
  return *this;
}

Params& Params::AddTags(std::string_view prefix, const std::vector<Tag>& tags) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    int n = static_cast<int>(i + 1);
    Add(Member(prefix, n, "Key"), tags[i].Key);
    Add(Member(prefix, n, "Value"), tags[i].Value);
  }
  return *this;
}

Params& Params::AddTagSpecifications(const std::vector<TagSpecification>& specs, std::string_view prefix) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    int n = static_cast<int>(i + 1);
    Add(Member(prefix, n, "ResourceType"), specs[i].ResourceType);
    // The nested prefix, such as TagSpecification.1.Tag, lets AddTags number the tags from 1 again
    // for each specification.
    AddTags(Member(prefix, n, "Tag"), specs[i].Tags);
  }
  return *this;
}

std::string Params::Get(std::string_view key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return v;
  return {};
}

std::string Member(std::string_view prefix, int index, std::string_view member) {
  std::string out(prefix);
  out += '.';
  out += std::to_string(index);
  if (!member.empty()) {
    out += '.';
    out += member;
  }
  return out;
}

std::string FormBody(std::string_view action, const Params& params) {
  std::string body = "Action=" + UriEncode(action, false) + "&Version=" + std::string(kEc2ApiVersion);
  // Names and values are escaped separately, so an "&" or "=" inside a value cannot split the
  // pair.
  for (const auto& [k, v] : params.Items()) body += "&" + UriEncode(k, false) + "=" + UriEncode(v, false);
  return body;
}

std::vector<Tag> ReadTags(const httpc::XmlNode& resource) {
  std::vector<Tag> tags;
  for (const httpc::XmlNode& item : resource.Items("tagSet")) tags.push_back(Tag{item.Text("key"), item.Text("value")});
  return tags;
}

std::string NewClientToken() { return Hex(RandomBytes(16)); }

std::string Redact(std::string text, const Credentials& creds) {
  // Short values are left alone: they would mangle ordinary words and a
  // real key is far longer.
  for (const std::string* secret : {&creds.SecretAccessKey, &creds.SessionToken, &creds.AccessKeyId}) {
    // This also skips an empty session token, which would match at every position and keep the
    // loop below from ending.
    if (secret->size() < 8) continue;
    for (auto pos = text.find(*secret); pos != std::string::npos; pos = text.find(*secret, pos))
      text.replace(pos, secret->size(), "[redacted]");
  }
  return text;
}

Result<Ec2Client> Ec2Client::New(Session session) {
  // The region is read before the session is moved into the client below. The constructor is
  // private, so a failed look-up yields no client.
  auto endpoint = ResolveEndpoint("ec2", session.region);
  if (!endpoint) return endpoint.error();
  return Ec2Client(std::move(session), std::move(*endpoint));
}

Result<httpc::XmlDocument> Ec2Client::Call(std::string_view action, const Params& params) const {
  const std::string body = FormBody(action, params);
  // Body and hash are fixed before any request is made, so each request built by make carries the
  // same parameters and the same client token.
  const std::string payload_hash = Sha256Hex(body);

  auto make = [&]() -> Result<httpc::Request> {
    SignableRequest sr;
    sr.method = "POST";
    sr.path = endpoint_.Path("/");
    sr.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"Host", endpoint_.host}};
    SigningOptions o;
    o.service = "ec2";
    o.region = session_.region;
    // Taken anew whenever make runs, so a later attempt is signed with its own time.
    o.amz_date = AmzDate(std::chrono::system_clock::now());
    o.payload_hash = payload_hash;
    SignHeaders(sr, session_.credentials, o);

    httpc::Request r;
    r.method = "POST";
    r.url = endpoint_.Url(RequestTarget(sr, true));
    r.headers = std::move(sr.headers);
    // Added after SignHeaders, so the signature does not cover it.
    r.headers.emplace_back("User-Agent", "dravik-cloud");
    r.body = body;
    return r;
  };

  auto resp = Send(session_, action, make);
  if (!resp) return errors::Wrap(action, resp.error());
  if (resp->status >= 200 && resp->status < 300) {
    auto doc = httpc::XmlDocument::Parse(resp->body);
    if (!doc) return errors::Wrap(action, doc.error());
    return doc;
  }
  std::string text;
  std::string code;
  if (auto api = ParseApiError(resp->body)) {
    code = api->code;
    text = api->code;
    if (!api->message.empty()) text += ": " + api->message;
  } else {
    text = "HTTP status " + std::to_string(resp->status) + " without an error code";
  }
  // Must come before the return, which moves code away. Without an error envelope the code is
  // empty and the status is left to decide.
  ErrorKind kind = ApiErrorKind(resp->status, code);
  return Error(Redact(std::string(action) + ": " + text, session_.credentials), kind, std::move(code), resp->status);
}

}  // namespace dravik::clients::aws
