// Stands in for the fuzzing engine when there is none: runs the target once
// on every file named on the command line, and on every file inside each
// directory named (in name order, so a failure is reproducible). A broken
// property aborts the process; a clean pass exits 0 and says how many inputs
// it ran.
//
// Usage: <fuzz target> <file or directory>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readBytes(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <file or directory>...\n";
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path named(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(named, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(named, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (error) {
        std::cerr << "cannot list " << named << ": " << error.message() << "\n";
        return 1;
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(named);
    }
  }
  if (inputs.empty()) {
    // An empty corpus would make the replay pass without exercising anything.
    std::cerr << "no inputs found\n";
    return 1;
  }
  for (const auto& path : inputs) {
    std::string bytes;
    if (!readBytes(path, bytes)) {
      std::cerr << "cannot read " << path << "\n";
      return 1;
    }
    // One input at a time on stderr, so the one that crashes is the last named.
    std::cerr << "replaying " << path.filename().string() << " (" << bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << "replayed " << inputs.size() << " inputs\n";
  return 0;
}
