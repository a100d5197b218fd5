#include "context/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace dravik {

errors::Error Canceled() { return errors::Error("context canceled"); }

struct Context::State {
  std::shared_ptr<State> parent;
  bool cancellable = false;
  std::shared_ptr<const void> value;
  const std::type_info* value_type = nullptr;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<errors::Error> cause;
  std::vector<std::weak_ptr<State>> children;
  // Hooks are added under mu; they are run, and removed, under hook_mu
  // (taken before mu), so that removing one waits for its call.
  std::mutex hook_mu;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  std::uint64_t next_hook = 0;

  void Cancel(const errors::Error& c) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard hlk(hook_mu);
      decltype(hooks) calls;
      {
        std::lock_guard lk(mu);
        if (done) return;
        done = true;
        cause = c;
        kids.swap(children);
        calls.swap(hooks);
      }
      for (auto& [id, f] : calls) f();
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->Cancel(c);
  }
};

namespace {

// The nearest state that can end (itself or a parent); null for the background.
Context::State* Cancellable(Context::State* s) {
  while (s && !s->cancellable) s = s->parent.get();
  return s;
}

// Registers a new cancellable child with its nearest cancellable parent, or
// ends it at once when that parent has already ended. Children that ended
// are dropped as new ones join.
void Attach(const std::shared_ptr<Context::State>& child) {
  auto* p = Cancellable(child->parent.get());
  if (!p) return;
  std::optional<errors::Error> ended;
  {
    std::lock_guard lk(p->mu);
    if (p->done) {
      ended = p->cause;
    } else {
      std::erase_if(p->children, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
      p->children.push_back(child);
    }
  }
  if (ended) child->Cancel(*ended);
}

thread_local std::shared_ptr<Context::State> current;

}  // namespace

Context::Context() : s_(std::make_shared<State>()) {}

bool Context::Done() const {
  auto* c = Cancellable(s_.get());
  if (!c) return false;
  std::lock_guard lk(c->mu);
  return c->done;
}

std::optional<errors::Error> Context::Err() const {
  if (Done()) return Canceled();
  return std::nullopt;
}

std::optional<errors::Error> Context::Cause() const {
  auto* c = Cancellable(s_.get());
  if (!c) return std::nullopt;
  std::lock_guard lk(c->mu);
  if (!c->done) return std::nullopt;
  return c->cause ? c->cause : std::optional<errors::Error>(Canceled());
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  auto* c = Cancellable(s_.get());
  // A deadline on the steady clock, so wall-clock changes do not stretch it;
  // very long durations are capped rather than overflowing the clock.
  auto cap = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(24 * 365 * 100));
  auto deadline = std::chrono::steady_clock::now() + std::min(d, cap);
  if (!c) {
    // The background context never ends; nothing to wait on but time.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lk(m);
    cv.wait_until(lk, deadline, [] { return false; });
    return false;
  }
  std::unique_lock lk(c->mu);
  return c->cv.wait_until(lk, deadline, [c] { return c->done; });
}

std::pair<Context, Context::CancelFn> Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  s->cancellable = true;
  Attach(s);
  std::weak_ptr<State> w = s;
  CancelFn cancel = [w](const errors::Error& cause) {
    if (auto st = w.lock()) st->Cancel(cause);
  };
  return {Context(std::move(s)), std::move(cancel)};
}

Context Context::WithValue(std::shared_ptr<const void> value, const std::type_info& type) const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  s->value = std::move(value);
  s->value_type = &type;
  return Context(std::move(s));
}

const void* Context::FindValue(const std::type_info& type) const {
  for (auto* s = s_.get(); s; s = s->parent.get())
    if (s->value_type && *s->value_type == type) return s->value.get();
  return nullptr;
}

Context::Hook Context::OnDone(std::function<void()> f) const {
  auto* c = Cancellable(s_.get());
  if (!c) return {};  // the background context never ends
  std::shared_ptr<State> owner = s_;
  while (owner.get() != c) owner = owner->parent;
  {
    std::lock_guard lk(c->mu);
    if (!c->done) {
      std::uint64_t id = ++c->next_hook;
      c->hooks.emplace_back(id, std::move(f));
      return Hook(std::move(owner), id);
    }
  }
  f();
  return {};
}

Context::Hook& Context::Hook::operator=(Hook&& o) noexcept {
  if (this != &o) {
    Reset();
    s_ = std::move(o.s_);
    id_ = o.id_;
  }
  return *this;
}

void Context::Hook::Reset() {
  if (!s_) return;
  {
    std::lock_guard hlk(s_->hook_mu);
    std::lock_guard lk(s_->mu);
    std::erase_if(s_->hooks, [this](const auto& h) { return h.first == id_; });
  }
  s_.reset();
}

Context Context::Current() {
  if (current) return Context(current);
  return Context();
}

ContextScope::ContextScope(Context ctx) : previous_(std::move(current)) { current = std::move(ctx.s_); }

ContextScope::~ContextScope() { current = std::move(previous_); }

}  // namespace dravik
