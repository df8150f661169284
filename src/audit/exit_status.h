// How a batch ends, as the process exit status, most serious first after the
// two that mean the batch did not run.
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
};

constexpr int toInt(BatchExit code) { return static_cast<int>(code); }

}  // namespace kv::audit
