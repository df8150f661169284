#include "audit/merge.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "audit/batch.h"
#include "audit/batch_index.h"
#include "audit/command_line.h"
#include "audit/error.h"
#include "audit/exit_status.h"
#include "audit/inputs.h"
#include "audit/json_lines.h"
#include "audit/output_checks.h"
#include "audit/record_json.h"
#include "audit/run_parts.h"
#include "audit/spool.h"
#include "outcome/shown.h"
#include "platform/json_value.h"

namespace kv::audit {
namespace {

std::string quoted(const std::string& path) { return "'" + outcome::shown(path) + "'"; }

// One FILE of the merge: a file read twice (checked, then delivered), or
// standard input, which is read once and kept in a spool for the second time.
class Source {
 public:
  virtual ~Source() = default;
  // The next line without its newline; `complete` says whether a newline
  // ended it. False at the end or when the file cannot be read.
  virtual bool next(std::string& line, bool& complete) = 0;
  // Back to the first line; false when that cannot be.
  virtual bool rewind() = 0;
  // Whether reading stopped at the end, not at a read error.
  virtual bool atEnd() const = 0;
  std::string name;  // as the error line names it
};

class FileSource final : public Source {
 public:
  explicit FileSource(const std::string& path) : path_(path), file_(path, std::ios::binary) {
    name = quoted(path);
  }
  bool opened() const { return file_.is_open(); }
  bool next(std::string& line, bool& complete) override {
    if (!std::getline(file_, line)) return false;
    complete = !file_.eof();
    return true;
  }
  bool rewind() override {
    file_.clear();
    file_.seekg(0);
    return static_cast<bool>(file_);
  }
  bool atEnd() const override { return file_.eof() && !file_.bad(); }

 private:
  std::string path_;
  std::ifstream file_;
};

// Standard input, copied to a spool as it is first read: each line's size
// in eight bytes, then its bytes.
class InputSource final : public Source {
 public:
  InputSource(std::istream& in, std::unique_ptr<Spool> spool) : in_(in), spool_(std::move(spool)) {
    name = "standard input";
  }
  bool next(std::string& line, bool& complete) override {
    if (!replaying_) {
      if (!std::getline(in_, line)) return false;
      complete = !in_.eof();
      std::string size(8, '\0');
      for (int i = 0; i < 8; ++i) size[i] = static_cast<char>((line.size() >> (8 * i)) & 0xff);
      if (!spool_->append(size) || !spool_->append(line)) spoolFailed_ = true;
      end_ += 8 + static_cast<std::int64_t>(line.size());
      return true;
    }
    if (at_ >= end_) return false;
    std::optional<std::string> size = spool_->read(at_, 8);
    if (!size || size->size() != 8) return false;
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
      n |= std::uint64_t{static_cast<unsigned char>((*size)[i])} << (8 * i);
    std::optional<std::string> bytes = spool_->read(at_ + 8, static_cast<std::size_t>(n));
    if (!bytes) return false;
    at_ += 8 + static_cast<std::int64_t>(n);
    line = std::move(*bytes);
    complete = true;
    return true;
  }
  bool rewind() override {
    replaying_ = true;
    at_ = 0;
    return !spoolFailed_;
  }
  bool atEnd() const override { return replaying_ ? at_ >= end_ : in_.eof() && !in_.bad(); }

 private:
  std::istream& in_;
  std::unique_ptr<Spool> spool_;
  bool replaying_ = false, spoolFailed_ = false;
  std::int64_t at_ = 0, end_ = 0;
};

constexpr std::array<Outcome, 8> kOutcomes = {
    Outcome::kAltered,       Outcome::kError,       Outcome::kUnreadable,
    Outcome::kIndeterminate, Outcome::kNeedsReview, Outcome::kSignerNotTrusted,
    Outcome::kNotAcceptable, Outcome::kPassed,
};

std::string inkWords(const std::string& ink) {
  if (ink == "off") return "the ink check off";
  if (ink == "deterministic") return "the ink check on";
  if (ink == "ocr") return "the ink check on, with OCR";
  return "the ink check '" + outcome::shown(ink) + "'";
}

// One side of what records are made under, as the refusal words it.
struct Aspect {
  const char* what;  // for the option's hint
  std::function<std::string(const MadeUnder&)> words;
};

std::string digestWords(const char* thing, const std::string& digest, const char* none) {
  if (digest.empty()) return none;
  return std::string(thing) + " " + outcome::shown(digest.substr(0, 16));
}

// What pass one learns of every FILE: the records it counts, the batch
// they were made in, and the first refusal.
struct Checked {
  std::int64_t records = 0;
  std::optional<MadeUnder> made;   // of the first record
  std::string madeWhere;           // "'a.jsonl', line 3"
  bool mixed = false;              // records made under several
  std::optional<BatchInfo> batch;  // of the first summary line
  // The shards the summary lines name; `unsharded` when one names none (a
  // whole batch, an earlier merge, or a line from before they were named).
  std::set<std::pair<int, int>> shards;
  bool unsharded = false;
};

struct Rejudge {
  bool trust = false;   // --trust or --expect-fingerprint given to the merge
  bool policy = false;  // --policy given to the merge
};

// Pass one: every line of `source` is JSON, a record or a summary of this
// format; each summary counts the records before it (back to the summary
// before); the file ends with a summary line; records are made alike. The
// refusal's message, or absent.
std::optional<std::string> checkSource(Source& source, const Rejudge& rejudge, bool allowMixed,
                                       Checked& checked) {
  const std::vector<Aspect> aspects = {
      {"build", [](const MadeUnder& m) { return "build " + outcome::shown(m.buildId); }},
      {"ink check", [](const MadeUnder& m) { return inkWords(m.ink); }},
      {"trust list",
       [](const MadeUnder& m) {
         return digestWords("the trust list", m.trustDigest, "no trust list");
       }},
      {"policy",
       [](const MadeUnder& m) { return digestWords("the policy", m.policyDigest, "no policy"); }},
  };
  std::array<std::int64_t, kOutcomes.size()> counts{};
  std::int64_t inSegment = 0, number = 0;
  bool summarySeen = false;
  std::string line;
  bool complete = true;
  auto at = [&](std::int64_t n) { return "line " + std::to_string(n) + " of " + source.name; };
  while (source.next(line, complete)) {
    ++number;
    if (!complete) {
      return source.name + " ends in the middle of line " + std::to_string(number) +
             ": the file was cut short.";
    }
    if (line.empty()) continue;
    std::optional<json::Value> value = json::parse(line);
    if (!value || value->kind() != json::Value::Kind::kObject) {
      return at(number) + " is not JSON: the file is damaged.";
    }
    if (value->findString("format") != kRecordFormat) {
      return at(number) + " is not a " + std::string(kRecordFormat) + " line.";
    }
    const std::optional<std::string> kind = value->findString("kind");
    if (kind == "certificate") {
      std::optional<Outcome> outcome = outcomeNamed(value->findString("outcome").value_or(""));
      if (!outcome) return at(number) + " holds a certificate without a known outcome.";
      for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (kOutcomes[i] == *outcome) ++counts[i];
      }
      ++inSegment;
      ++checked.records;
      MadeUnder made;
      if (const json::Value* m = value->find("madeUnder"); m && !m->isNull()) {
        made = {m->findString("buildId").value_or(""), m->findString("trustDigest").value_or(""),
                m->findString("policyDigest").value_or(""), m->findString("ink").value_or("")};
      } else {
        made.buildId = "(not recorded)";
        made.ink = "(not recorded)";
      }
      if (!checked.made) {
        checked.made = made;
        checked.madeWhere = source.name + ", line " + std::to_string(number);
        continue;
      }
      for (const Aspect& aspect : aspects) {
        if (rejudge.trust && std::string_view(aspect.what) == "trust list") continue;
        if (rejudge.policy && std::string_view(aspect.what) == "policy") continue;
        const std::string mine = aspect.words(made), first = aspect.words(*checked.made);
        if (mine == first) continue;
        if (allowMixed) {
          checked.mixed = true;
          continue;
        }
        return "the record on " + at(number) + " was made under " + mine + ", the one on " +
               checked.madeWhere + " under " + first + "; give --allow-mixed to merge records of " +
               "another " + aspect.what + ".";
      }
      continue;
    }
    if (kind != "summary") return at(number) + " is neither a certificate nor a summary.";
    const json::Value* total = value->find("total");
    const json::Value* summaryCounts = value->find("counts");
    bool agrees = total && total->kind() == json::Value::Kind::kInteger &&
                  total->asInteger() == inSegment && summaryCounts;
    for (std::size_t i = 0; agrees && i < kOutcomes.size(); ++i) {
      const json::Value* n = summaryCounts->find(outcomeName(kOutcomes[i]));
      agrees = (n ? n->asInteger() : 0) == counts[i];
    }
    if (!agrees) {
      return "the summary on " + at(number) + " does not count the " + std::to_string(inSegment) +
             " records before it: the file is damaged or was put together from parts.";
    }
    const json::Value* batchValue = value->find("batch");
    std::optional<BatchInfo> batch = batchValue ? batchFromJson(*batchValue) : std::nullopt;
    if (batchValue && !batch) return at(number) + " describes its batch in a form not known.";
    if (batch && batch->shard) {
      checked.shards.insert(*batch->shard);
    } else {
      checked.unsharded = true;
    }
    if (batch && !checked.batch) checked.batch = std::move(batch);
    counts.fill(0);
    inSegment = 0;
    summarySeen = true;
  }
  if (!source.atEnd()) return "cannot read " + source.name + ".";
  if (inSegment > 0 || !summarySeen) {
    return source.name + " ends after line " + std::to_string(number) +
           " without a summary line: the file was cut short.";
  }
  return std::nullopt;
}

// Shards of one split merged without one of them would be a batch with
// files missing and nothing to say so: when every summary line names a
// shard of the same N, each K from 1 to N must be there.
std::optional<std::string> missingShard(const Checked& checked) {
  if (checked.unsharded || checked.shards.empty()) return std::nullopt;
  const int n = checked.shards.begin()->second;
  for (const auto& [k, of] : checked.shards) {
    if (of != n) return std::nullopt;
  }
  for (int k = 1; k <= n; ++k) {
    if (!checked.shards.contains({k, n})) {
      return "shard " + std::to_string(k) + "/" + std::to_string(n) +
             " is not among the files: its run wrote no JSON Lines, or its file was not given.";
    }
  }
  return std::nullopt;
}

// A merged record judged as this merge asks: its trust and policy outcome
// are the record's own, unless the merge was given a trust list or a policy;
// its inventory rows are those of the merge's inventory.
void completeMergedRecord(CertificateRecord& record, const BatchRules& rules,
                          const Rejudge& rejudge, const BatchInfo& info) {
  const Trust trust = record.trust;
  const std::string label = record.trustLabel;
  const std::optional<PolicyOutcome> policy = record.policy;
  completeRecord(record, rules);
  if (!rejudge.trust) record.trust = trust, record.trustLabel = label;
  if (!rejudge.policy) record.policy = policy;
  record.outcome = outcomeOf(record);
  if (record.madeUnder) {
    if (rejudge.trust) record.madeUnder->trustDigest = info.trustDigest;
    if (rejudge.policy) record.madeUnder->policyDigest = info.policyDigest;
  }
}

// The index orders records by their place in the whole batch, then by the
// summary segment they came in: records of one batch's shards interleave as
// that batch had them, and no two records share a key.
constexpr std::int64_t kSegmentsPerPosition = std::int64_t{1} << 20;

// The FILEs merged, which no output may be.
std::vector<NamedFile> mergedFiles(const AuditOptions& options) {
  std::vector<NamedFile> files;
  for (const std::string& path : options.paths) {
    if (path != "-") files.push_back({"the merged file", path});
  }
  return files;
}

}  // namespace

int runMerge(const std::vector<std::string>& args, const AuditEnvironment& env) {
  auto parsed = parseMergeCommandLine(args);
  if (auto* end = std::get_if<CommandLineEnd>(&parsed)) {
    env.out << end->out;
    env.err << end->err;
    if (std::optional<std::string> reason = env.out.check()) {
      env.err << "error: cannot write standard output: " << *reason << ".\n";
      return toInt(BatchExit::kOutputNotWritten);
    }
    return end->exitCode;
  }
  const MergeOptions& merge = std::get<MergeOptions>(parsed);
  const AuditOptions& options = merge.audit;
  auto refuse = [&](const std::string& message, BatchExit code = BatchExit::kNotRun) {
    env.err << "error: " << message << '\n';
    return toInt(code);
  };
  Prepared prepared;
  if (std::optional<std::string> error = prepare(options, prepared)) return refuse(*error);
  const Rejudge rejudge{prepared.rules.trust.has_value(), static_cast<bool>(prepared.rules.judge)};

  std::vector<std::unique_ptr<Source>> sources;
  for (const std::string& path : options.paths) {
    if (path == "-") {
      std::unique_ptr<Spool> spool = Spool::create();
      if (!spool) return refuse("cannot keep standard input: no temporary file could be made.");
      sources.push_back(std::make_unique<InputSource>(env.in, std::move(spool)));
      continue;
    }
    auto file = std::make_unique<FileSource>(path);
    if (!file->opened()) return refuse("cannot read " + quoted(path) + ".");
    sources.push_back(std::move(file));
  }

  Checked checked;
  for (auto& source : sources) {
    if (std::optional<std::string> refusal =
            checkSource(*source, rejudge, merge.allowMixed, checked)) {
      return refuse(*refusal);
    }
  }
  if (std::optional<std::string> missing = missingShard(checked)) return refuse(*missing);
  // As a batch that finds no certificate verifies nothing.
  if (checked.records == 0) return refuse("no certificate record is in the files.");
  if (std::optional<std::string> clash = outputThatIsRead(options, env, InputList(), mergedFiles(options))) {
    return refuse(*clash);
  }

  // The merged batch is described as the batches it merges were: their
  // build, ink check, trust list and policy, unless this merge judges again.
  BatchInfo& info = prepared.info;
  if (checked.batch) {
    const BatchInfo& first = *checked.batch;
    if (!rejudge.trust) {
      info.trust = first.trust;
      info.trustFilePath = first.trustFilePath;
      info.trustDigest = first.trustDigest;
    }
    if (!rejudge.policy) {
      info.policyPath = first.policyPath;
      info.policyDigest = first.policyDigest;
    }
    info.ink = first.ink;
  }
  if (checked.made) {
    info.buildId =
        checked.mixed ? "several (each certificate shows its own)" : checked.made->buildId;
    if (std::optional<BatchInfo::Ink> ink = inkNamed(checked.made->ink); ink && !checked.mixed) {
      info.ink = *ink;
    }
  } else if (checked.batch) {
    info.buildId = checked.batch->buildId;
  } else {
    info.buildId = buildIdOf(env.executablePath);
  }
  info.startedAt = utcNow();
  info.arguments = args;
  info.total = checked.records;

  Outputs outputs;
  if (std::optional<std::string> refusal = openOutputs(options, env, outputs)) {
    return refuse(*refusal);
  }
  Register* earlier = outputs.earlier;
  // A trust list judged again here has only this register to witness what a
  // revoked key signed, as a batch would.
  witnessBy(earlier, prepared.rules);
  auto openedIndex = BatchIndex::open();
  if (auto* message = std::get_if<std::string>(&openedIndex)) {
    return refuse("cannot keep the batch's index: " + *message + ".");
  }
  BatchIndex& index = *std::get<std::unique_ptr<BatchIndex>>(openedIndex);
  for (auto& sink : outputs.sinks) sink->begin(info);

  std::int64_t segment = 0, readOrder = 0;
  for (auto& source : sources) {
    if (!source->rewind()) return refuse("cannot read " + source->name + " again.");
    std::string line;
    bool complete = true;
    std::int64_t number = 0;
    while (source->next(line, complete)) {
      ++number;
      if (line.empty()) continue;
      std::optional<json::Value> value = json::parse(line);
      if (!value)
        return refuse("line " + std::to_string(number) + " of " + source->name +
                      " changed while it was merged.");
      if (value->findString("kind") == "summary") {
        ++segment;
        continue;
      }
      std::optional<CertificateRecord> record = recordFromJson(*value);
      if (!record) {
        return refuse("line " + std::to_string(number) + " of " + source->name +
                      " is not a certificate record that this build reads: the merged outputs "
                      "are incomplete.");
      }
      const std::int64_t order = readOrder++;
      // The same file seen in two shards (or in two runs merged) counts once.
      if (index.holds(record->input.path, record->fileSha256)) continue;
      completeMergedRecord(*record, prepared.rules, rejudge, info);
      const std::int64_t key =
          record->position.value_or(order) * kSegmentsPerPosition + segment % kSegmentsPerPosition;
      for (auto& sink : outputs.sinks) sink->record(*record);
      index.add(key, *record, prepared.rules);
      if (earlier != nullptr && order % 500 == 0) earlier->commitIfDue();
    }
  }

  Summary summary = index.summary(prepared.rules);
  if (earlier != nullptr) {
    mergeFlags(summary.flags, earlier->earlierFlags(index, prepared.rules.matchField));
  }
  std::optional<std::string> failed = index.failure();
  if (failed) *failed += ".";
  failed = finishOutputs(options, env, outputs, summary, std::move(failed));
  if (failed) return refuse(*failed, BatchExit::kOutputNotWritten);
  return summary.exitCode;
}

}  // namespace kv::audit
