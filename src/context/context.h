#pragma once
// A cancellation context: a scope that ends once, with a cause, and takes its
// children with it. The background context never ends.
//
// Every thread has a current context, the background one unless a scope says
// otherwise. The HTTP server makes one per request that calls a cloud and
// ends it when the caller closes its connection; the cloud client core aborts
// the calls made under an ended context. Work that must finish whatever the
// caller does (a roll-back, a clean-up) runs under a Detach scope.
//
//   auto [ctx, cancel] = dravik::Context().WithCancel();
//   dravik::ContextScope scope(ctx);      // calls on this thread now follow ctx
//   ...
//   cancel(dravik::Error("caller left"));  // from any thread

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include "errors/result.h"

namespace dravik {

// "context canceled"
errors::Error Canceled();

class Context {
 public:
  struct State;

  // The background context.
  Context();
  static Context Background() { return Context(); }

  // Whether the context (or one of its parents) has ended.
  bool Done() const;
  // Its own error once ended ("context canceled"); none while it runs.
  std::optional<errors::Error> Err() const;
  // Why it ended: the cause given to the first cancellation, else its error.
  std::optional<errors::Error> Cause() const;
  // Waits until the context ends or d passes; true when it has ended.
  bool WaitFor(std::chrono::nanoseconds d) const;

  // A child that ends with its parent or when its cancel function is called
  // (from any thread; the first cause wins, later calls change nothing).
  using CancelFn = std::function<void(const errors::Error& cause)>;
  std::pair<Context, CancelFn> WithCancel() const;

  // A child carrying a value of type T (a transfer's progress callback, say);
  // the parent's own values stay visible through it.
  template <class T>
  Context With(T value) const {
    return WithValue(std::make_shared<const T>(std::move(value)), typeid(T));
  }
  // The value of type T carried by this context or the nearest parent; null when none.
  template <class T>
  const T* Get() const {
    return static_cast<const T*>(FindValue(typeid(T)));
  }

  // The calling thread's current context (the background one when no scope is open).
  static Context Current();

  // A call made once when the context ends, for as long as the hook lives.
  // Ending the hook waits for a call under way, so what the call touches may
  // be freed right after. The call runs on the thread that ends the context
  // (at once on the registering thread when it has already ended): it must be
  // short and must not end its own hook.
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
    Hook& operator=(Hook&& o) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook() { Reset(); }
    void Reset();

   private:
    friend class Context;
    Hook(std::shared_ptr<State> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    std::shared_ptr<State> s_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Hook OnDone(std::function<void()> f) const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Context WithValue(std::shared_ptr<const void> value, const std::type_info& type) const;
  const void* FindValue(const std::type_info& type) const;
  std::shared_ptr<State> s_;
  friend class ContextScope;
};

// Makes a context the calling thread's current one for the scope's life; the
// previous one comes back at its end. Tasks that a request starts on other
// threads open a scope of the request's context (Context::Current() taken
// before the start).
class ContextScope {
 public:
  explicit ContextScope(Context ctx);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  std::shared_ptr<Context::State> previous_;
};

// Work that must run to its end even when the request that started it is
// cancelled: the background context for the scope's life.
class Detach : public ContextScope {
 public:
  Detach() : ContextScope(Context::Background()) {}
};

}  // namespace dravik
