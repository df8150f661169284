// Runs the real kavelorne-verify binary (or another program of the build)
// and captures what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::testing {

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the terminating signal, if any
  bool hung = false;  // killed by the hang guard
  std::string out;
  std::string err;
};

struct RunLimits {
  std::uint64_t addressSpaceBytes = 0;  // RLIMIT_AS of the process; 0 leaves it as it is
  int hangGuardSeconds = 0;             // kill a run still going after this long; 0: never
};

// Runs the binary with `args` (without the program name), no standard input,
// in `workingDirectory` when not empty, under `limits`.
RunResult runVerifier(const std::vector<std::string>& args,
                      const std::string& workingDirectory = "", const RunLimits& limits = {});

// Runs `binary` the same way, with `input` as its standard input (none when
// empty).
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workingDirectory = "", const std::string& input = "",
                     const RunLimits& limits = {});

// A fresh directory for one test's files, removed when the test process
// exits.
std::string makeTempDir();

// Writes `bytes` to `path`.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace kv::testing
