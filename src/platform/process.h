// Work done in child processes forked from this one, and the facts about the
// process's surroundings the batch tool needs. Implemented over POSIX; the
// callers see plain types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::process {

struct ChildLimits {
  int timeoutSeconds = 60;              // wall time; the parent kills the child after it
  std::uint64_t addressSpaceBytes = 0;  // RLIMIT_AS of the child; 0 leaves it as it is
};

// How one child ended.
struct ChildEnd {
  enum class How {
    kFinished,     // exited 0 after `work` returned; `output` is what it returned
    kOutOfMemory,  // std::bad_alloc, or a library's out-of-memory ending (an abort)
    kTimedOut,     // killed by the parent at the time limit
    kSignalled,    // killed by signal `code`
    kExited,       // exited with status `code` without finishing
    kNotStarted,   // no pipe or no fork; nothing ran
  };
  How how = How::kNotStarted;
  int code = 0;
  std::string output;
};

// Runs work(0) .. work(count - 1), each in a child forked from this process,
// at most `parallel` at once. The child runs `work(i)`, sends the text it
// returns back over a pipe and ends without running this process's exit
// handlers or flushing its buffers; `done(i, end)` is called in this process
// as each child ends, in order of completion. A child that throws anything
// but std::bad_alloc ends as kExited with status 70. With `idle`, it is
// also called in this process after each second in which no child ended
// (to let go of a lock held for the results to come, say).
void runInChildren(std::size_t count, int parallel, const ChildLimits& limits,
                   const std::function<std::string(std::size_t)>& work,
                   const std::function<void(std::size_t, ChildEnd)>& done,
                   const std::function<void()>& idle = {});

// Whether an address-space limit can be set in this build: not under
// AddressSanitizer, whose shadow memory alone is larger than any limit.
bool canLimitAddressSpace();

// The processors this process may run on (at least 1).
int processorCount();

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

}  // namespace kv::process
