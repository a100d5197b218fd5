// The server under concurrent load: every request sees only its own
// credentials, inline and blocking routes alike, while the logger and the
// worker pool are shared; a caller that leaves ends its handler's context
// while the I/O thread keeps reading the connection. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/http/client.h"
#include "context/context.h"
#include "core/controller.h"
#include "http/server.h"
#include "log/log.h"

namespace dravik::http {
namespace {

class EchoController : public core::Controller {
 public:
  // Answers the token of this request's own credentials.
  http::Response GetEcho(http::Request&) { return ResponseOK(json::Value(Credentials()->DoAccessToken)); }
};

// A server on a loopback port of its own, serving until the end of the scope.
class ServingOnLoopback {
 public:
  ServingOnLoopback(Router router, int io_threads) : server_(std::move(router), Options(io_threads)) {
    log::Set(log::NewLogger("/dev/null", log::Level::Debug));
    bound_ = server_.Bind().ok();
    if (bound_) serving_ = std::thread([this] { server_.Serve(); });
  }
  ~ServingOnLoopback() {
    if (bound_) {
      server_.Shutdown();
      serving_.join();
    }
    log::Set(nullptr);
  }
  bool bound() const { return bound_; }
  unsigned short Port() const { return server_.Port(); }

 private:
  static ServerOptions Options(int io_threads) {
    ServerOptions options;
    options.address = "127.0.0.1:0";
    options.io_threads = io_threads;
    options.handle_signals = false;
    return options;
  }
  Server server_;
  bool bound_ = false;
  std::thread serving_;
};

TEST(ServerConcurrency, EachRequestSeesOnlyItsOwnCredentials) {
  Router router;
  router.Add(core::Op<EchoController>("GET", "/{cloud}/echo", &EchoController::GetEcho, "echo", Exec::Inline));
  router.Add(core::Op<EchoController>("GET", "/{cloud}/echo-blocking", &EchoController::GetEcho, "echo", Exec::Blocking));
  ServingOnLoopback server(std::move(router), 4);
  ASSERT_TRUE(server.bound());

  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 40; ++i) {
        std::string token = "token-" + std::to_string(c) + "-" + std::to_string(i);
        clients::httpc::Request req;
        req.url = "http://127.0.0.1:" + std::to_string(server.Port()) + (i % 2 ? "/do/echo" : "/do/echo-blocking");
        req.headers = {{"Authorization", "{\"token\":\"" + token + "\"}"}};
        auto resp = clients::httpc::Do(req);
        if (!resp || resp->status != 200) {
          failed++;
        } else if (resp->body != "\"" + token + "\"\n") {
          wrong++;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// A plain loopback connection, with every receive bounded by a time-out.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything the server sends until it closes (or the time-out).
  std::string ReadToClose() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  void ShutdownSend() { shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// What the waiting handler saw: how many runs started, and how each ended
// (its context's cause, or "slept").
struct Runs {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t started = 0;
  std::vector<std::string> ended;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

TEST(ServerConcurrency, CallerThatLeavesEndsTheHandlersContext) {
  auto runs = std::make_shared<Runs>();
  Router router;
  // Waits ?ms= milliseconds or until the request's context ends.
  router.Add(Route{"GET", "/{cloud}/wait",
                   [runs](Request& req) {
                     {
                       std::lock_guard lock(runs->mu);
                       runs->started++;
                     }
                     runs->cv.notify_all();
                     Context ctx = Context::Current();
                     bool ended = ctx.WaitFor(std::chrono::milliseconds(std::stol(req.Query("ms"))));
                     {
                       std::lock_guard lock(runs->mu);
                       runs->ended.push_back(ended ? ctx.Cause()->Message() : "slept");
                     }
                     runs->cv.notify_all();
                     return Response{200, "application/json; charset=utf-8", "\"slept\"\n"};
                   },
                   Exec::Blocking, "wait"});
  router.Add(Route{"GET", "/{cloud}/quick",
                   [](Request&) { return Response{200, "application/json; charset=utf-8", "\"quick\"\n"}; },
                   Exec::Inline, "quick"});
  ServingOnLoopback server(std::move(router), 2);
  ASSERT_TRUE(server.bound());

  // Closing the connection, or only its sending side, ends the handler's
  // context within a second; no answer is written.
  std::size_t n = 0;
  for (bool half_close : {false, true}) {
    SCOPED_TRACE(half_close ? "half close" : "close");
    RawConnection c(server.Port());
    ASSERT_TRUE(c.connected());
    c.Send("GET /aws/wait?ms=20000 HTTP/1.1\r\nHost: x\r\n\r\n");
    n++;
    ASSERT_TRUE(runs->WaitFor([&] { return runs->started == n; }));
    auto left = std::chrono::steady_clock::now();
    if (half_close) {
      c.ShutdownSend();
    } else {
      c.Close();
    }
    ASSERT_TRUE(runs->WaitFor([&] { return runs->ended.size() == n; }));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(1));
    EXPECT_EQ(runs->ended.back(), "the caller closed the connection");
    if (half_close) {
      EXPECT_EQ(c.ReadToClose(), "");
    }
  }

  // A request sent while the one before it runs is answered after it.
  RawConnection p(server.Port());
  ASSERT_TRUE(p.connected());
  p.Send("GET /aws/wait?ms=300 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(runs->WaitFor([&] { return runs->started == n + 1; }));
  p.Send("GET /aws/quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = p.ReadToClose();
  auto slept = got.find("\r\n\r\n\"slept\"\n");
  auto quick = got.find("HTTP/1.1 200 OK\r\n", slept);
  ASSERT_NE(slept, std::string::npos) << got;
  ASSERT_NE(quick, std::string::npos) << got;
  EXPECT_EQ(got.rfind("\"quick\"\n"), got.size() - 8) << got;
  {
    std::lock_guard lock(runs->mu);
    EXPECT_EQ(runs->ended.back(), "slept");
  }
}

// A worker sends what the socket takes of its answer at once, and the I/O
// thread the rest: an answer far larger than a slow reader's socket takes
// arrives whole, in order, with the pipelined answer after it.
TEST(ServerConcurrency, AnAnswerLargerThanTheSocketTakesArrivesWholeBeforeTheNext) {
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Router router;
  router.Add(Route{"GET", "/{cloud}/big", [&big](Request&) { return Response{200, "text/plain", big}; },
                   Exec::Blocking, "big"});
  router.Add(Route{"GET", "/{cloud}/quick",
                   [](Request&) { return Response{200, "application/json; charset=utf-8", "\"quick\"\n"}; },
                   Exec::Inline, "quick"});
  ServingOnLoopback server(std::move(router), 2);
  ASSERT_TRUE(server.bound());

  RawConnection c(server.Port());
  ASSERT_TRUE(c.connected());
  c.Send("GET /aws/big HTTP/1.1\r\nHost: x\r\n\r\nGET /aws/quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker has sent what fits by now
  std::string got = c.ReadToClose();
  auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(got.find("Content-Length: 8388608\r\n"), std::string::npos) << got.substr(0, body);
  ASSERT_GE(got.size(), body + 4 + big.size());
  EXPECT_TRUE(got.compare(body + 4, big.size(), big) == 0);
  std::string rest = got.substr(body + 4 + big.size());
  EXPECT_EQ(rest.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(rest.substr(rest.size() - 8), "\"quick\"\n");
}

}  // namespace
}  // namespace dravik::http
