// The six ways a run can end, as the process exit status.
#pragma once

namespace kv::outcome {

enum class ExitCode : int {
  kUnaltered = 0,       // full report, no failure, signer matches or was not given
  kAltered = 1,         // a check failed
  kUsage = 2,           // the command line was rejected
  kUnreadable = 3,      // not a PDF, too few pages, no readable seal, or the run could not go on
  kIndeterminate = 4,   // this build could not check the document; not a pass
  kSignerMismatch = 5,  // unaltered, but not signed by the installation expected
};

constexpr int toInt(ExitCode code) { return static_cast<int>(code); }

}  // namespace kv::outcome
