#pragma once
// The local side of a transfer: the source of an upload (a file, standard
// input or a caller's stream) and the target of a download (a file or
// standard output).
//
// A download into a named file writes a new file beside it and renames it
// over the name only when the transfer has succeeded (Commit): a failed
// download leaves an existing file untouched. Standard output is never closed.
// Closing standard input puts /dev/null in its place instead of freeing
// descriptor 0, which the next file opened would otherwise take.

#include <cstdint>
#include <memory>
#include <string>

#include "clients/http/body.h"
#include "errors/result.h"
#include "storage/progress.h"

namespace dravik::storage {

struct UploadInput;

// The error text of a failed open or stat: "open <name>: no such file or directory".
errors::Error PathError(std::string_view op, std::string_view name, int err);

class LocalSource final : public ReadCloser, public clients::httpc::ReaderAt {
 public:
  // A source that reads a file descriptor it owns (a file, or standard input when fd is 0).
  LocalSource(int fd, bool regular, std::int64_t size) : fd_(fd), regular_(regular), size_(size) {}
  // A source over a caller's stream.
  explicit LocalSource(std::shared_ptr<ReadCloser> custom) : custom_(std::move(custom)) {}
  ~LocalSource() override { (void)Close(); }

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  // Reads at an offset without moving the read position (regular files only).
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) const override;
  Status Close() override;

  // A regular file whose size was read when it was opened.
  bool Regular() const { return regular_; }
  // Its size; -1 when unknown.
  std::int64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::int64_t size_ = -1;
  std::shared_ptr<ReadCloser> custom_;
  bool closed_ = false;
};

// "-": the caller's stream when the input has one, else standard input;
// any other name: that file, opened for reading. A failure reads
// "Failed to open local file: <open error>".
Result<std::shared_ptr<LocalSource>> openUploadInput(const UploadInput& in);

class LocalTarget final : public Writer, public WriterAt {
 public:
  ~LocalTarget() override;

  Result<std::size_t> Write(const char* data, std::size_t n) override;
  Result<std::size_t> WriteAt(const char* data, std::size_t n, std::int64_t offset) override;
  // Makes the written bytes the target: the new file is renamed over the name.
  Status Commit();
  // Closes the target; an uncommitted new file is removed. Standard output stays open.
  void Close();

  bool IsStdout() const { return fd_ == 1 && stdout_; }

  // "-": standard output; otherwise a new file beside name (or name itself
  // when it exists and is not a regular file, such as /dev/null), created
  // with permissions 0666 less the file-creation mask (an existing file's
  // permissions are kept). The error is the open error's text.
  static Result<std::shared_ptr<LocalTarget>> Open(const std::string& name);

 private:
  LocalTarget() = default;
  int fd_ = -1;
  bool stdout_ = false;
  std::string name_;     // the name asked for
  std::string temp_;     // the new file beside it; empty when writing in place
  std::int64_t pos_ = 0;
  bool committed_ = false;
};

}  // namespace dravik::storage
