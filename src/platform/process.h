// Work done in child processes forked from this one, and the facts about the
// process's surroundings the batch tool needs. Implemented over POSIX; the
// callers see plain types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::process {

// A worker verifies this many pieces of work before it is replaced by a fresh
// one. Replacing costs a fork and an exit, about 3 ms; at 64 pieces that is
// under 1 % of a three-page certificate's time, while the drift a long-lived
// process gathers (a fragmented heap, the caches of the libraries) stays
// bounded and is shed regularly.
constexpr int kDefaultWorkPerChild = 64;

struct ChildLimits {
  int timeoutSeconds = 60;                  // wall time of each piece; the child is killed after it
  std::uint64_t addressSpaceBytes = 0;      // RLIMIT_AS of the child; 0 leaves it as it is
  int workPerChild = kDefaultWorkPerChild;  // at least 1; 1 forks a child for every piece
};

// What a child is sent for one piece of work. Written and read in one place
// only (the pipes between the processes), so a field added here travels with
// no other change to the protocol.
struct Job {
  std::uint64_t index = 0;  // which piece: 0 .. count - 1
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

// Runs work(Job{0}) .. work(Job{count - 1}) in children forked from this
// process, at most `parallel` at once. A child runs `work` for one piece
// after another (up to limits.workPerChild), sends the text each returns back
// over a pipe, and ends without running this process's exit handlers or
// flushing its buffers; `done(i, end)` is called in this process as each
// piece ends, in order of completion. A child that throws anything but
// std::bad_alloc ends as kExited with status 70. A child that dies, meets a
// limit or times out ends only the piece in progress; the next piece gets a
// fresh child. A piece that ends any way but kFinished or kTimedOut in a
// child that had served others runs again in a fresh child, whose ending is
// the one reported: a piece's ending does not depend on the pieces before it.
// A child holds none of this process's descriptors that write a file. With
// `idle`, it is also called in this process after each second in which no
// piece ended (to let go of a lock held for the results to come, say).
void runInChildren(std::size_t count, int parallel, const ChildLimits& limits,
                   const std::function<std::string(const Job&)>& work,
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
