#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "context/context.h"
#include "metadata/convert.h"
#include "metadata/fetch.h"
#include "metadata/providers.h"
#include "tasks/tasks.h"

namespace dravik::metadata {

namespace {

// One lookup's hand-over slot, shared with its tasks: a task that ends after
// the caller has gone finds the slot closed and drops its answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> answer;
  bool closed = false;
  std::atomic<bool> cancelled{false};

  void Offer(std::string address) {
    std::lock_guard lk(mu);
    if (closed || answer) return;
    answer = std::move(address);
    cv.notify_all();
  }
};

std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> ExternalMetadata::DefaultUrls() {
  return {"http://checkip.amazonaws.com/", "http://api.ipify.org/", "http://icanhazip.com/", "http://ident.me/"};
}

ExternalMetadata::ExternalMetadata() : limit_(std::chrono::seconds(5)) {
  const char* env = std::getenv("DRAVIK_EXTERNAL_IP_URLS");
  urls_ = env && *env ? SplitComma(env) : DefaultUrls();
}

GetOutput FromExternal(const std::string& address) {
  GetOutput out;
  out.Network.PublicIP = std::vector<std::string>{address};
  out.CIDRs = {address + "/32"};
  return out;
}

Result<GetOutput> ExternalMetadata::Get(const GetInput&) {
  auto lookup = std::make_shared<Lookup>();
  const long limit_ms = static_cast<long>(limit_.count());
  const Context request = Context::Current();
  for (const auto& url : urls_) {
    // Each task ends by itself when its request ends, at the latest when the
    // request's own limit passes; the caller never waits for it. A service
    // that gets no thread is not asked.
    auto task = tasks::StartThread([lookup, url, limit_ms, request] {
      ContextScope scope(request);
      FetchRequest req;
      req.url = url;
      req.timeout_ms = limit_ms;
      req.cancelled = &lookup->cancelled;
      auto resp = Fetch(req);
      if (!resp) return;
      if (auto address = ExternalAddress(resp->body)) lookup->Offer(std::move(*address));
    });
    if (task) task->detach();
  }

  std::unique_lock lk(lookup->mu);
  lookup->cv.wait_for(lk, limit_, [&] { return lookup->answer.has_value(); });
  lookup->closed = true;
  lookup->cancelled = true;
  if (!lookup->answer) return Error("couldn't get an external IP from any provider");
  return FromExternal(*lookup->answer);
}

}  // namespace dravik::metadata
