// How a batch ends, as the process exit status. Each status has one meaning:
// 2 and 3, the batch did not run; 8, it ran but an output is incomplete; the
// others, what the certificates showed. When several apply, the batch exits
// with the first of 1, 4, 5, 7, 6 that does (exitStatusOf): what is wrong
// with a certificate itself comes before an inventory row left uncovered,
// which the numbers, kept as first published, do not show.
#pragma once

namespace kv::audit {

enum class BatchExit : int {
  kPassed = 0,               // every certificate passed; every inventory row covered
  kAltered = 1,              // some certificate ALTERED
  kUsage = 2,                // the command line was not understood
  kNotRun = 3,               // no certificate found, or an input or output refused before work
  kIndeterminate = 4,        // some INDETERMINATE, unreadable, worker error or needing review
  kSignerNotTrusted = 5,     // some signer not trusted (or not the one expected)
  kInventoryNotCovered = 6,  // an inventory row has no passing certificate
  kNotAcceptable = 7,        // every certificate genuine, some not acceptable under the policy
  // The batch ran, but an output (standard output, a file, a report, the
  // register) could not be written in full: what it holds is incomplete,
  // whatever the certificates showed. Comes before every outcome.
  kOutputNotWritten = 8,
};

constexpr int toInt(BatchExit code) { return static_cast<int>(code); }

}  // namespace kv::audit
