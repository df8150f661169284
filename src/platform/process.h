// Work done in child processes forked from this one, and the facts about the
// process's surroundings the batch tool needs. Implemented over POSIX; the
// callers see plain types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The exit status of a worker that ran out of memory (or aborted for any
// other reason: the out-of-memory ending catches every abort).
inline constexpr int kOutOfMemoryExitStatus = 86;

// Makes this process a worker as runInChildren's children are made: it dies
// with its parent (SIGKILL), an abort or a library's out-of-memory ending
// exits with kOutOfMemoryExitStatus and writes nothing, standard error goes
// nowhere for good, and with `addressSpaceBytes` > 0 (where
// canLimitAddressSpace) its address space is limited to that, a memory fault
// close to the limit counting as the limit met.
void becomeWorker(std::uint64_t addressSpaceBytes);

// Runs the executable at `program` with `args` (args[0] is the name it is
// given) in a process started by posix_spawn, never by a bare fork, so a
// caller with threads may use it: standard input and standard error are
// /dev/null, standard output is a pipe whose text becomes `output`, and
// `passedFd`, when not negative, is the child's descriptor 3; no other
// descriptor is passed and every signal starts at its default, unblocked.
// The environment is this process's. The child is killed (SIGKILL) after
// `timeoutSeconds`. Ends as runInChildren's children do: kFinished (exit 0),
// kOutOfMemory (kOutOfMemoryExitStatus), kTimedOut, kSignalled, kExited, or
// kNotStarted with `output` saying why. Never throws but std::bad_alloc.
ChildEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                    int passedFd, int timeoutSeconds);

// A sealed file in memory holding `bytes` (memfd_create, close-on-exec), or
// -1 when one cannot be made. The caller closes it with closeDescriptor.
int memoryFileWith(std::string_view bytes);
void closeDescriptor(int fd);

// The path by which this process opens descriptor `fd` ("/proc/self/fd/N").
std::string pathOfDescriptor(int fd);

// The file this code was loaded from: the shared library when it is linked
// into one, else the executable. Absent when the loader cannot say.
std::optional<std::string> fileOfThisCode();

// Whether an address-space limit can be set in this build: not under
// AddressSanitizer, whose shadow memory alone is larger than any limit.
bool canLimitAddressSpace();

// The processors this process may run on (at least 1).
int processorCount();

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

}  // namespace kv::process
