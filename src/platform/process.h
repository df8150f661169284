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

// A request to a server of workers: the worker's arguments, a descriptor it
// is given (not negative), its wall time and its address space (0: not
// limited).
struct WorkerRequest {
  std::vector<std::string> args;
  int passedFd = -1;
  int timeoutSeconds = 60;
  std::uint64_t addressSpaceBytes = 0;
};

// Runs `request` in a worker of the server `program`: started with
// posix_spawn, never by a bare fork, as "`program` --serve" on the first
// request (and again when it has died, or in a forked child of this
// process), with descriptor 3 its control socket and standard input, output
// and error /dev/null, every signal at its default and no other descriptor
// of this process. Safe to call from several threads at once: each request
// has a socket of its own, and only handing it over is serialised. Ends as
// runInChildren's children do: kFinished with the worker's output,
// kOutOfMemory, kTimedOut, kSignalled, kExited (code -1 when the server
// died), or kNotStarted with `output` saying why.
ChildEnd runInWorkerServer(const std::string& program, const WorkerRequest& request);

// In the server: what a worker does with a request's arguments and
// descriptor (-1 when none was passed); what it returns is the output.
using ServerWork = std::function<std::string(const std::vector<std::string>& args, int fd)>;

// The server's loop, on descriptor 3: each request in a child forked from
// this process, made a worker of the request's address space (becomeWorker),
// killed at its time limit, its end reported to the caller. Returns when the
// control socket is closed and every worker has ended: 0, or 1 when the
// loop cannot go on.
int serveWorkers(const ServerWork& work);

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
