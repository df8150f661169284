// The file's bytes, read through POSIX calls and hashed with OpenSSL's EVP
// digest as they arrive, so a large file is never held in memory twice.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/file_facts.h"

namespace kv::file {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A digest over memory fails only when the library is broken or out of
// memory; a made-up digest would name the wrong file, so the caller's
// out-of-memory ending takes over instead.
void require(bool ok) {
  if (!ok) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
}

}  // namespace

std::optional<FileFacts> readFileFacts(const std::string& path) {
  // Non-blocking, so that opening a named pipe does not wait for a writer;
  // it is then refused as not a regular file, and for a regular file the
  // flag changes nothing.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  // The same start as the other OpenSSL binding: no configuration file read.
  require(OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  require(ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1);

  std::array<unsigned char, 1 << 16> buffer;
  std::int64_t size = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    require(EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) == 1);
    size += got;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == 32);

  static constexpr char kDigits[] = "0123456789abcdef";
  FileFacts facts;
  facts.size = size;
  facts.sha256.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    facts.sha256.push_back(kDigits[digest[i] >> 4]);
    facts.sha256.push_back(kDigits[digest[i] & 0x0F]);
  }
  return facts;
}

}  // namespace kv::file
