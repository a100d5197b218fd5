// The libcurl client's hooks against a raw loopback server: request bodies
// read from a callback (sized and chunked), response bodies delivered in
// chunks, byte counters, an abort from the callback, and the kinds of
// transport failures. Also the path checks made before any connection.

#include "clients/http/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"

namespace dravik::clients::httpc {
namespace {

// How RawServer paces its answer: a pause before it, and a pause before each
// byte of the body (the head goes at once).
struct Pace {
  std::chrono::milliseconds before{0};
  std::chrono::milliseconds per_byte{0};
};

// One connection at a time on 127.0.0.1: reads a whole request (Content-Length
// or chunked body), records it, then writes `answer` as given. With
// `silent`, it reads the request and never answers. Every wait is bounded.
class RawServer {
 public:
  explicit RawServer(std::string answer, bool silent = false, Pace pace = {})
      : answer_(std::move(answer)), silent_(silent), pace_(pace) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string Url(const std::string& path = "/x") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Connections() const { return connections_; }
  // The head and the decoded body of each request.
  std::vector<std::pair<std::string, std::string>> Requests() const {
    std::scoped_lock lock(mu_);
    return requests_;
  }

  // A complete answer with this body; extra: more header lines, each ending in CRLF.
  static std::string Answer(const std::string& body, int status = 200, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

 private:
  // Reads more bytes; false on end, error or 5 s of silence.
  static bool More(int c, std::string& data) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static bool HasHeader(const std::string& head, const std::string& line) {
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower.find(line) != std::string::npos;
  }

  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      Handle(c);
      ::close(c);
    }
  }

  void Handle(int c) {
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
      if (!More(c, data)) return;
    std::string head = data.substr(0, end);
    std::string rest = data.substr(end + 4);
    std::string body;
    if (HasHeader(head, "transfer-encoding: chunked")) {
      for (;;) {
        std::size_t eol;
        while ((eol = rest.find("\r\n")) == std::string::npos)
          if (!More(c, rest)) return;
        std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
        while (rest.size() < eol + 2 + size + 2)
          if (!More(c, rest)) return;
        body += rest.substr(eol + 2, size);
        rest.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      std::size_t length = 0;
      std::string lower = head;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 15));
      while (rest.size() < length)
        if (!More(c, rest)) return;
      body = rest.substr(0, length);
    }
    {
      std::scoped_lock lock(mu_);
      requests_.emplace_back(head, body);
    }
    if (silent_) {
      // Hold the connection without answering until the client gives up.
      std::string ignored;
      while (!stop_ && More(c, ignored)) {
      }
      return;
    }
    if (!Pause(pace_.before)) return;
    std::size_t sent = 0;
    std::size_t head_end = answer_.find("\r\n\r\n");
    head_end = head_end == std::string::npos ? answer_.size() : head_end + 4;
    while (sent < answer_.size()) {
      std::size_t want = answer_.size() - sent;
      if (pace_.per_byte.count() > 0 && sent >= head_end) {
        if (!Pause(pace_.per_byte)) return;
        want = 1;
      } else if (pace_.per_byte.count() > 0) {
        want = head_end - sent;
      }
      ssize_t n = ::send(c, answer_.data() + sent, want, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Sleeps d in short steps; false when the server is stopping.
  bool Pause(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string answer_;
  bool silent_;
  Pace pace_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> requests_;
  std::thread thread_;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// A request body read from a callback, in pieces no larger than libcurl asks for.
struct Source {
  std::string data;
  std::size_t at = 0;
  std::size_t calls = 0;
  std::size_t operator()(char* buf, std::size_t len) {
    ++calls;
    std::size_t n = std::min({len, data.size() - at, std::size_t{7000}});
    std::copy_n(data.data() + at, n, buf);
    at += n;
    return n;
  }
};

TEST(HttpClientStreaming, RequestBodyFromCallbackWithKnownSize) {
  RawServer server(RawServer::Answer("ok"));
  Source src{Pattern(100'000)};
  std::size_t counted = 0;
  Request req;
  req.method = "PUT";
  req.url = server.Url();
  req.read_body = std::ref(src);
  req.body_size = static_cast<long long>(src.data.size());
  req.on_request_bytes = [&](std::size_t n) { counted += n; };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "ok");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].first.starts_with("PUT /x HTTP/1.1")) << reqs[0].first;
  EXPECT_NE(reqs[0].first.find("Content-Length: 100000"), std::string::npos) << reqs[0].first;
  EXPECT_EQ(reqs[0].second, src.data);
  EXPECT_EQ(counted, 100'000u);
  EXPECT_GT(src.calls, 1u);
}

TEST(HttpClientStreaming, RequestBodyOfUnknownSizeIsSentChunked) {
  RawServer server(RawServer::Answer(""));
  Source src{Pattern(50'000)};
  std::size_t counted = 0;
  Request req;
  req.method = "POST";
  req.url = server.Url();
  req.read_body = std::ref(src);
  req.on_request_bytes = [&](std::size_t n) { counted += n; };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].first.find("Transfer-Encoding: chunked"), std::string::npos) << reqs[0].first;
  EXPECT_EQ(reqs[0].second, src.data);
  EXPECT_EQ(counted, 50'000u);
}

TEST(HttpClientStreaming, ResponseBodyDeliveredInChunks) {
  const std::string body = Pattern(1 << 20);
  RawServer server(RawServer::Answer(body));
  std::string got;
  std::size_t chunks = 0, counted = 0;
  Request req;
  req.url = server.Url();
  req.write_body = [&](const char* data, std::size_t len) {
    ++chunks;
    got.append(data, len);
    return true;
  };
  req.on_response_bytes = [&](std::size_t n) { counted += n; };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_TRUE(resp->body.empty());  // delivered to the callback only
  EXPECT_EQ(got, body);
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(counted, body.size());
}

TEST(HttpClientStreaming, CallbackAbortsTheTransfer) {
  RawServer server(RawServer::Answer(Pattern(1 << 20)));
  std::size_t chunks = 0;
  Request req;
  req.url = server.Url();
  req.write_body = [&](const char*, std::size_t) { return ++chunks < 2; };
  auto resp = Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(chunks, 2u);  // nothing delivered after the refusal
  EXPECT_EQ(resp.error().Message(), "GET request failed: transfer aborted");
  EXPECT_EQ(resp.error().Kind(), ErrorKind::Other);
  EXPECT_EQ(FailureOf(resp.error()), Failure::Other);
}

// --- transport failures ---------------------------------------------------------

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClientFailures, ConnectionRefusedCouldNotConnect) {
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  auto resp = Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "GET request failed: Couldn't connect to server");
  EXPECT_EQ(resp.error().Kind(), ErrorKind::CouldNotConnect);
  EXPECT_EQ(resp.error().CloudCode(), "CouldNotConnect");
  EXPECT_EQ(resp.error().HttpStatus(), 0);
  EXPECT_EQ(FailureOf(resp.error()), Failure::Connect);
}

TEST(HttpClientFailures, SilentPeerTimedOut) {
  RawServer server("", /*silent=*/true);
  Request req;
  req.url = server.Url();
  req.timeout_ms = 300;
  auto started = std::chrono::steady_clock::now();
  auto resp = Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(resp.error().Message().starts_with("GET request failed: Timeout was reached")) << resp.error().Message();
  EXPECT_EQ(resp.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(resp.error().CloudCode(), "TimedOut");
  EXPECT_EQ(FailureOf(resp.error()), Failure::Timeout);
}

TEST(HttpClientFailures, AnAnswerIsNoFailure) {
  EXPECT_EQ(FailureOf(Error("x", ErrorKind::NotFound, "NotFound", 404)), Failure::None);
  EXPECT_EQ(FailureOf(Error("x")), Failure::None);
}

// --- paths checked before any connection ------------------------------------------

TEST(HttpClientPaths, EmptyAndDotSegmentsAreRefused) {
  struct Case {
    const char* url;
    bool empty;
    bool dot;
  };
  const Case cases[] = {
      {"https://compute.googleapis.com/compute/v1/projects//global/networks?alt=json", true, false},
      {"https://management.azure.com/subscriptions//providers/Microsoft.Network/virtualNetworks", true, false},
      {"http://127.0.0.1:1//x", true, false},
      {"https://h/a/./b", false, true},
      {"https://h/a/..", false, true},
      // Legitimate URLs.
      {"https://api.digitalocean.com/", false, false},
      {"http://127.0.0.1:1/latest/meta-data/", false, false},  // a "/" at the end names a folder
      {"https://h", false, false},
      {"https://management.azure.com/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/"
       "virtualNetworks/vn/subnets/sn?api-version=2021-02-01",
       false, false},
      {"https://h/a?next=https://x//y/../z", false, false},  // the query is no path
      {"https://h/a%2F%2Fb", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HasEmptySegment(c.url), c.empty);
    EXPECT_EQ(HasDotSegment(c.url), c.dot);
  }

  RawServer server(RawServer::Answer("ok"));
  Request req;
  req.url = server.Url("/projects//zones");
  auto resp = Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "GET request failed: the path holds an empty segment");
  // Send checks whatever the transport.
  bool called = false;
  Transport fake = [&](const Request&) -> Result<Response> {
    called = true;
    return Response{};
  };
  req.method = "DELETE";
  auto sent = Send(fake, req);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().Message(), "DELETE request failed: the path holds an empty segment");
  EXPECT_FALSE(called);
  // An object key holding "//" is sent as it stands when the request says so.
  req.method = "GET";
  req.allow_empty_segments = true;
  auto key = Do(req);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(server.Connections(), 1);
}

// --- what one call keeps ------------------------------------------------------------

std::string Gzip(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

TEST(HttpClientBounds, AnswersUpToTheBoundAreKeptAndLargerOnesFail) {
  struct Case {
    const char* name;
    std::size_t size;  // of the body as the client sees it (inflated)
    bool gzip;
    int status;
    bool streaming;  // write_body set: only a 2xx body streams, any other is kept
    bool ok;
  };
  const Case cases[] = {
      {"plain, exactly the bound", kMaxAnswerBytes, false, 200, false, true},
      {"plain, one byte over", kMaxAnswerBytes + 1, false, 200, false, false},
      {"gzip, exactly the bound once inflated", kMaxAnswerBytes, true, 200, false, true},
      {"gzip, one byte over once inflated", kMaxAnswerBytes + 1, true, 200, false, false},
      {"the error answer of a streaming call, one byte over", kMaxAnswerBytes + 1, false, 500, true, false},
  };
  const std::string longest = Pattern(kMaxAnswerBytes + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view body = std::string_view(longest).substr(0, c.size);
    std::string wire = c.gzip ? Gzip(std::string(body)) : std::string(body);
    if (c.gzip) {
      EXPECT_LT(wire.size(), std::size_t{1} << 20);  // small on the wire
    }
    RawServer server(RawServer::Answer(wire, c.status, c.gzip ? "Content-Encoding: gzip\r\n" : ""));
    wire.clear();
    wire.shrink_to_fit();
    Request req;
    req.url = server.Url();
    if (c.streaming) req.write_body = [](const char*, std::size_t) { return true; };
    auto resp = Do(req);
    if (c.ok) {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ(resp->status, c.status);
      EXPECT_TRUE(resp->body == body);  // not EXPECT_EQ: no 64 MiB in a failure message
      EXPECT_LE(resp->body.capacity(), kMaxAnswerBytes);  // no room reserved past the bound
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().Message(), "GET request failed: the answer is larger than 64 MiB");
      EXPECT_EQ(resp.error().Kind(), ErrorKind::Other);
      EXPECT_EQ(FailureOf(resp.error()), Failure::Other);
    }
  }
}

TEST(HttpClientBounds, StreamedDownloadLargerThanTheBoundPasses) {
  const std::size_t size = kMaxAnswerBytes + (std::size_t{1} << 20);
  RawServer server(RawServer::Answer(Pattern(size)));
  std::size_t streamed = 0;
  bool intact = true;
  Request req;
  req.url = server.Url();
  req.write_body = [&](const char* data, std::size_t len) {
    for (std::size_t i = 0; i < len; i += 4093)
      intact = intact && data[i] == static_cast<char>('a' + ((streamed + i) * 7) % 26);
    streamed += len;
    return true;
  };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(streamed, size);
  EXPECT_TRUE(intact);
  EXPECT_TRUE(resp->body.empty());
}

// --- bounds in time ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A loopback port whose listen queue is full: a SYN to it is dropped, so a
// connection attempt hangs in its set-up until the client gives up.
class FullBacklog {
 public:
  FullBacklog() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(f);
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  ~FullBacklog() {
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HttpClientTimeouts, SilentPeerFailsAfterTheIdleBound) {
  RawServer server("", /*silent=*/true);
  Request req;
  req.url = server.Url();
  req.idle_timeout_ms = 500;
  auto started = Clock::now();
  auto resp = Do(req);
  auto took = Clock::now() - started;
  ASSERT_FALSE(resp.ok());
  EXPECT_GE(took, milliseconds(500));
  EXPECT_LT(took, milliseconds(2500));
  EXPECT_EQ(resp.error().Message(), "GET request failed: nothing sent or received for 500 ms");
  EXPECT_EQ(resp.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(resp.error().CloudCode(), "TimedOut");
  EXPECT_EQ(FailureOf(resp.error()), Failure::Timeout);
}

TEST(HttpClientTimeouts, PeerTricklingFasterThanTheIdleBoundIsNotCut) {
  // A pause before the head and one before every body byte, each well under
  // the bound; the whole answer takes more than three bounds.
  const std::string body = "0123456789ab";
  RawServer server(RawServer::Answer(body), false, Pace{milliseconds(500), milliseconds(250)});
  Request req;
  req.url = server.Url();
  req.idle_timeout_ms = 1000;
  auto started = Clock::now();
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_GE(Clock::now() - started, milliseconds(3000));
  EXPECT_EQ(resp->body, body);
}

TEST(HttpClientTimeouts, NoConnectionWithinTheConnectBound) {
  FullBacklog peer;
  Request req;
  req.url = peer.Url();
  req.connect_timeout_ms = 400;
  auto started = Clock::now();
  auto resp = Do(req);
  auto took = Clock::now() - started;
  ASSERT_FALSE(resp.ok());
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(2500));
  EXPECT_EQ(resp.error().Message(), "GET request failed: no connection within 400 ms");
  EXPECT_EQ(resp.error().Kind(), ErrorKind::TimedOut);
  EXPECT_EQ(FailureOf(resp.error()), Failure::Timeout);
}

// --- the caller's context -----------------------------------------------------------

const char* const kCause = "the caller closed the connection";

// A context of its own, cancelled from another thread after `after`.
class Canceller {
 public:
  explicit Canceller(milliseconds after) {
    auto [ctx, cancel] = Context().WithCancel();
    ctx_ = ctx;
    thread_ = std::thread([this, after, cancel = cancel] {
      std::this_thread::sleep_for(after);
      at_ = Clock::now();
      cancel(Error(kCause));
    });
  }
  ~Canceller() {
    if (thread_.joinable()) thread_.join();
  }
  const Context& Ctx() const { return ctx_; }
  // When the cancel was made (call after Do has returned and Join()).
  Clock::time_point At() {
    if (thread_.joinable()) thread_.join();
    return at_;
  }

 private:
  Context ctx_;
  Clock::time_point at_;
  std::thread thread_;
};

Request Get(std::string url) {
  Request req;
  req.url = std::move(url);
  return req;
}

Context Ended() {
  auto [ctx, cancel] = Context().WithCancel();
  cancel(Error(kCause));
  return ctx;
}

TEST(HttpClientContext, CallsUnderAnEndedContextAreRefusedBeforeConnecting) {
  RawServer server(RawServer::Answer("ok"));
  ContextScope scope(Ended());
  for (const char* method : {"GET", "POST", "DELETE"}) {
    Request req;
    req.method = method;
    req.url = server.Url();
    auto resp = Do(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), std::string(method) + " request failed: " + kCause);
    EXPECT_EQ(resp.error().Kind(), ErrorKind::Other);
  }
  std::this_thread::sleep_for(milliseconds(200));  // a connection would have been accepted by now
  EXPECT_EQ(server.Connections(), 0);
}

// The end of the context wakes the call's wait (which otherwise looks around
// once a second): the call returns well within that, waiting for an answer or
// for a connection alike.
TEST(HttpClientContext, GetIsAbortedAsSoonAsTheContextEnds) {
  RawServer server("", /*silent=*/true);
  FullBacklog unaccepting;
  for (const std::string& url : {server.Url(), unaccepting.Url()}) {
    SCOPED_TRACE(url);
    Canceller cancel(milliseconds(300));
    ContextScope scope(cancel.Ctx());
    auto resp = Do(Get(url));
    auto returned = Clock::now();
    ASSERT_FALSE(resp.ok());
    EXPECT_LT(returned - cancel.At(), milliseconds(300));
    EXPECT_EQ(resp.error().Message(), std::string("GET request failed: ") + kCause);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpClientContext, PostThatWentOutRunsToItsAnswer) {
  // The answer comes 1.5 s after the request; the context ends at 0.3 s.
  RawServer server(RawServer::Answer("made"), false, Pace{milliseconds(1500), {}});
  Canceller cancel(milliseconds(300));
  ContextScope scope(cancel.Ctx());
  Request req;
  req.method = "POST";
  req.url = server.Url();
  req.body = R"({"name":"a"})";
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_TRUE(cancel.Ctx().Done());
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "made");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].second, req.body);
}

TEST(HttpClientContext, PostStillConnectingIsAborted) {
  FullBacklog peer;
  Canceller cancel(milliseconds(300));
  ContextScope scope(cancel.Ctx());
  Request req;
  req.method = "POST";
  req.url = peer.Url();
  req.body = "{}";
  auto resp = Do(req);
  auto returned = Clock::now();
  ASSERT_FALSE(resp.ok());
  EXPECT_LT(returned - cancel.At(), milliseconds(1000));
  EXPECT_EQ(resp.error().Message(), std::string("POST request failed: ") + kCause);
}

TEST(HttpClientContext, DetachShieldsACall) {
  RawServer server(RawServer::Answer("ok"));
  ContextScope scope(Ended());
  {
    Detach detached;
    auto resp = Do(Get(server.Url()));
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->body, "ok");
  }
  // The ended context is back once the detached scope closes.
  auto after = Do(Get(server.Url()));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Message(), std::string("GET request failed: ") + kCause);
}

}  // namespace
}  // namespace dravik::clients::httpc
