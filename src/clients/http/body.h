#pragma once
// A request body that can be read again from the start: every attempt of a
// request (the first and each retry) opens a new reader over the same bytes.
// Object uploads send one of these whatever the cloud: a range of a local
// file read as it is sent, or bytes held in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "errors/result.h"

namespace dravik::clients::httpc {

struct Request;

// A file (or anything else) read at an offset without a read position of its
// own, so that several readers share it: fills up to n bytes from offset,
// 0 at its end.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) const = 0;
};

class Body {
 public:
  // Fills buf with up to cap bytes and returns the count: 0 at the end,
  // kReadAbort (client.h) when the source failed.
  using Reader = std::function<std::size_t(char* buf, std::size_t cap)>;
  using Opener = std::function<Reader()>;

  Body() = default;
  Body(std::int64_t size, Opener open) : size_(size), open_(std::move(open)) {}

  // The bytes [offset, offset + len) of src, which the caller keeps while the
  // request runs. A source that ends early (a file that shrank under the
  // transfer) or fails to read aborts the exchange: it is no shorter body.
  static Body FileRange(const ReaderAt& src, std::int64_t offset, std::int64_t len);
  // The bytes of data, which the caller keeps while the request runs.
  static Body Buffer(const std::string& data);
  static Body Buffer(std::string&&) = delete;  // a temporary would be gone before the request runs
  // The bytes of data, held by the body (and its copies).
  static Body Owned(std::string data);

  std::int64_t Size() const { return size_; }
  // A new reader from the first byte.
  Reader Open() const { return open_ ? open_() : Reader([](char*, std::size_t) { return std::size_t{0}; }); }
  // Makes the body req's streamed body: a new reader and the size.
  void AttachTo(Request& req) const;

 private:
  std::int64_t size_ = 0;
  Opener open_;
};

}  // namespace dravik::clients::httpc
