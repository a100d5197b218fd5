#pragma once
// Transfer progress and the inactivity watchdog: a progress context carries
// the callback that every read and write of a transfer reports its bytes to;
// when armed, a watchdog cancels the context once no byte has moved for longer
// than the time-out, and CauseOrErr then makes the transfer report the
// watchdog's own text instead of the client's cancellation error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "clients/http/client.h"
#include "errors/result.h"
#include "context/context.h"

namespace dravik::storage {

// Called with the bytes moved by one read or write; a transfer's context
// carries it as its value (Context::With<ProgressFn>).
using ProgressFn = std::function<void(std::int64_t)>;

// The cancel operation of a progress context; safe to call more than once and
// from any thread. It also stops the watchdog task and waits for it.
using CancelFn = std::function<void()>;

struct ProgressCtx {
  Context ctx;
  CancelFn cancel;
  ProgressFn progress;  // may be empty
};

// time_out <= 0: the parent, a cancel that does nothing and a callback that
// does nothing. Otherwise a cancellable child of the parent that carries the
// callback, and a watchdog that cancels it with "operation cancelled due to no
// progress within <time-out>" when more than time_out passes without a byte.
// The watchdog looks every time_out/2 (at least every millisecond).
ProgressCtx ProgressContext(const Context& parent, std::chrono::nanoseconds time_out);

// The progress context of one transfer: without a caller's context, the
// watchdog context over the background (the caller's callback is not used);
// with one, the caller's context carrying the caller's callback, no watchdog.
ProgressCtx resolveProgressContext(const std::optional<Context>& ctx, const ProgressFn& on_progress,
                                   std::chrono::nanoseconds time_out);

// The callback a context carries, or null.
const ProgressFn* progressFromContext(const std::optional<Context>& ctx);

// The error a transfer reports: none without an error; the context's cause
// once it has ended; else the error itself.
std::optional<errors::Error> CauseOrErr(const Context& ctx, const std::optional<errors::Error>& err);

// --- streams -----------------------------------------------------------------

// A byte source: Read fills up to n bytes and returns the count, 0 at the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class ReadCloser : public Reader {
 public:
  virtual Status Close() = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<std::size_t> Write(const char* data, std::size_t n) = 0;
};

// Writes a buffer at an offset (ranges of one download in any order).
class WriterAt {
 public:
  virtual ~WriterAt() = default;
  virtual Result<std::size_t> WriteAt(const char* data, std::size_t n, std::int64_t offset) = 0;
};

// A counting wrapper: each read reports its bytes (more than 0) to the
// callback, then returns the wrapped read's answer unchanged.
class progressReader final : public Reader {
 public:
  progressReader(Reader& r, ProgressFn fn) : r_(r), onProgress_(std::move(fn)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  Reader& r_;
  ProgressFn onProgress_;
};

// The reader itself when fn is empty, else a counting wrapper held in *holder.
Reader& wrapProgress(Reader& r, const ProgressFn& fn, std::unique_ptr<Reader>& holder);

// --- HTTP transport ----------------------------------------------------------

using Transport = clients::httpc::Transport;

// The counting transport (the progressRoundTripper): requests sent through it
// under a context that carries a callback report the bytes of their streamed
// request and response bodies (the object data) to it, so that the callback
// sees each byte of an object once; every request is aborted once the
// context ends.
// base empty: the HTTP client itself. count false: cancellation only (for
// stores that count at their streams).
Transport progressRoundTripper(Context ctx, Transport base = {}, bool count = true);

}  // namespace dravik::storage
