#pragma once
// The bytes of one connection, both ways: frames requests out of what the peer
// sends (with every byte the parser holds bounded, and the framing checks that
// keep one request from being read as two), and writes answers. Socket-free,
// so the whole parser can be driven by tests and the fuzzer; Beast stays
// inside wire.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.h"

namespace dravik::http {

// The request line and header fields, and with them chunk extensions and
// trailer fields: beyond this 431, connection closed. It is also the most the
// reader ever buffers of bytes not yet parsed.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// No request of this service needs more: beyond it 413, connection closed.
inline constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// What the request bodies still being received on all connections may hold
// together: a body that would pass it is answered 503, connection closed.
inline constexpr std::uint64_t kUnfinishedBodiesLimit = 256 * 1024 * 1024;

// The bytes that unfinished request bodies hold, against one bound. A body
// buffer grows as its bytes arrive (never ahead of them to an announced
// length), and each growth is taken from the budget before it is made. The
// bytes go back when the request is handed over (Take), refused, or its
// reader ends.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes n bytes; false, taking nothing, when they would pass the limit.
  bool TryTake(std::uint64_t n);
  void Give(std::uint64_t n);
  std::uint64_t Held() const { return held_.load(); }
  std::uint64_t Limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

// The process-wide budget of every connection (kUnfinishedBodiesLimit).
BodyBudget& SharedBodyBudget();

class RequestReader {
 public:
  enum class State {
    NeedMore,  // waiting for bytes from the peer
    Done,      // a whole request is ready (Take)
    Reject,    // the request cannot be served: answer Rejection(), then close
    Closed,    // the peer ended the connection between requests
  };

  explicit RequestReader(BodyBudget& budget = SharedBodyBudget());
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts the next request on this connection; bytes the peer already sent
  // past the previous request (pipelining) are parsed at once.
  void Next();

  // Where the next read from the peer may put its bytes; never empty while
  // the state is NeedMore. While a taken request is served (before Next) it
  // keeps what the peer sends ahead for the next one, and is empty once
  // kHeaderLimit bytes wait.
  std::pair<char*, std::size_t> ReadSpace();
  // n bytes were read into ReadSpace().
  void Received(std::size_t n);
  // The peer closed its sending side.
  void ReceivedEof();
  // Convenience for tests: copies data in through ReadSpace/Received.
  void Feed(std::string_view data);

  State state() const;
  // Whether any byte of the current request has arrived.
  bool Started() const;

  // Done: the request (method, target, header fields as received, body; no
  // trailer fields), its HTTP version (11 for 1.1) and whether the
  // connection stays open after the answer. Taking it gives its body's bytes
  // back to the budget.
  Request Take();
  unsigned Version() const;
  bool KeepAlive() const;

  // Reject: the answer to send before closing.
  Response Rejection() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bytes of one answer: status line, Content-Type, Content-Length, the
// Connection field when it differs from the version's default, body.
std::string SerializeAnswer(Response resp, unsigned version, bool keep_alive);

}  // namespace dravik::http
