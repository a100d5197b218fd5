#include "context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dravik {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Cause());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelEndsTheChildAndItsChildrenWithTheFirstCause) {
  auto [parent, cancel] = Context().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  EXPECT_FALSE(child.Done());
  cancel(Error("caller left"));
  cancel(Error("second"));
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->Message(), "context canceled");
  EXPECT_EQ(child.Cause()->Message(), "caller left");
  // A child made after its parent ended is ended from the start.
  auto [late, unused] = parent.WithCancel();
  EXPECT_TRUE(late.Done());
  EXPECT_EQ(late.Cause()->Message(), "caller left");
  // Cancelling a child leaves its parent running.
  auto [p2, c2] = Context().WithCancel();
  auto [k2, ck2] = p2.WithCancel();
  ck2(Error("child only"));
  EXPECT_TRUE(k2.Done());
  EXPECT_FALSE(p2.Done());
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context().WithCancel();
  auto start = std::chrono::steady_clock::now();
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel(Error("stop"));
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
}

TEST(Context, HooksRunOnceWhenTheContextEndsAndNotOnceRemoved) {
  auto [parent, cancel] = Context().WithCancel();
  // A value child shares its parent's end; a cancellable child ends with it.
  auto [child, unused] = parent.With(1).WithCancel();
  std::atomic<int> on_parent = 0, on_child = 0, removed = 0;
  auto h1 = parent.With(2).OnDone([&] { on_parent++; });
  auto h2 = child.OnDone([&] { on_child++; });
  auto h3 = parent.OnDone([&] { removed++; });
  h3.Reset();
  cancel(Error("caller left"));
  cancel(Error("again"));
  EXPECT_EQ(on_parent, 1);
  EXPECT_EQ(on_child, 1);
  EXPECT_EQ(removed, 0);
  // On an ended context the call is made at once; never on the background one.
  std::atomic<int> late = 0, never = 0;
  auto h4 = parent.OnDone([&] { late++; });
  EXPECT_EQ(late, 1);
  auto h5 = Context().OnDone([&] { never++; });
  EXPECT_EQ(never, 0);
}

TEST(Context, RemovingAHookWaitsForItsCallUnderWay) {
  auto [ctx, cancel] = Context().WithCancel();
  std::atomic<bool> entered = false, finished = false;
  auto hook = ctx.OnDone([&] {
    entered = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  std::thread t([cancel = cancel] { cancel(Error("stop")); });
  for (int i = 0; i < 5000 && !entered; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entered);
  hook.Reset();
  EXPECT_TRUE(finished);  // what the call touched may be freed now
  t.join();
}

TEST(Context, ValuesAreSeenThroughChildrenAndEndWithTheirContext) {
  struct Progress {
    int id;
  };
  Context bg;
  EXPECT_EQ(bg.Get<Progress>(), nullptr);
  auto carrying = bg.With(Progress{7});
  auto [child, cancel] = carrying.WithCancel();
  ASSERT_NE(child.Get<Progress>(), nullptr);
  EXPECT_EQ(child.Get<Progress>()->id, 7);
  EXPECT_EQ(child.Get<int>(), nullptr);
  // The nearest value wins; the parent keeps its own.
  auto inner = child.With(Progress{8});
  EXPECT_EQ(inner.Get<Progress>()->id, 8);
  EXPECT_EQ(child.Get<Progress>()->id, 7);
  // A child carrying a value ends with its cancellable parent.
  cancel(Error("stop"));
  EXPECT_TRUE(inner.Done());
  EXPECT_EQ(inner.Cause()->Message(), "stop");
}

TEST(Context, ScopesSetAndRestoreTheThreadsCurrentContext) {
  EXPECT_FALSE(Context::Current().Done());
  auto [ctx, cancel] = Context().WithCancel();
  cancel(Error("gone"));
  {
    ContextScope scope(ctx);
    EXPECT_TRUE(Context::Current().Done());
    {
      Detach detached;
      EXPECT_FALSE(Context::Current().Done());
    }
    EXPECT_TRUE(Context::Current().Done());
    // Another thread has its own current context.
    std::atomic<bool> other_done{true};
    std::thread([&] { other_done = Context::Current().Done(); }).join();
    EXPECT_FALSE(other_done.load());
  }
  EXPECT_FALSE(Context::Current().Done());
}

}  // namespace
}  // namespace dravik
