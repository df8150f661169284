/*
 * Checks which argument lists parseCommandLine refuses with an empty optional and which it turns
 * into RunOptions. Each test walks a table, and accepted rows also state the path, fingerprint and
 * page-text flag that must result.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::run {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, RejectedCommandLines) {
  const std::vector<Args> rejected = {
      {},
      {"--show-page-text"},
      {"--expect-fingerprint", "AB12"},
      {"cert.pdf", "--expect-fingerprint"},
      {"a.pdf", "b.pdf"},
      {"-"},
      {"--"},
      {"-h"},
      {"--help"},
      {"--expect-fingerprint=AB12", "cert.pdf"},
      {"cert.pdf", "--Show-Page-Text"},
  };
  for (const Args& args : rejected) {
    std::string joined;
    // Brackets keep argument boundaries visible in a failure message: "a.pdf" and "b.pdf" print as
    // [a.pdf][b.pdf].
    for (const auto& a : args) joined += "[" + a + "]";
    EXPECT_FALSE(parseCommandLine(args).has_value()) << joined;
  }
}

struct Accepted {
  Args args;
  std::string path;
  // Absent and empty differ: without the option this is nullopt, with "" as its value it is an
  // empty string.
  std::optional<std::string> expected;
  bool showPageText;
};

TEST(CommandLine, AcceptedCommandLines) {
  // The word after --expect-fingerprint is its value even when it starts with a dash, so
  // --show-page-text there leaves the flag false. When the option is repeated, B replaces A.
  const std::vector<Accepted> cases = {
      {{"cert.pdf"}, "cert.pdf", std::nullopt, false},
      {{"cert.pdf", "--expect-fingerprint", "--show-page-text"},
       "cert.pdf",
       "--show-page-text",
       false},
      {{"--expect-fingerprint", "A", "--expect-fingerprint", "B", "cert.pdf"},
       "cert.pdf",
       "B",
       false},
      {{"--show-page-text", "cert.pdf", "--show-page-text"}, "cert.pdf", std::nullopt, true},
      {{""}, "", std::nullopt, false},
      {{"cert.pdf", "--expect-fingerprint", ""}, "cert.pdf", "", false},
      {{"--expect-fingerprint", "-x", "./-odd.pdf"}, "./-odd.pdf", "-x", false},
  };
  for (const Accepted& c : cases) {
    std::optional<RunOptions> options = parseCommandLine(c.args);
    ASSERT_TRUE(options.has_value()) << c.path;
    EXPECT_EQ(options->certificatePath, c.path);
    EXPECT_EQ(options->expectedFingerprint, c.expected);
    EXPECT_EQ(options->showPageText, c.showPageText);
  }
}

}  // namespace
}  // namespace kv::run
