// Why something the batch reads before work is refused: a trust file, an
// inventory, a policy, the PATHs. One shape for all of them, and one way of
// writing it as the text of the "error: " line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::audit {

struct Error {
  std::int64_t line = 0;  // 1-based line of the file where the fault is; 0 when none applies
  std::string message;    // what is wrong; parts of the input already shown()
};

// "<what>, line <n>: <message>." (without the line when there is none), as
// in "the policy 'p.txt', line 3: unknown operator 'approx'." `what` names
// the file, its name already quoted and shown(); an empty `what` gives the
// message alone.
std::string describe(std::string_view what, const Error& error);

}  // namespace kv::audit
