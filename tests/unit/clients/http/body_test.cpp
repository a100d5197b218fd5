#include "clients/http/body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/http/client.h"

namespace dravik::clients::httpc {
namespace {

// Reads a reader to its end in pieces of at most step bytes; kReadAbort ends
// it too and is kept as the last piece's size.
struct Drained {
  std::string bytes;
  bool aborted = false;
};
Drained Drain(const Body::Reader& read, std::size_t step = 3) {
  Drained out;
  std::vector<char> buf(step);
  for (int guard = 0; guard < 1000; ++guard) {
    std::size_t n = read(buf.data(), buf.size());
    if (n == kReadAbort) {
      out.aborted = true;
      return out;
    }
    if (n == 0) return out;
    out.bytes.append(buf.data(), n);
  }
  ADD_FAILURE() << "the reader never ended";
  return out;
}

// Bytes at offsets, as a file is read with pread: shorter than asked at its
// end, and a failure from fail_at on.
class Bytes final : public ReaderAt {
 public:
  explicit Bytes(std::string data, std::int64_t fail_at = -1) : data_(std::move(data)), fail_at_(fail_at) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) const override {
    if (fail_at_ >= 0 && offset >= fail_at_) return Error("read file: input/output error");
    if (offset >= static_cast<std::int64_t>(data_.size())) return std::size_t{0};
    n = std::min(n, data_.size() - static_cast<std::size_t>(offset));
    std::copy_n(data_.data() + offset, n, buf);
    return n;
  }

 private:
  std::string data_;
  std::int64_t fail_at_;
};

TEST(RequestBody, EveryOpenReadsFromTheFirstByte) {
  const std::string kept = "hello world", none;
  Bytes file("0123456789");
  struct Case {
    const char* name;
    Body body;
    std::string want;
  };
  std::vector<Case> cases = {
      {"buffer", Body::Buffer(kept), "hello world"},
      {"owned", Body::Owned("abcdefgh"), "abcdefgh"},
      {"file range", Body::FileRange(file, 2, 5), "23456"},
      {"file range to the end", Body::FileRange(file, 7, 3), "789"},
      {"empty", Body::Buffer(none), ""},
      {"no opener", Body(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.body.Size(), static_cast<std::int64_t>(c.want.size()));
    auto first = c.body.Open();
    EXPECT_EQ(Drain(first).bytes, c.want);
    // A retry opens again while an earlier reader was left half-way.
    auto partial = c.body.Open();
    char one[1];
    (void)partial(one, 1);
    auto again = Drain(c.body.Open(), 4);
    EXPECT_FALSE(again.aborted);
    EXPECT_EQ(again.bytes, c.want);
  }
}

TEST(RequestBody, AFileThatEndsEarlyOrFailsAbortsTheExchange) {
  Bytes shrunk("0123");
  auto short_read = Drain(Body::FileRange(shrunk, 1, 8).Open());
  EXPECT_TRUE(short_read.aborted);
  EXPECT_EQ(short_read.bytes, "123");

  Bytes failing("0123456789", 6);
  auto failed = Drain(Body::FileRange(failing, 0, 10).Open());
  EXPECT_TRUE(failed.aborted);
  EXPECT_EQ(failed.bytes, "012345");
}

TEST(RequestBody, AnOwnedBodyOutlivesItsCopiesAndAttachesItsSize) {
  Request req;
  {
    Body body = Body::Owned(std::string(70000, 'z'));
    body.AttachTo(req);
  }
  EXPECT_EQ(req.body_size, 70000);
  auto got = Drain(req.read_body, 4096);
  EXPECT_EQ(got.bytes, std::string(70000, 'z'));
}

}  // namespace
}  // namespace dravik::clients::httpc
