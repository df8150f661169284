// The parts of a batch's run that a merge of shards runs too: reading the
// trust list, inventory and policy, and opening, finishing and checking the
// outputs, so that both write exactly the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_run.h"
#include "audit/batch.h"
#include "audit/command_line.h"
#include "audit/output_checks.h"
#include "audit/register.h"
#include "audit/sink.h"
#include "platform/output_stream.h"

namespace kv::audit {

// Every input the batch needs before work, read and checked.
struct Prepared {
  BatchRules rules;
  BatchInfo info;
};
// Reads the trust file, inventory and policy of `options` into `prepared`;
// the refusal's message when one cannot be read or is not valid.
std::optional<std::string> prepare(const AuditOptions& options, Prepared& prepared);

// "kavelorne-audit VERSION+DIGEST" of the executable at `executablePath`
// (the version alone when it is empty or cannot be read).
std::string buildIdOf(const std::string& executablePath);

// The batch's outputs, opened before any work so that one that cannot be
// written stops the batch before it starts.
struct Outputs {
  OpenedOutputs opened;
  // The files written besides the reports, each checked after its sink
  // finishes; they outlive the sinks that hold references to them.
  std::vector<std::pair<std::string, std::unique_ptr<files::OutputStream>>> files;
  // The files first and standard output last, so that when a sink finishes
  // the failures of those before it are known: the summary line on the
  // terminal then never claims a status that the batch does not exit with.
  std::vector<std::unique_ptr<Sink>> sinks;
  Register* earlier = nullptr;  // the register, also among the sinks
};

// No output may be a file the run reads: opening it would empty a
// certificate, the trust file, the inventory, the policy, the register or
// one of `alsoRead` (a merge's files) before it is read. Asked of every
// input before any output is opened; the refusal's message.
std::optional<std::string> outputThatIsRead(const AuditOptions& options,
                                            const AuditEnvironment& env, const InputList& inputs,
                                            const std::vector<NamedFile>& alsoRead = {});

// With a register, makes it the witness of what a revoked key signed (when
// it first saw each content, and this machine's clock for what it sees
// now); without one, `rules` keeps none, and a revoked key trusts nothing.
void witnessBy(Register* earlier, BatchRules& rules);

// Opens every output of `options` into `outputs`; the refusal when one
// cannot be. Two outputs that are one file are refused too (the later would
// write over the earlier, the register included); each is compared with
// those opened before it, which exist by then.
std::optional<std::string> openOutputs(const AuditOptions& options, const AuditEnvironment& env,
                                       Outputs& outputs);

// Hands the summary to every sink and closes the files. The first output
// that could not be written in full ends the batch with exit 8 and its error
// line: every output is asked before each sink finishes, so a summary
// written after a failure already says 8. `failed` may already hold one.
std::optional<std::string> finishOutputs(const AuditOptions& options, const AuditEnvironment& env,
                                         Outputs& outputs, Summary& summary,
                                         std::optional<std::string> failed);

}  // namespace kv::audit
