// The whole run over the input as the bytes of a PDF file, read through the
// real poppler binding. The bytes are written to a file of this process's own
// (the binding opens paths, as the program does), and the file must be
// unchanged after the run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "platform/pdf_open.h"

namespace {

// A private directory for the one input file, removed when the process ends
// normally.
class ScratchFile {
 public:
  ScratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kv-fuzz-pdf-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) kv::fuzz::broken("a scratch directory can be made");
    directory_ = pattern;
    path_ = directory_ + "/certificate.pdf";
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& path() const { return path_; }

  void write(const std::uint8_t* data, std::size_t size) const {
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    if (!file) kv::fuzz::broken("the input can be written");
  }

  std::string read() const {
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  std::string directory_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile scratch;
  scratch.write(data, size);
  const kv::fuzz::RunOutput run = kv::fuzz::runOnce({scratch.path()}, kv::pdf::openPdf);
  kv::fuzz::requireValidEnding(run);
  kv::fuzz::require(scratch.read() == std::string(reinterpret_cast<const char*>(data), size),
                    "the file is unchanged by the run");
  return 0;
}
