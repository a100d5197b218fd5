#pragma once
// The EC2 Query API client: one signed call shared by every operation.
//
// A call is a form-encoded POST of Action, Version (2016-11-15) and the
// operation's parameters, signed with SigV4, retried as the session says; the
// answer is an XML document, or an error "<Action>: <Code>: <Message>" taken
// from the error envelope (Response/Errors/Error). Error texts never carry a
// key, a signature or a URL.
//
// Each API operation is one function named after it, taking a typed input and
// returning a typed output, in a file of its own area (ec2_regions.h,
// ec2_tags.h, ...). Adding one:
//
//   // ec2_keypairs.h
//   struct DeleteKeyPairInput { std::string KeyName; };
//   struct DeleteKeyPairOutput { bool Return = false; };
//   Result<DeleteKeyPairOutput> DeleteKeyPair(const Ec2Client& c, const DeleteKeyPairInput& in);
//
//   // ec2_keypairs.cpp
//   Result<DeleteKeyPairOutput> DeleteKeyPair(const Ec2Client& c, const DeleteKeyPairInput& in) {
//     Params p;
//     p.Add("KeyName", in.KeyName);
//     auto doc = c.Call("DeleteKeyPair", p);
//     if (!doc) return doc.error();
//     DeleteKeyPairOutput out;
//     out.Return = doc->Root().Bool("return");
//     return out;
//   }

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/aws/session.h"
#include "clients/http/xml.h"
#include "errors/result.h"

namespace dravik::clients::aws {

inline constexpr std::string_view kEc2ApiVersion = "2016-11-15";

struct Tag {
  std::string Key;
  std::string Value;
};

struct Filter {
  std::string Name;
  std::vector<std::string> Values;
};

struct TagSpecification {
  std::string ResourceType;
  std::vector<Tag> Tags;
};

// The parameters of one call, in the order they were added. The list helpers
// write EC2's flattened forms, numbered from 1, and nothing for an empty list.
class Params {
 public:
  Params& Add(std::string key, std::string value);
  Params& AddBool(std::string key, bool value);  // "true" / "false"
  Params& AddInt(std::string key, long long value);
  // prefix.1=v1&prefix.2=v2 (InstanceId.1, GroupId.1, ...)
  Params& AddList(std::string_view prefix, const std::vector<std::string>& values);
  // Filter.1.Name, Filter.1.Value.1, ...
  Params& AddFilters(const std::vector<Filter>& filters, std::string_view prefix = "Filter");
  // prefix.1.Key, prefix.1.Value, ... (CreateTags: prefix "Tag")
  Params& AddTags(std::string_view prefix, const std::vector<Tag>& tags);
  // TagSpecification.1.ResourceType, TagSpecification.1.Tag.1.Key, TagSpecification.1.Tag.1.Value, ...
  Params& AddTagSpecifications(const std::vector<TagSpecification>& specs,
                               std::string_view prefix = "TagSpecification");

  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }
  // The first value of key; empty when absent.
  std::string Get(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The key of a member of a flattened list: Member("IpPermissions", 1, "IpRanges")
// is "IpPermissions.1.IpRanges"; without a member "IpPermissions.1".
std::string Member(std::string_view prefix, int index, std::string_view member = {});

// The form body of a call: Action, Version, then the parameters, each name and
// value escaped by RFC 3986.
std::string FormBody(std::string_view action, const Params& params);

// The tags of a resource in an answer: <tagSet><item><key/><value/></item>...
std::vector<Tag> ReadTags(const httpc::XmlNode& resource);

// A new idempotency token (RunInstances' ClientToken and the like): 32
// random hexadecimal characters, unique for all practical purposes.
std::string NewClientToken();

class Ec2Client {
 public:
  // Resolves the EC2 endpoint for the session's region (no call is made).
  static Result<Ec2Client> New(Session session);

  // One signed call; the answer document or the error "<Action>: <Code>: <Message>"
  // with the code as CloudCode(), its kind (ApiErrorKind) and the HTTP status.
  Result<httpc::XmlDocument> Call(std::string_view action, const Params& params) const;

  const Session& GetSession() const { return session_; }
  const std::string& Region() const { return session_.region; }

 private:
  Ec2Client(Session session, Endpoint endpoint) : session_(std::move(session)), endpoint_(std::move(endpoint)) {}
  Session session_;
  Endpoint endpoint_;
};

// Replaces every credential value of creds found in text (an error message
// from a cloud) with "[redacted]".
std::string Redact(std::string text, const Credentials& creds);

}  // namespace dravik::clients::aws
