#pragma once
// The transport-neutral request and answer that handlers see. Handlers never
// touch sockets; the server never knows about clouds.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik::http {

struct Request {
  std::string method;        // "GET", "POST", ...
  std::string target;        // request URI as received: path and query
  std::string remote_addr;   // client address on the connection, without the port
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  std::map<std::string, std::string> params;  // path parameters ("cloud", "id"), decoded once
  std::vector<std::pair<std::string, std::string>> query;  // decoded query pairs, in order

  // First header value with this name (case ignored); empty when absent.
  std::string Header(std::string_view name) const;
  // Path parameter; empty when absent.
  std::string Param(std::string_view name) const;
  // First query value with this key; empty when absent.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  // All values of a repeated query key, in order.
  std::vector<std::string> QueryAll(std::string_view key) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;

  static Response Text(int status, std::string body) {
    return Response{status, "text/plain; charset=utf-8", std::move(body)};
  }
};

// Splits and decodes a request target: path segments (each percent-decoded
// once; '%2F' stays inside its segment) and query pairs. False when the
// target is not a valid origin-form path or holds a bad escape.
bool ParseTarget(std::string_view target, std::vector<std::string>& segments,
                 std::vector<std::pair<std::string, std::string>>& query);

}  // namespace dravik::http
