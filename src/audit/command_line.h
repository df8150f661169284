// kavelorne-audit's command line: options, then one or more PATHs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audit/archive_inputs.h"
#include "audit/sink.h"

namespace kv::audit {

// The least --max-memory a worker can verify a certificate under: a worker
// starts with the address space of the libraries it inherits (about 80 MB,
// about 100 MB with the OCR engine loaded), and the example certificates
// need up to 160 MB under --ink=ocr.
constexpr std::int64_t kMinimumMaxMemoryMb = 256;

struct AuditOptions {
  std::vector<std::string> paths;   // as given; "-" reads a list from standard input
  bool nulSeparated = false;        // -0: that list is NUL-separated, not one path a line
  int jobs = 1;                     // workers at once; default the number of processors
  int timeoutSeconds = 60;          // per file
  std::int64_t maxMemoryMb = 2048;  // per worker

  std::optional<std::string> trustFile;
  std::vector<std::string> expectedFingerprints;  // each as typed
  std::optional<std::string> inventoryFile;
  std::string matchField = "driveSerial";
  std::string matchColumn = "serial";
  std::optional<std::string> policyFile;
  BatchInfo::Ink ink = BatchInfo::Ink::kOff;
  std::optional<std::string> inkImageDir;

  std::optional<std::string> jsonFile;  // "-" is standard output
  std::optional<std::string> csvFile;
  std::optional<std::string> reportsDir;
  std::optional<std::string> registerFile;
  std::optional<std::string> htmlFile;
  bool recheck = false;
  bool allowClockBehind = false;  // write into a register whose last link is later than the clock
  bool noProgress = false;
  std::optional<std::pair<int, int>> shard;  // (K, N), 1 <= K <= N
  ArchiveLimits archives;  // --archive-*; its time and memory are --timeout and --max-memory
};

// The command line ended the run without a batch: --help or --version (exit
// 0, text for standard output) or a rejected command line (exit 2, one
// "error: " line and a hint for standard error).
struct CommandLineEnd {
  int exitCode = 2;
  std::string out;
  std::string err;
};

// `args` excludes the program's name. `processors` is the --jobs default.
std::variant<AuditOptions, CommandLineEnd> parseAuditCommandLine(
    const std::vector<std::string>& args, int processors);

// kavelorne-audit check-register FILE [--head HEX]: recomputes a register's
// chain, and with --head, whether it ends in the head an auditor kept.
inline constexpr const char* kCheckRegisterCommand = "check-register";
struct CheckRegisterOptions {
  std::string registerFile;
  std::optional<std::string> head;  // 64 hexadecimal digits, lowercased
};

// `args` excludes the program's name and begins with kCheckRegisterCommand.
std::variant<CheckRegisterOptions, CommandLineEnd> parseCheckRegisterCommandLine(
    const std::vector<std::string>& args);

// kavelorne-audit merge FILE.jsonl...: the JSON Lines of shards or earlier
// runs, read into one batch's outputs without verifying again.
inline constexpr const char* kMergeCommand = "merge";

struct MergeOptions {
  // The trust list, inventory, policy and outputs as for a batch; `paths`
  // are the JSON Lines files ("-" is standard input).
  AuditOptions audit;
  // Records made under other builds, trust lists, policies or ink checks
  // are merged too, each shown with its own.
  bool allowMixed = false;
};

// `args` excludes the program's name and starts with "merge". Ends as
// parseAuditCommandLine does.
std::variant<MergeOptions, CommandLineEnd> parseMergeCommandLine(
    const std::vector<std::string>& args);

}  // namespace kv::audit
