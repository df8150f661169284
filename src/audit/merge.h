// kavelorne-audit merge: the JSON Lines of shards (or of earlier runs and
// merges) read back into the outputs of one batch. Nothing is verified
// again: each record is decoded once into its typed form and goes through
// the same index and sinks as a batch's, so the summary, the flags across
// certificates, the inventory coverage and the exit status are the ones a
// batch of all the files computes.
#pragma once

#include <string>
#include <vector>

#include "audit/audit_run.h"

namespace kv::audit {

// `args` excludes the program's name and starts with "merge". Returns the
// exit status. Every FILE is read through once before any output is opened:
// a FILE that is cut short, damaged, whose summary line does not count its
// records, or whose records were made under another build, trust list,
// policy or ink check (without --allow-mixed) is refused with one "error: "
// line naming it and its line, exit 3, and nothing written.
int runMerge(const std::vector<std::string>& args, const AuditEnvironment& env);

}  // namespace kv::audit
