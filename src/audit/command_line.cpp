// The one file that includes CLI11. Its exceptions stop here: the parser's
// result leaves as a value.
#include "audit/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <string_view>

#include "audit/trust.h"
#include "outcome/shown.h"

namespace kv::audit {
namespace {

constexpr const char* kProgram = "kavelorne-audit";

std::optional<int> parsePositive(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// "K/N" with 1 <= K <= N.
std::optional<std::pair<int, int>> parseShard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::optional<int> k = parsePositive(std::string_view(text).substr(0, slash));
  std::optional<int> n = parsePositive(std::string_view(text).substr(slash + 1));
  if (!k || !n || *k > *n) return std::nullopt;
  return std::pair{*k, *n};
}

// A whole number written in decimal digits only, from `low` to `high`. The
// parser's own conversion also takes "0x10", " 12" and "1e3"; a size or a
// count that the user did not write as one is refused, never read another
// way.
CLI::Validator wholeNumber(std::int64_t low, std::int64_t high, std::string tooLow) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
          return c >= '0' && c <= '9';
        });
        if (!digitsOnly || error != std::errc() || end != text.data() + text.size()) {
          return "not a whole number in decimal digits: " + outcome::shown(text);
        }
        if (value < low && !tooLow.empty()) return tooLow;
        if (value < low || value > high) {
          return "Value " + text + " not in range " + std::to_string(low) + " to " +
                 std::to_string(high);
        }
        return std::string();
      },
      "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

CommandLineEnd rejected(const std::string& message) {
  return {2, "", "error: " + message + "\nRun '" + kProgram + " --help' for the options.\n"};
}

const char* kFooter =
    R"(Each PATH is a certificate, a folder searched for *.pdf files, or a ZIP or tar
archive (plain or gzip-compressed) whose *.pdf entries are verified as
ARCHIVE!/ENTRY without extracting them; - reads a list of paths from standard
input. 'kavelorne-audit merge FILE.jsonl...' merges the --json output of shards
into one batch's outputs (see its --help); 'kavelorne-audit check-register FILE
--head HEX' checks that a register's history up to the head a run printed was
not edited.

Exit status: 0 every certificate passed (and every inventory row is covered);
otherwise the most serious of 1 some ALTERED, 4 some INDETERMINATE, unreadable
or in error, or needing review, 5 some signer not trusted, 7 some genuine but
not acceptable under the policy, 6 inventory not covered. 2 the command line
was not understood; 3 nothing was verified (no certificate found, or an input
or output was refused before work); 8 the batch ran, but an output could not
be written in full.)";

// The arguments with --ink=ocr turned into a flag of its own: --ink takes
// its value only in the attached form, so that "--ink folder/" never reads
// the folder as the ink mode. The refusal of any other attached value.
std::variant<std::vector<std::string>, CommandLineEnd> withInkModeAsFlag(
    const std::vector<std::string>& args) {
  std::vector<std::string> rewritten;
  bool afterDashes = false;
  for (const std::string& arg : args) {
    if (!afterDashes && arg == "--") afterDashes = true;
    if (!afterDashes && arg.starts_with("--ink=")) {
      if (arg != "--ink=ocr") return rejected("--ink takes no value other than =ocr: " + arg);
      rewritten.emplace_back("--ink-with-ocr");
      continue;
    }
    rewritten.push_back(arg);
  }

  return rewritten;
}

// What the command line gives as text, read into the options afterwards.
struct RawValues {
  std::string shard;
  std::string match;
  bool ink = false;
  bool inkOcr = false;
  std::int64_t archiveEntryMb = ArchiveLimits().maxEntryBytes >> 20;
  std::int64_t archiveTotalMb = ArchiveLimits().maxTotalBytes >> 20;
};

// The limits against archives built to exhaust the machine, kept together
// in the help under a heading of their own.
void describeArchiveOptions(CLI::App& app, AuditOptions& options, RawValues& raw) {
  constexpr const char* kGroup = "Archives (ZIP, tar, tar.gz PATHs)";
  app.add_option("--archive-max-entry-size", raw.archiveEntryMb,
                 "megabytes one entry may hold uncompressed (default 256)")
      ->check(wholeNumber(1, std::int64_t{1} << 30, ""))
      ->type_name("MB")
      ->group(kGroup);
  app.add_option("--archive-max-total", raw.archiveTotalMb,
                 "megabytes one archive's entries may hold in all (default 65536)")
      ->check(wholeNumber(1, std::int64_t{1} << 30, ""))
      ->type_name("MB")
      ->group(kGroup);
  app.add_option("--archive-max-ratio", options.archives.maxRatio,
                 "times an entry may expand on reading (default 200)")
      ->check(wholeNumber(2, 1000000, ""))
      ->type_name("N")
      ->group(kGroup);
  app.add_option("--archive-max-entries", options.archives.maxEntries,
                 "entries one archive may hold (default 1000000)")
      ->check(wholeNumber(1, std::int64_t{1} << 32, ""))
      ->type_name("N")
      ->group(kGroup);
  app.add_flag("--archive-inner", options.archives.openInner,
               "also open the archives inside an archive (one level)")
      ->group(kGroup);
}

// What a batch and a merge both take after --trust: the fingerprints
// trusted besides it and the inventory with its match.
void describeFingerprintAndInventory(CLI::App& app, AuditOptions& options, RawValues& raw) {
  // One value each time it is given, so the PATHs after it stay PATHs.
  app.add_option("--expect-fingerprint", options.expectedFingerprints,
                 "a trusted fingerprint (repeatable)")
      ->allow_extra_args(false)
      ->option_text("FP");
  app.add_option("--inventory", options.inventoryFile, "asset inventory, CSV with a header row")
      ->type_name("FILE.csv");
  app.add_option("--match", raw.match,
                 "FIELD=COLUMN: manifest field matched with inventory column "
                 "(default driveSerial=serial)")
      ->type_name("FIELD=COLUMN");
}

// Every option and its help, bound to `options` and `raw`.
void describeOptions(CLI::App& app, AuditOptions& options, RawValues& raw) {
  app.footer(kFooter);
  app.set_version_flag("--version", std::string(kProgram) + " " + KV_VERSION);
  app.add_option("PATH", options.paths, "certificate, folder, or - for a list on standard input")
      ->required()
      ->type_name("PATH");
  app.add_flag("-0", options.nulSeparated, "the list on standard input is NUL-separated");
  app.add_option("--jobs,-j", options.jobs, "files verified at once (default: processors)")
      ->check(wholeNumber(1, 4096, ""))
      ->type_name("N");
  app.add_option("--timeout", options.timeoutSeconds, "seconds allowed per file (default 60)")
      ->check(wholeNumber(1, 86400, ""))
      ->type_name("SECONDS");
  app.add_option("--max-memory", options.maxMemoryMb, "megabytes allowed per file (default 2048)")
      ->check(wholeNumber(kMinimumMaxMemoryMb, std::int64_t{1} << 40,
                          "a worker needs at least " + std::to_string(kMinimumMaxMemoryMb) +
                              " MB to verify a certificate"))
      ->type_name("MB");
  app.add_option("--trust", options.trustFile, "trusted installations: FINGERPRINT  label lines")
      ->type_name("FILE");
  describeFingerprintAndInventory(app, options, raw);
  app.add_option("--policy", options.policyFile, "rules the signed values must meet")
      ->type_name("FILE");
  app.add_flag("--ink", raw.ink,
               "also check that the pages show what was signed (--ink=ocr: with OCR)");
  app.add_flag("--ink-with-ocr", raw.inkOcr)->group("");
  app.add_option("--ink-images", options.inkImageDir, "write an outlined image of flagged pages")
      ->type_name("DIR");
  app.add_option("--json", options.jsonFile, "JSON Lines, one object per certificate (- stdout)")
      ->type_name("FILE");
  app.add_option("--csv", options.csvFile, "the register as CSV")->type_name("FILE");
  app.add_option("--reports", options.reportsDir, "each certificate's text report, in DIR")
      ->type_name("DIR");
  app.add_option("--register", options.registerFile, "SQLite register that accumulates runs")
      ->type_name("FILE");
  app.add_option("--html", options.htmlFile, "the register as one HTML page")->type_name("FILE");
  app.add_flag("--recheck", options.recheck, "verify again files the register already holds");
  app.add_flag("--allow-clock-behind", options.allowClockBehind,
               "write into a register even when the clock is behind its last link (noted in it)");
  app.add_flag("--no-progress", options.noProgress, "no progress line on standard error");
  app.add_option("--shard", raw.shard, "K/N: keep only the K-th of N parts of the batch")
      ->type_name("K/N");
  describeArchiveOptions(app, options, raw);
}

// The values CLI11 does not check itself, and the options that need
// another; the refusal of the first that does not hold.
std::optional<CommandLineEnd> completeOptions(AuditOptions& options, const RawValues& raw) {
  for (const std::string& fingerprint : options.expectedFingerprints) {
    if (!isFingerprint(fingerprint)) {
      return rejected(
          "--expect-fingerprint wants 64 hexadecimal digits (spacing and case do not matter): " +
          outcome::shown(fingerprint));
    }
  }
  if (!raw.shard.empty()) {
    options.shard = parseShard(raw.shard);
    if (!options.shard) return rejected("--shard wants K/N with 1 <= K <= N: " + raw.shard);
  }
  if (!raw.match.empty()) {
    const std::size_t equals = raw.match.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == raw.match.size()) {
      return rejected("--match wants FIELD=COLUMN: " + raw.match);
    }
    options.matchField = raw.match.substr(0, equals);
    options.matchColumn = raw.match.substr(equals + 1);
  }
  options.archives.maxEntryBytes = raw.archiveEntryMb << 20;
  options.archives.maxTotalBytes = raw.archiveTotalMb << 20;
  options.archives.timeoutSeconds = options.timeoutSeconds;
  options.archives.maxMemoryMb = options.maxMemoryMb;
  if (raw.inkOcr) {
    options.ink = BatchInfo::Ink::kOcr;
  } else if (raw.ink) {
    options.ink = BatchInfo::Ink::kDeterministic;
  }
  if (options.inkImageDir && options.ink == BatchInfo::Ink::kOff) {
    return rejected("--ink-images needs --ink");
  }
  if (options.recheck && !options.registerFile) return rejected("--recheck needs --register");
  if (options.allowClockBehind && !options.registerFile) {
    return rejected("--allow-clock-behind needs --register");
  }
  if (options.nulSeparated &&
      std::find(options.paths.begin(), options.paths.end(), "-") == options.paths.end()) {
    return rejected("-0 needs - among the PATHs");
  }
  if (std::count(options.paths.begin(), options.paths.end(), "-") > 1) {
    return rejected("- may be given once");
  }
  return std::nullopt;
}

const char* kMergeFooter =
    R"(Each FILE is the --json output of a batch or of a shard of one (--shard K/N),
or of an earlier merge; - reads one from standard input. The records are read,
not verified again: the summary, the flags across certificates, the inventory
coverage (--inventory, --match) and the exit status are those of one batch
that verified them all. With --trust, --expect-fingerprint or --policy the
signed values and fingerprints are judged again under these.

Exit status as for a batch; 3 also when a FILE is refused (cut short, damaged,
its summary line not its records, or records made under another build, trust
list, policy or ink check without --allow-mixed).)";

// The options a merge shares with a batch, and its own.
void describeMergeOptions(CLI::App& app, MergeOptions& merge, RawValues& raw) {
  AuditOptions& options = merge.audit;
  app.footer(kMergeFooter);
  app.add_option("FILE", options.paths, "JSON Lines of a batch or shard, or - for standard input")
      ->required()
      ->type_name("FILE.jsonl");
  app.add_option("--trust", options.trustFile, "judge the signers again against this list")
      ->type_name("FILE");
  describeFingerprintAndInventory(app, options, raw);
  app.add_option("--policy", options.policyFile, "judge the signed values again under this policy")
      ->type_name("FILE");
  app.add_option("--json", options.jsonFile, "JSON Lines of the merged batch (- stdout)")
      ->type_name("FILE");
  app.add_option("--csv", options.csvFile, "the register as CSV")->type_name("FILE");
  app.add_option("--register", options.registerFile, "SQLite register that accumulates runs")
      ->type_name("FILE");
  app.add_option("--html", options.htmlFile, "the register as one HTML page")->type_name("FILE");
  app.add_flag("--allow-mixed", merge.allowMixed,
               "merge records of other builds, trust lists, policies or ink checks");
  app.add_flag("--no-progress", options.noProgress, "accepted, as for a batch; merge draws none");
}

const char* kCheckRegisterFooter =
    R"(Recomputes the register's hash chain from what the file holds now; the file is
opened read-only.

Exit status: 0 the chain holds (and ends in HEX, when --head is given); 1 a
link does not hold, or the chain does not end in HEX; 2 the command line was
not understood; 3 the file cannot be read as a register.)";

CommandLineEnd rejectedCheck(const std::string& message) {
  return {2, "",
          "error: " + message + "\nRun '" + kProgram + " " + kCheckRegisterCommand +
              " --help' for the options.\n"};
}

}  // namespace

std::variant<CheckRegisterOptions, CommandLineEnd> parseCheckRegisterCommandLine(
    const std::vector<std::string>& args) {
  CheckRegisterOptions options;
  std::string head;
  CLI::App app("Check that a register's history was not edited.",
               std::string(kProgram) + " " + kCheckRegisterCommand);
  app.footer(kCheckRegisterFooter);
  app.add_option("FILE", options.registerFile, "the register (SQLite)")
      ->required()
      ->type_name("FILE");
  app.add_option("--head", head, "the head printed after a run, kept as its receipt")
      ->type_name("HEX");
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CommandLineEnd{0, app.help(), ""};
  } catch (const CLI::ParseError& error) {
    return rejectedCheck(error.what());
  }
  if (!head.empty() || app.count("--head") > 0) {
    std::string lowered;
    for (char c : head) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      lowered.push_back(c);
    }
    if (lowered.size() != 64 ||
        lowered.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return rejectedCheck("--head wants the 64 hexadecimal digits of a head: " +
                           outcome::shown(head));
    }
    options.head = lowered;
  }
  return options;
}

std::variant<MergeOptions, CommandLineEnd> parseMergeCommandLine(
    const std::vector<std::string>& args) {
  MergeOptions merge;
  CLI::App app("Merge the JSON Lines of shards of a batch into the outputs of the whole batch.",
               std::string(kProgram) + " " + kMergeCommand);
  RawValues raw;
  describeMergeOptions(app, merge, raw);
  // A rejection points to the merge's own help.
  auto mergeRejected = [](CommandLineEnd end) {
    const std::string hint = std::string("'") + kProgram + " --help'";
    if (const std::size_t at = end.err.find(hint); at != std::string::npos) {
      end.err.replace(at, hint.size(), std::string("'") + kProgram + " " + kMergeCommand + " --help'");
    }
    return end;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // "merge"
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CommandLineEnd{0, app.help(), ""};
  } catch (const CLI::ParseError& error) {
    return mergeRejected(rejected(error.what()));
  }
  AuditOptions& options = merge.audit;
  if (std::optional<CommandLineEnd> end = completeOptions(options, raw)) {
    return mergeRejected(*end);
  }
  return merge;
}

std::variant<AuditOptions, CommandLineEnd> parseAuditCommandLine(
    const std::vector<std::string>& args, int processors) {
  AuditOptions options;
  options.jobs = std::max(1, processors);
  auto rewrittenOrEnd = withInkModeAsFlag(args);
  if (auto* end = std::get_if<CommandLineEnd>(&rewrittenOrEnd)) return *end;
  const std::vector<std::string>& rewritten = std::get<std::vector<std::string>>(rewrittenOrEnd);

  CLI::App app(
      "Verify a batch of sealed erasure certificates into a register, reconciled with "
      "an asset inventory.",
      kProgram);
  RawValues raw;
  describeOptions(app, options, raw);

  std::vector<std::string> reversed(rewritten.rbegin(), rewritten.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CommandLineEnd{0, app.help(), ""};
  } catch (const CLI::CallForVersion& version) {
    return CommandLineEnd{0, std::string(version.what()) + "\n", ""};
  } catch (const CLI::ParseError& error) {
    return rejected(error.what());
  }

  if (std::optional<CommandLineEnd> end = completeOptions(options, raw)) return *end;
  return options;
}

}  // namespace kv::audit
