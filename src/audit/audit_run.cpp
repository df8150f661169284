#include "audit/audit_run.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include "audit/batch.h"
#include "audit/batch_index.h"
#include "audit/check_register.h"
#include "audit/command_line.h"
#include "audit/csv.h"
#include "audit/error.h"
#include "audit/html.h"
#include "audit/inputs.h"
#include "audit/json_lines.h"
#include "audit/merge.h"
#include "audit/output_checks.h"
#include "audit/policy.h"
#include "audit/register.h"
#include "audit/reports.h"
#include "audit/run_parts.h"
#include "audit/terminal.h"
#include "audit/worker.h"
#include "audit/worker_message.h"
#include "crypto/digest.h"
#include "outcome/shown.h"
#include "platform/file_facts.h"
#include "platform/output_folder.h"
#include "platform/output_stream.h"
#include "platform/warm_up.h"

namespace kv::audit {
namespace {

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return bytes.str();
}

std::string quoted(const std::string& path) { return "'" + outcome::shown(path) + "'"; }

}  // namespace

std::optional<std::string> prepare(const AuditOptions& options, Prepared& prepared) {
  BatchRules& rules = prepared.rules;
  BatchInfo& info = prepared.info;
  if (options.trustFile) {
    std::optional<std::string> text = readWholeFile(*options.trustFile);
    if (!text) return "cannot read the trust file " + quoted(*options.trustFile) + ".";
    auto parsed = parseTrustFile(*text);
    if (auto* error = std::get_if<Error>(&parsed)) {
      return describe("the trust file " + quoted(*options.trustFile), *error);
    }
    rules.trust = std::get<std::vector<TrustEntry>>(parsed);
    info.trustFilePath = options.trustFile;
  }
  for (const std::string& fingerprint : options.expectedFingerprints) {
    if (!rules.trust) rules.trust.emplace();
    TrustEntry entry;
    entry.fingerprint = fingerprint;
    rules.trust->push_back(std::move(entry));
  }
  if (rules.trust) {
    std::string trustList;
    for (const TrustEntry& entry : *rules.trust) {
      info.trust.emplace_back(entry.fingerprint, entry.label);
      trustList += crypto::normalizeFingerprint(entry.fingerprint) + '\t' + entry.label + '\n';
    }
    info.trustDigest = crypto::sha256Hex(trustList);
  }

  rules.matchField = options.matchField;
  info.matchField = options.matchField;
  info.matchColumn = options.matchColumn;
  if (options.inventoryFile) {
    const std::string name = quoted(*options.inventoryFile);
    std::optional<std::string> text = readWholeFile(*options.inventoryFile);
    if (!text) return "cannot read the inventory " + name + ".";
    auto csv = parseCsv(*text);
    if (auto* error = std::get_if<Error>(&csv)) return describe("the inventory " + name, *error);
    auto inventory = inventoryOf(std::get<Csv>(csv), options.matchColumn);
    if (auto* error = std::get_if<std::string>(&inventory)) {
      return describe("the inventory " + name, Error{0, *error});
    }
    rules.inventory = std::move(std::get<Inventory>(inventory));
    info.inventoryPath = options.inventoryFile;
  }
  if (options.policyFile) {
    const std::string name = quoted(*options.policyFile);
    std::optional<std::string> text = readWholeFile(*options.policyFile);
    if (!text) return "cannot read the policy " + name + ".";
    auto policy = parsePolicy(*text);
    if (auto* error = std::get_if<Error>(&policy)) return describe("the policy " + name, *error);
    rules.judge = [policy = std::get<Policy>(std::move(policy))](const SignedFields& fields) {
      return judge(policy, fields);
    };
    info.policyPath = options.policyFile;
    info.policyDigest = crypto::sha256Hex(*text);
  }
  info.ink = options.ink;
  return std::nullopt;
}

std::string buildIdOf(const std::string& executablePath) {
  std::string id = std::string("kavelorne-audit ") + KV_VERSION;
  // Read in pieces: a build with debug information is tens of megabytes.
  if (std::optional<file::FileFacts> facts =
          executablePath.empty() ? std::nullopt : file::readFileFacts(executablePath)) {
    id += "+" + facts->sha256.substr(0, 16);
  }
  return id;
}

namespace {


// What the workers run beside the verification, with the folder for the ink
// images created and tried now (the workers write in it); the refusal when
// it cannot be.
std::variant<std::optional<ink::InkOptions>, std::string> inkOptionsFor(
    const AuditOptions& options) {
  if (options.ink == BatchInfo::Ink::kOff) return std::optional<ink::InkOptions>();
  ink::InkOptions ink;
  ink.ocr = options.ink == BatchInfo::Ink::kOcr;
  if (options.inkImageDir) {
    auto folder = files::OutputFolder::open(*options.inkImageDir);
    if (auto* reason = std::get_if<std::string>(&folder)) {
      return "cannot write the ink images in " + quoted(*options.inkImageDir) + ": " + *reason +
             ".";
    }
    ink.imageDir = options.inkImageDir;
  }
  return std::optional<ink::InkOptions>(std::move(ink));
}

// Threads each worker's OCR may read a page with: the cores the batch
// leaves idle when it has fewer files than jobs, shared among its files.
// Each thread costs a worker address space (its stack, an allocator arena,
// an engine): about 96 MB of the memory limit, beyond the 256 MB a worker
// reading on one thread stays within.
int inkThreads(const AuditOptions& options, std::size_t files) {
  constexpr long kWorkerMb = 256;
  constexpr long kThreadMb = 96;
  const long idle = files == 0 ? 1 : options.jobs / static_cast<long>(files);
  const long affordable = 1 + std::max(0L, (static_cast<long>(options.maxMemoryMb) - kWorkerMb) /
                                               kThreadMb);
  return static_cast<int>(std::clamp(std::min(idle, affordable), 1L, 64L));
}

}  // namespace

std::optional<std::string> outputThatIsRead(const AuditOptions& options,
                                            const AuditEnvironment& env, const InputList& inputs,
                                            const std::vector<NamedFile>& alsoRead) {
  std::vector<NamedFile> outputs;
  if (options.registerFile) outputs.push_back({"the register", *options.registerFile});
  if (options.jsonFile && *options.jsonFile != "-") {
    outputs.push_back({"the JSON Lines file", *options.jsonFile});
  }
  if (options.csvFile) outputs.push_back({"the CSV file", *options.csvFile});
  if (options.htmlFile) outputs.push_back({"the HTML report", *options.htmlFile});
  std::vector<NamedFile> readFiles;
  if (options.trustFile) readFiles.push_back({"the trust file", *options.trustFile});
  if (options.inventoryFile) readFiles.push_back({"the inventory", *options.inventoryFile});
  if (options.policyFile) readFiles.push_back({"the policy", *options.policyFile});
  readFiles.insert(readFiles.end(), alsoRead.begin(), alsoRead.end());
  return outputThatIsAnInput(outputs, env.out.identity(), readFiles, inputs);
}

void witnessBy(Register* earlier, BatchRules& rules) {
  if (earlier == nullptr) return;
  rules.witness =
      Witness{[earlier](const std::string& sha256) { return earlier->firstSeen(sha256); },
              [] { return utcNow(); }};
}

std::optional<std::string> openOutputs(const AuditOptions& options, const AuditEnvironment& env,
                                       Outputs& outputs) {
  auto openFile = [&](const NamedFile& output) -> std::variant<std::ostream*, std::string> {
    if (std::optional<std::string> clash = outputs.opened.clash(output)) return *clash;
    auto created = files::OutputStream::create(output.path);
    if (std::holds_alternative<std::string>(created)) {
      return "cannot write " + output.what + " " + quoted(output.path) + ".";
    }
    outputs.opened.note(output);
    outputs.files.emplace_back(output.what + " " + quoted(output.path),
                               std::move(std::get<std::unique_ptr<files::OutputStream>>(created)));
    return static_cast<std::ostream*>(outputs.files.back().second.get());
  };

  // The register first: it is the one refused for what it holds (a newer
  // schema, not a register, damaged), and then no other output has been
  // emptied yet.
  std::unique_ptr<Register> registerSink;
  if (options.registerFile) {
    RegisterClock clock;
    clock.allowBehind = options.allowClockBehind;
    auto openedRegister = Register::open(*options.registerFile, CommitEvery{}, std::move(clock));
    if (auto* message = std::get_if<std::string>(&openedRegister)) {
      return "cannot use the register " + quoted(*options.registerFile) + ": " + *message + ".";
    }
    registerSink = std::move(std::get<std::unique_ptr<Register>>(openedRegister));
    outputs.opened.note({"the register", *options.registerFile});
    // The register finishes first: its run's last link gives the head that
    // every other output prints as the receipt. A file that then fails to be
    // written makes the batch exit 8 while the register's run row keeps the
    // status known at its end.
    outputs.earlier = registerSink.get();
    outputs.sinks.push_back(std::move(registerSink));
  }
  const bool jsonOnStdout = options.jsonFile == "-";
  if (options.jsonFile && !jsonOnStdout) {
    auto out = openFile({"the JSON Lines file", *options.jsonFile});
    if (auto* error = std::get_if<std::string>(&out)) return *error;
    outputs.sinks.push_back(std::make_unique<JsonLinesSink>(*std::get<std::ostream*>(out)));
  }
  if (options.reportsDir) {
    std::string error;
    std::unique_ptr<Sink> sink = ReportsSink::open(*options.reportsDir, error);
    if (!sink) return error;
    outputs.sinks.push_back(std::move(sink));
  }
  if (options.csvFile) {
    auto out = openFile({"the CSV file", *options.csvFile});
    if (auto* error = std::get_if<std::string>(&out)) return *error;
    outputs.sinks.push_back(std::make_unique<CsvSink>(*std::get<std::ostream*>(out)));
  }
  if (options.htmlFile) {
    auto out = openFile({"the HTML report", *options.htmlFile});
    if (auto* error = std::get_if<std::string>(&out)) return *error;
    // The ink images are read back from the paths the ink results name, which
    // are below the --ink-images folder with names this program chose.
    outputs.sinks.push_back(std::make_unique<HtmlSink>(*std::get<std::ostream*>(out)));
  }
  if (jsonOnStdout) {
    outputs.sinks.push_back(std::make_unique<JsonLinesSink>(env.out));
  } else {
    outputs.sinks.push_back(std::make_unique<TerminalSink>(env.out));
  }
  return std::nullopt;
}

namespace {

// The first output that could not be written in full, as the error line's
// text; absent while every one is whole.
std::optional<std::string> firstOutputFailure(const AuditOptions& options,
                                              const AuditEnvironment& env, Outputs& outputs) {
  for (auto& [name, file] : outputs.files) {
    if (std::optional<std::string> reason = file->check()) {
      return "cannot write " + name + ": " + *reason + ".";
    }
  }
  if (std::optional<std::string> reason = env.out.check()) {
    return "cannot write standard output: " + *reason + ".";
  }
  // The register's messages are SQLite's, which do not name the file.
  if (std::optional<std::string> failure =
          outputs.earlier ? outputs.earlier->failure() : std::nullopt) {
    return "cannot write the register " + quoted(*options.registerFile) + ": " + *failure + ".";
  }
  for (auto& sink : outputs.sinks) {
    if (std::optional<std::string> failure = sink->failure()) return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> finishOutputs(const AuditOptions& options, const AuditEnvironment& env,
                                         Outputs& outputs, Summary& summary,
                                         std::optional<std::string> failed) {
  for (auto& sink : outputs.sinks) {
    // The last sink writes standard output; the files are all written by then
    // and are closed first, as a close can report a failed write too.
    if (sink == outputs.sinks.back()) {
      for (auto& [name, file] : outputs.files) {
        if (std::optional<std::string> reason = file->close(); reason && !failed) {
          failed = "cannot write " + name + ": " + *reason + ".";
        }
      }
    }
    if (!failed) failed = firstOutputFailure(options, env, outputs);
    if (failed) summary.exitCode = toInt(BatchExit::kOutputNotWritten);
    sink->finish(summary);
    // A register that failed has no head to vouch for this run.
    if (sink.get() == outputs.earlier && !outputs.earlier->failure()) {
      summary.registerHead = outputs.earlier->head();
    }
  }
  if (!failed) failed = firstOutputFailure(options, env, outputs);
  return failed;
}

// Files an earlier run already verified with this content, build and trust
// list are not verified again: their records are delivered now, first. The
// positions of the files left to verify, all of them without `earlier`.
template <typename Deliver>
std::vector<std::size_t> deliverFromRegister(const InputList& inputs, Register* earlier,
                                             Deliver& deliver) {
  std::vector<std::size_t> toVerify;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (earlier == nullptr) {
      toVerify.push_back(i);
      continue;
    }
    const Input input = inputs.at(i);
    std::optional<CertificateRecord> earlierRecord = earlier->find(input);
    if (!earlierRecord) {
      toVerify.push_back(i);
      continue;
    }
    earlierRecord->input = input;
    earlierRecord->fromRegister = true;
    deliver(i, std::move(*earlierRecord));
  }
  return toVerify;
}

int filesPerWorkerFrom(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  int files = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || files > 100000) return 0;
    files = files * 10 + (*c - '0');
  }
  return files <= 1000000 ? files : 0;
}

int runAudit(const std::vector<std::string>& args, const AuditEnvironment& env) {
  if (!args.empty() && args.front() == kCheckRegisterCommand) return runCheckRegister(args, env);
  if (!args.empty() && args.front() == kMergeCommand) return runMerge(args, env);
  auto parsed = parseAuditCommandLine(args, env.processors);
  if (auto* end = std::get_if<CommandLineEnd>(&parsed)) {
    env.out << end->out;
    env.err << end->err;
    if (std::optional<std::string> reason = env.out.check()) {
      env.err << "error: cannot write standard output: " << *reason << ".\n";
      return toInt(BatchExit::kOutputNotWritten);
    }
    return end->exitCode;
  }
  const AuditOptions& options = std::get<AuditOptions>(parsed);
  auto refuse = [&](const std::string& message, BatchExit code = BatchExit::kNotRun) {
    env.err << "error: " << message << '\n';
    return toInt(code);
  };
  Prepared prepared;
  if (std::optional<std::string> error = prepare(options, prepared)) return refuse(*error);
  BatchInfo& info = prepared.info;

  auto collected = collectInputs(options.paths, env.in, options.nulSeparated, options.archives);
  if (auto* error = std::get_if<Error>(&collected)) return refuse(describe("", *error));
  InputList inputs = std::move(std::get<InputList>(collected));
  if (inputs.empty()) return refuse("no certificate (*.pdf) was found.");
  // Each file's place in the whole batch goes with its record, so that a
  // merge of the shards orders them as one batch would.
  std::vector<std::int64_t> wholeBatchPosition;
  if (options.shard) {
    // The shard keeps files in order: its files are found again, in order,
    // by the hashes of their paths.
    std::vector<std::uint64_t> hashes(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) hashes[i] = stableHash(inputs.pathAt(i));
    keepShard(inputs, options.shard->first, options.shard->second);
    info.shard = options.shard;
    for (std::size_t i = 0, kept = 0; i < hashes.size() && kept < inputs.size(); ++i) {
      if (hashes[i] == stableHash(inputs.pathAt(kept))) {
        wholeBatchPosition.push_back(static_cast<std::int64_t>(i));
        ++kept;
      }
    }
  }

  if (std::optional<std::string> clash = outputThatIsRead(options, env, inputs)) {
    return refuse(*clash);
  }
  auto inkOrRefusal = inkOptionsFor(options);
  if (auto* refusal = std::get_if<std::string>(&inkOrRefusal)) return refuse(*refusal);
  std::optional<ink::InkOptions> ink =
      std::move(std::get<std::optional<ink::InkOptions>>(inkOrRefusal));
  Outputs outputs;
  if (std::optional<std::string> refusal = openOutputs(options, env, outputs)) {
    return refuse(*refusal);
  }
  Register* earlier = outputs.earlier;
  // Even with --recheck: what the register saw before is still what it saw.
  witnessBy(earlier, prepared.rules);

  // What the summary and the flags need of each record; the records
  // themselves are let go once the sinks have them.
  auto openedIndex = BatchIndex::open();
  if (auto* message = std::get_if<std::string>(&openedIndex)) {
    return refuse("cannot keep the batch's index: " + *message + ".");
  }
  BatchIndex& index = *std::get<std::unique_ptr<BatchIndex>>(openedIndex);

  info.startedAt = utcNow();
  info.buildId = buildIdOf(env.executablePath);
  info.arguments = args;
  info.total = static_cast<std::int64_t>(inputs.size());
  for (auto& sink : outputs.sinks) sink->begin(info);

  std::optional<ProgressLine> progress;
  if (env.errIsTerminal && !options.noProgress) progress.emplace(env.err, info.total);
  if (progress) progress->draw();

  const MadeUnder madeUnder = madeUnderOf(info);
  auto deliver = [&](std::size_t position, CertificateRecord record) {
    completeRecord(record, prepared.rules);
    record.position = position < wholeBatchPosition.size() ? wholeBatchPosition[position]
                                                           : static_cast<std::int64_t>(position);
    record.madeUnder = madeUnder;
    if (progress) {
      progress->clear();
      progress->counted(record.outcome);
    }
    for (auto& sink : outputs.sinks) sink->record(record);
    if (progress) progress->draw();
    index.add(static_cast<std::int64_t>(position), record, prepared.rules);
  };

  const std::vector<std::size_t> toVerify =
      deliverFromRegister(inputs, options.recheck ? nullptr : earlier, deliver);

  platform::startLibraries();
  if (ink) ink->threads = inkThreads(options, toVerify.size());
  // The OCR engine and its model are loaded once, here, and shared by every
  // worker forked after; the workers never pay tesseract's start-up.
  if (ink && ink->ocr) ink::prepareOcr(ink->threads);
  WorkerLimits limits{options.timeoutSeconds, options.maxMemoryMb};
  if (env.filesPerWorker > 0) limits.filesPerWorker = env.filesPerWorker;
  runWorkers(
      inputs, toVerify, options.jobs, limits,
      [&](const Input& input) {
        return verifyForBatch(input, env.openPdf, ink, options.archives);
      },
      deliver,
      [&] {
        if (earlier != nullptr) earlier->commitIfDue();
      });
  if (progress) progress->clear();

  Summary summary = index.summary(prepared.rules);
  if (earlier != nullptr) {
    mergeFlags(summary.flags, earlier->earlierFlags(index, prepared.rules.matchField));
  }
  // An index that failed on the way leaves the summary and the flags in
  // doubt: the summary is an output not written in full.
  std::optional<std::string> failed = index.failure();
  if (failed) *failed += ".";
  failed = finishOutputs(options, env, outputs, summary, std::move(failed));
  if (failed) return refuse(*failed, BatchExit::kOutputNotWritten);
  return summary.exitCode;
}

}  // namespace kv::audit
