/*
 * Backs an ostream with a 64 KiB buffer over a descriptor. Characters collect in the buffer until
 * drain() hands them to writeOut(), the one place that calls write(). The first failure is kept in
 * error_, which makes every later write fail and is what check() and close() report. Both push out
 * buffered bytes before they read it, so a failure that shows only then is still reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string_view>

#include "platform/output_stream.h"

namespace kv::files {

// A write-only stream buffer over a descriptor that remembers errno of the
// first write that failed; once failed, it takes no more bytes, so the
// stream's badbit is set too.
class OutputStream::Buffer final : public std::streambuf {
 public:
  Buffer(int fd, bool owned) : fd_(fd), owned_(owned) { setp(space_, space_ + sizeof space_); }
  ~Buffer() override { closeDescriptor(); }

  std::optional<std::string> check() {
    drain();
    if (error_ == 0) return std::nullopt;
    return std::string(std::strerror(error_));
  }

  int descriptor() const { return fd_; }

  // Runs more than once, from close() and again on destruction: fd_ becomes -1 so that an owned
  // descriptor is closed a single time. A borrowed one keeps its fd_ and stays writable. A failed
  // close is recorded only if no earlier write failed.
  void closeDescriptor() {
    drain();
    if (owned_ && fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    if (owned_) fd_ = -1;
  }

 protected:
  // After a successful drain the buffer is empty, so c is sure to fit. Called with eof there is
  // nothing to store, and not_eof reports success.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return drain() ? 0 : -1; }

  // Positions exist only where the descriptor has them (a regular file),
  // so that a writer can tell a file it may rewrite from a pipe.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // Buffered bytes must reach the descriptor first, or its position would lag behind the
    // stream's: with the descriptor at 100 and 10 bytes waiting, tellp() gives 110.
    if (!drain() || fd_ < 0) return pos_type(off_type(-1));
    const int whence = dir == std::ios_base::beg   ? SEEK_SET
                       : dir == std::ios_base::cur ? SEEK_CUR
                                                   : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(off), whence);
    return at < 0 ? pos_type(off_type(-1)) : pos_type(static_cast<off_type>(at));
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Large pieces (an HTML page) go straight out rather than through the buffer.
    if (n >= static_cast<std::streamsize>(sizeof space_)) {
      // What is buffered came earlier, so it has to go out before this piece.
      if (!drain() || !writeOut(std::string_view(s, static_cast<std::size_t>(n)))) return 0;
      return n;
    }
    return std::streambuf::xsputn(s, n);
  }

 private:
  bool drain() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    // The buffer is reset before the write, so bytes whose write fails are dropped and not tried
    // again. The bytes themselves stay in space_ for writeOut() to read.
    setp(space_, space_ + sizeof space_);
    return size == 0 ? error_ == 0 : writeOut(std::string_view(space_, size));
  }

  bool writeOut(std::string_view bytes) {
    if (error_ != 0) return false;
    if (fd_ < 0) {
      error_ = EBADF;
      return false;
    }
    while (!bytes.empty()) {
      // write() may take only part: if 65536 of 70000 bytes go out, the loop continues with the
      // remaining 4464.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so it is counted as a full device; carrying on could loop
        // forever.
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  bool owned_;
  int error_ = 0;
  char space_[1 << 16];
};

// The base is initialised before buffer_, so get() still sees the pointer that the move then
// takes.
OutputStream::OutputStream(std::unique_ptr<Buffer> buffer)
    : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}

OutputStream::~OutputStream() {
  buffer_->closeDescriptor();
  rdbuf(nullptr);
}

std::unique_ptr<OutputStream> OutputStream::ofDescriptor(int fd) {
  return std::unique_ptr<OutputStream>(new OutputStream(std::make_unique<Buffer>(fd, false)));
}

std::variant<std::unique_ptr<OutputStream>, std::string> OutputStream::create(
    const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  return std::unique_ptr<OutputStream>(new OutputStream(std::make_unique<Buffer>(fd, true)));
}

std::optional<FileIdentity> OutputStream::identity() const {
  struct stat facts {};
  const int fd = buffer_->descriptor();
  if (fd < 0 || ::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(facts.st_dev),
                      static_cast<std::uint64_t>(facts.st_ino)};
}

std::optional<std::string> OutputStream::check() {
  flush();
  return buffer_->check();
}

std::optional<std::string> OutputStream::close() {
  flush();
  // Closing comes before the check so that an error from the close itself is included.
  buffer_->closeDescriptor();
  return buffer_->check();
}

}  // namespace kv::files
