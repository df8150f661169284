// Runs the real kavelorne-verify binary and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

struct RunResult {
  int exitCode = -1;     // -1 when the process did not exit normally
  int signal = 0;        // the terminating signal, if any
  std::string out;
  std::string err;
};

// Runs the binary with `args` (without the program name), no standard input,
// in `workingDirectory` when not empty.
RunResult runVerifier(const std::vector<std::string>& args,
                      const std::string& workingDirectory = "");

// Runs `binary` the same way, with `input` as its standard input.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workingDirectory = "", const std::string& input = "");

// A fresh directory for one test's files, removed when the test process
// exits.
std::string makeTempDir();

// Writes `bytes` to `path`.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace kv::testing
