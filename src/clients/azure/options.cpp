#include "clients/azure/options.h"

#include <algorithm>
#include <cctype>

#include "context/context.h"

namespace dravik::clients::azure {

Options Options::FromEnvironment() {
  Options o;
  o.authority_host = httpc::Endpoint(kAuthorityHostEnv, kPublicAuthorityHost);
  o.resource_manager = httpc::Endpoint(kResourceManagerEnv, kPublicResourceManager);
  return o;
}

Result<httpc::Response> Options::Send(const httpc::Request& req) const {
  return httpc::Send(transport, req);
}

void Options::Sleep(std::chrono::milliseconds d) const {
  if (d.count() <= 0) return;
  if (sleep) {
    sleep(d);
    return;
  }
  // A wait that ends early when the calling thread's context ends: the next
  // call is then refused at once.
  Context::Current().WaitFor(d);
}

namespace {
void AddUnique(std::vector<std::string>& to, std::vector<std::string> from) {
  for (auto& v : from)
    if (!v.empty() && std::find(to.begin(), to.end(), v) == to.end()) to.push_back(std::move(v));
  // A value that contains another must be replaced first.
  std::stable_sort(to.begin(), to.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '(' || c == ')';
}
}  // namespace

Redactor::Redactor(std::vector<std::string> values, std::vector<std::string> names) {
  AddUnique(values_, std::move(values));
  AddUnique(names_, std::move(names));
}

namespace {
// Position of needle in hay from pos on, ASCII letters matched without regard
// to case (clouds write ids in either case).
std::size_t FindNoCase(const std::string& hay, const std::string& needle, std::size_t pos) {
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(pos), hay.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}
}  // namespace

std::string Redactor::operator()(std::string_view text) const {
  std::string out(text);
  for (const auto& v : values_) {
    std::size_t pos = 0;
    while ((pos = FindNoCase(out, v, pos)) != std::string::npos) {
      out.replace(pos, v.size(), "***");
      pos += 3;
    }
  }
  for (const auto& v : names_) {
    std::size_t pos = 0;
    while ((pos = FindNoCase(out, v, pos)) != std::string::npos) {
      bool whole =
          (pos == 0 || !NameChar(out[pos - 1])) && (pos + v.size() == out.size() || !NameChar(out[pos + v.size()]));
      if (!whole) {
        ++pos;
        continue;
      }
      out.replace(pos, v.size(), "***");
      pos += 3;
    }
  }
  return out;
}

}  // namespace dravik::clients::azure
