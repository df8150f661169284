// Shared steps of the end-to-end cases: write a certificate built by the
// fixture builder, run the real binary on it, and compare everything it
// printed with the expected-output file of the case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/json_checks.h"
#include "platform/json_value.h"
#include "support/certificate.h"
#include "support/run_binary.h"

namespace kv::testing {

inline std::string expectedPath(const std::string& name) {
  return std::string(KV_SOURCE_DIR) + "/tests/e2e/expected/" + name + ".txt";
}

// Compares standard output with the expected file. With KV_UPDATE_EXPECTED=1
// in the environment the file is written instead, for review before commit.
inline void expectOutput(const RunResult& result, const std::string& name) {
  const std::string path = expectedPath(name);
  if (const char* update = std::getenv("KV_UPDATE_EXPECTED"); update && *update == '1') {
    writeFile(path, result.out);
    return;
  }
  EXPECT_EQ(result.out, readFile(path)) << "expected output: " << path;
}

inline std::string usagePath() {
  return std::string(KV_SOURCE_DIR) + "/tests/run/expected_usage.txt";
}

class EndToEnd : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();
  JsonChecks jsonChecks{dir};
  json::Value json;  // the JSON rendering of the last run

  void TearDown() override { jsonChecks.validate(); }

  std::string write(const std::string& fileName, const std::string& bytes) {
    const std::string path = dir + "/" + fileName;
    writeFile(path, bytes);
    return path;
  }
  std::string write(const std::string& fileName, const PdfDescription& pdfDescription) {
    return write(fileName, writePdf(pdfDescription));
  }

  // Runs the verifier; a report ends with an exit code and nothing on stderr.
  // The same run is rendered as JSON into `json` and checked against it.
  RunResult verify(const std::vector<std::string>& args) {
    RunResult result = runVerifier(args, dir);
    EXPECT_EQ(result.signal, 0);
    json = jsonChecks.check(args, dir, result);
    return result;
  }

  void expectReport(const RunResult& result, int exitCode, const std::string& name) {
    EXPECT_EQ(result.exitCode, exitCode) << name;
    EXPECT_EQ(result.err, "") << name;
    expectOutput(result, name);
  }

  void expectFatal(const RunResult& result, const std::string& message) {
    EXPECT_EQ(result.exitCode, 3) << message;
    EXPECT_EQ(result.out, "") << message;
    EXPECT_EQ(result.err, "error: " + message + "\n");
  }

  void expectUsage(const RunResult& result) {
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, readFile(usagePath()));
    EXPECT_EQ(result.err, "");
  }
};

}  // namespace kv::testing
