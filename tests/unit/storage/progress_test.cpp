#include "storage/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/loopback_http.h"
#include "../support/short_of_threads.h"

namespace dravik::storage {
namespace {

using namespace std::chrono_literals;

TEST(ProgressContext, NoTimeOutArmsNothing) {
  for (std::chrono::nanoseconds t : {0ns, std::chrono::nanoseconds(-5s)}) {
    auto pc = ProgressContext(Context::Background(), t);
    pc.progress(10);  // does nothing, and must not fail
    pc.cancel();
    EXPECT_FALSE(pc.ctx.Done());
    EXPECT_EQ(progressFromContext(pc.ctx), nullptr);
  }
}

TEST(ProgressContext, WatchdogCancelsAStallWithItsOwnText) {
  auto pc = ProgressContext(Context::Background(), 60ms);
  ASSERT_NE(progressFromContext(pc.ctx), nullptr);
  EXPECT_TRUE(pc.ctx.WaitFor(2s));
  ASSERT_TRUE(pc.ctx.Cause());
  EXPECT_EQ(pc.ctx.Cause()->Message(), "operation cancelled due to no progress within 60ms");
  EXPECT_EQ(pc.ctx.Err()->Message(), "context canceled");
  auto err = CauseOrErr(pc.ctx, errors::Error("GET request failed: context canceled"));
  EXPECT_EQ(err->Message(), "operation cancelled due to no progress within 60ms");
  pc.cancel();  // after the watchdog: the first cause stays
  EXPECT_EQ(pc.ctx.Cause()->Message(), "operation cancelled due to no progress within 60ms");
}

TEST(ProgressContext, NoThreadForTheWatchdogEndsTheTransferInsteadOfTheProcess) {
  dravik::testing::ShortOfThreads none;
  auto pc = ProgressContext(Context::Background(), 60s);
  EXPECT_TRUE(none.Refused());
  ASSERT_TRUE(pc.ctx.Done());
  EXPECT_EQ(pc.ctx.Cause()->Message(), "cannot watch the transfer's progress: no thread could be started");
  pc.cancel();
}

TEST(ProgressContext, ProgressKeepsTheTransferAliveAndZeroCountsDoNot) {
  auto pc = ProgressContext(Context::Background(), 200ms);
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(50ms);
    pc.progress(1);
  }
  EXPECT_FALSE(pc.ctx.Done());
  // Only counts of 0 from now on: the watchdog fires.
  for (int i = 0; i < 40 && !pc.ctx.Done(); ++i) {
    std::this_thread::sleep_for(25ms);
    pc.progress(0);
    pc.progress(-3);
  }
  EXPECT_TRUE(pc.ctx.Done());
  pc.cancel();
}

TEST(ProgressContext, TheTransfersCancelEndsItWithTheOrdinaryCause) {
  auto pc = ProgressContext(Context::Background(), 10s);
  auto start = std::chrono::steady_clock::now();
  pc.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // the watchdog stops at once
  EXPECT_EQ(pc.ctx.Cause()->Message(), "context canceled");
}

TEST(ProgressContext, OneNanosecondDoesNotSpinOrCrash) {
  auto pc = ProgressContext(Context::Background(), 1ns);
  EXPECT_TRUE(pc.ctx.WaitFor(2s));
  EXPECT_EQ(pc.ctx.Cause()->Message(), "operation cancelled due to no progress within 1ns");
  pc.cancel();
}

TEST(ProgressContext, ParentEndEndsTheChild) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto pc = ProgressContext(parent, 10s);
  cancel(errors::Error("caller gave up"));
  EXPECT_TRUE(pc.ctx.Done());
  EXPECT_EQ(pc.ctx.Cause()->Message(), "caller gave up");
  pc.cancel();
}

TEST(ResolveProgressContext, CallersContextAndCallbackGetCountsAndNoWatchdog) {
  std::atomic<std::int64_t> total{0};
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto pc = resolveProgressContext(ctx, [&](std::int64_t n) { total += n; }, 1ms);
  ASSERT_TRUE(pc.progress);
  (*progressFromContext(pc.ctx))(7);
  EXPECT_EQ(total, 7);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pc.ctx.Done());  // no watchdog, whatever the time-out says
  pc.cancel();
  EXPECT_FALSE(pc.ctx.Done());  // the caller's context is the caller's to end
  cancel(Canceled());
}

TEST(ResolveProgressContext, CallbackWithoutContextGetsTheWatchdogAndNoCalls) {
  std::atomic<std::int64_t> total{0};
  auto pc = resolveProgressContext(std::nullopt, [&](std::int64_t n) { total += n; }, 50ms);
  (*progressFromContext(pc.ctx))(5);
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(pc.ctx.WaitFor(2s));
  pc.cancel();
}

TEST(ResolveProgressContext, CallersContextWithoutCallbackCarriesNone) {
  auto pc = resolveProgressContext(Context::Background(), {}, 5s);
  EXPECT_FALSE(pc.progress);
  EXPECT_EQ(progressFromContext(pc.ctx), nullptr);
}

TEST(CauseOrErr, NoErrorIsNoErrorEvenAfterTheEnd) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  EXPECT_FALSE(CauseOrErr(ctx, std::nullopt));
  EXPECT_EQ(CauseOrErr(ctx, errors::Error("boom"))->Message(), "boom");
  cancel(errors::Error("why"));
  EXPECT_FALSE(CauseOrErr(ctx, std::nullopt));
  EXPECT_EQ(CauseOrErr(ctx, errors::Error("boom"))->Message(), "why");
}

class Chunks final : public Reader {
 public:
  explicit Chunks(std::vector<Result<std::size_t>> answers) : answers_(std::move(answers)) {}
  Result<std::size_t> Read(char*, std::size_t) override {
    auto a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  }

 private:
  std::vector<Result<std::size_t>> answers_;
};

TEST(CountingWrappers, ReportEachCallsBytesAndNothingForEmptyOrFailedReads) {
  std::vector<std::int64_t> seen;
  Chunks src({std::size_t{3}, std::size_t{0}, Error("broken"), std::size_t{5}});
  std::unique_ptr<Reader> holder;
  Reader& r = wrapProgress(src, [&](std::int64_t n) { seen.push_back(n); }, holder);
  char buf[8];
  EXPECT_EQ(*r.Read(buf, 8), 3u);
  EXPECT_EQ(*r.Read(buf, 8), 0u);
  EXPECT_FALSE(r.Read(buf, 8));
  EXPECT_EQ(*r.Read(buf, 8), 5u);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 5}));

  Chunks plain({std::size_t{1}});
  std::unique_ptr<Reader> none;
  EXPECT_EQ(&wrapProgress(plain, {}, none), &plain);
}

TEST(ProgressTransport, CountsStreamedBodiesAndStopsWithTheContext) {
  testing::LoopbackHttp srv([](const testing::LoopbackHttp::Req& r) {
    return testing::LoopbackHttp::Resp{200, std::string(r.body.size() * 2, 'x'), "text/plain"};
  });
  std::atomic<std::int64_t> total{0};
  Context ctx = Context::Background().With<ProgressFn>([&](std::int64_t n) { total += n; });
  auto send = progressRoundTripper(ctx);

  clients::httpc::Request req;
  req.method = "PUT";
  req.url = srv.Url() + "/o";
  std::string data(1000, 'a');
  std::size_t off = 0;
  req.read_body = [&](char* buf, std::size_t cap) {
    std::size_t n = std::min(cap, data.size() - off);
    std::copy_n(data.data() + off, n, buf);
    off += n;
    return n;
  };
  req.body_size = 1000;
  std::string got;
  req.write_body = [&](const char* d, std::size_t n) {
    got.append(d, n);
    return true;
  };
  auto resp = send(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(got.size(), 2000u);
  EXPECT_EQ(total, 3000);

  // A small document body is not the caller's data.
  total = 0;
  clients::httpc::Request small;
  small.method = "POST";
  small.url = req.url;
  small.body = "<xml/>";
  ASSERT_TRUE(send(small));
  EXPECT_EQ(total, 0);

  auto [ended, cancel] = Context::Background().WithCancel();
  cancel(errors::Error("stop"));
  auto refused = progressRoundTripper(ended)(small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "POST request failed: context canceled");
}

}  // namespace
}  // namespace dravik::storage
