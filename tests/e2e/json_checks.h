// The JSON rendering of an end-to-end run: the same run in this process
// through run::verify, checked against what the binary printed, field by
// field, and kept for validation against the published schema.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "platform/json_value.h"
#include "platform/pdf_open.h"
#include "report/json_report.h"
#include "report/text_report.h"
#include "run/verify.h"
#include "support/run_binary.h"

namespace kv::testing {

// A path as the binary saw it from `workingDirectory`.
inline std::string resolved(const std::string& path, const std::string& workingDirectory) {
  if (path.empty() || path.front() == '/' || workingDirectory.empty()) return path;
  return workingDirectory + "/" + path;
}

inline const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* value = object.find(key);
  return value ? *value : kNull;
}

// Collects the JSON texts of one test and validates them all at once.
class JsonChecks {
 public:
  explicit JsonChecks(std::string dir) : dir_(std::move(dir)) {}

  // Runs `args` in process as the binary ran them from `workingDirectory`,
  // checks the rendering against `result`, and returns the JSON.
  json::Value check(const std::vector<std::string>& args, const std::string& workingDirectory,
                    const RunResult& result) {
    const std::string cwd = workingDirectory;
    const report::Verification v = run::verify(
        args, [cwd](const std::string& path) { return pdf::openPdf(resolved(path, cwd)); },
        [cwd](const std::string& path) { return file::readFileFacts(resolved(path, cwd)); });
    const report::RenderedText text = report::renderTextStrings(v);
    EXPECT_EQ(text.out, result.out) << "verify() and the binary disagree";
    EXPECT_EQ(text.err, result.err);
    EXPECT_EQ(outcome::toInt(v.exitCode), result.exitCode);

    const std::string written = report::renderJsonText(v, 2);
    std::optional<json::Value> parsed = json::parse(written);
    EXPECT_TRUE(parsed.has_value()) << written;
    if (!parsed) return json::Value();
    texts_.push_back(written);
    expectFieldsAgree(*parsed, v, result, workingDirectory);
    return *parsed;
  }

  // Every JSON text of the test against the schema, in one run of the validator.
  void validate() {
    if (texts_.empty()) return;
    std::string command = "/usr/bin/python3 " + std::string(KV_SOURCE_DIR) +
                          "/tests/e2e/validate_json.py " + std::string(KV_SOURCE_DIR) +
                          "/doc/kavelorne-verification.schema.json";
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      const std::string path = dir_ + "/verification_" + std::to_string(i) + ".json";
      writeFile(path, texts_[i]);
      command += " " + path;
    }
    const std::string report = dir_ + "/validation.txt";
    const int status = std::system((command + " > " + report + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << readFile(report);
    texts_.clear();
  }

 private:
  static void expectFieldsAgree(const json::Value& j, const report::Verification& v,
                                const RunResult& result, const std::string& workingDirectory) {
    EXPECT_EQ(member(j, "format").asString(), report::kJsonFormat);
    EXPECT_EQ(member(j, "exitCode").asInteger(), result.exitCode);
    const std::string ending = member(j, "ending").asString();
    const json::Value& verdict = member(j, "verdict");
    if (ending == "usage") {
      EXPECT_TRUE(member(j, "file").isNull());
      EXPECT_TRUE(verdict.isNull());
      return;
    }
    const json::Value& file = member(j, "file");
    EXPECT_EQ(member(file, "path").asString(), v.path);
    const std::string onDisk = resolved(v.path, workingDirectory);
    if (std::optional<file::FileFacts> facts = file::readFileFacts(onDisk)) {
      const std::string bytes = readFile(onDisk);
      EXPECT_EQ(member(file, "size").asInteger(), static_cast<std::int64_t>(bytes.size()));
      EXPECT_EQ(member(file, "sha256").asString(), crypto::sha256Hex(std::string_view(bytes)));
    }
    if (ending == "fatal") {
      EXPECT_TRUE(verdict.isNull());
      EXPECT_EQ("error: " + member(member(j, "fatal"), "message").asString() + "\n", result.err);
      return;
    }
    // Every report's verdict line is the headline; every finding is printed.
    EXPECT_NE(result.out.find("\nVERDICT: " + member(verdict, "headline").asString() + "\n"),
              std::string::npos);
    for (const char* list : {"failures", "warnings"}) {
      for (const json::Value& finding : member(member(j, "findings"), list).items()) {
        EXPECT_FALSE(member(finding, "code").asString().empty());
        EXPECT_NE(result.out.find("  \u00B7 " + member(finding, "text").asString() + "\n"),
                  std::string::npos);
      }
    }
    if (ending == "fullReport") {
      const std::string digest = member(j, "manifestSha256").asString();
      EXPECT_NE(result.out.find("MANIFEST DIGEST : " + digest + "\n"), std::string::npos);
      const json::Value& key = member(member(j, "checks"), "signingKey");
      EXPECT_NE(result.out.find("  on this document        : " +
                                member(key, "documentFingerprint").asString() + "\n"),
                std::string::npos);
    }
  }

  std::string dir_;
  std::vector<std::string> texts_;
};

}  // namespace kv::testing
