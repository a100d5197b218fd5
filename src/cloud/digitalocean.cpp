#include "cloud/digitalocean.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "clients/digitalocean/images.h"
#include "clients/digitalocean/regions.h"
#include "clients/digitalocean/tags.h"
#include "context/context.h"

namespace dravik::cloud {

namespace api = clients::digitalocean;

api::Client DigitalOcean::GetClient() const {
  return api::Client(creds_ ? creds_->Token() : std::string(),
                     clients::httpc::Endpoint(api::kBaseUrlEnv, api::kDefaultBaseUrl), transport_);
}

Result<ListAvailabilityZonesOutput> DigitalOcean::ListAvailabilityZones() {
  return ListAvailabilityZonesOutput(std::vector<std::string>{});
}

Result<ListRegionsOutput> DigitalOcean::ListRegions(const ListRegionsInput&) {
  auto page = api::Regions::List(GetClient(), {});
  if (!page) return page.error();
  std::vector<std::string> out;
  for (const auto& r : page->Items)
    if (r.Available) out.push_back(r.Slug);
  return ListRegionsOutput(std::move(out));
}

Result<ListImagesOutput> DigitalOcean::ListImages(const ListImagesInput&) {
  auto page = api::Images::ListDistribution(GetClient(), {.Page = 0, .PerPage = 1000});
  if (!page) return page.error();
  std::vector<std::string> out;
  out.reserve(page->Items.size());
  for (const auto& img : page->Items) out.push_back(img.Slug);
  return ListImagesOutput(std::move(out));
}

Status DigitalOcean::CreateTags(const std::vector<std::string>& names) const {
  if (names.empty()) return OK();
  const api::Client client = GetClient();

  std::mutex mu;
  std::optional<Error> first;
  const Context request = Context::Current();
  auto create = [&](const std::string& name) {
    ContextScope scope(request);
    auto tag = api::Tags::Create(client, api::TagCreateRequest{name});
    if (tag) return;
    std::lock_guard lock(mu);
    if (!first) first = tag.error();
  };

  std::vector<std::thread> tasks;
  tasks.reserve(names.size());
  for (const auto& name : names) {
    try {
      tasks.emplace_back(create, std::cref(name));
    } catch (const std::system_error&) {
      create(name);  // no thread to be had: this one runs here
    }
  }
  for (auto& t : tasks) t.join();

  if (first) return *first;
  return OK();
}

std::vector<std::string> DigitalOcean::AppendUnique(std::vector<std::string> list,
                                                    const std::vector<std::string>& more) {
  for (const auto& s : more)
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
  return list;
}

namespace {
template <class Rule>
void FixPorts(Rule& rule) {
  if (rule.Protocol == "icmp") {
    rule.PortRange.clear();
  } else if (rule.PortRange == "0") {
    rule.PortRange = "all";
  }
}
}  // namespace

api::FirewallRequest& DigitalOcean::FixFirewallRequestPorts(api::FirewallRequest& req) {
  for (auto& r : req.InboundRules) FixPorts(r);
  for (auto& r : req.OutboundRules) FixPorts(r);
  return req;
}

}  // namespace dravik::cloud
