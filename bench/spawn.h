// What both whole-process benchmarks share: starting a command with its
// output discarded, and turning what wait4 reports into the figures a
// sample holds. Plain POSIX.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace kv::bench {

inline double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts `command` (looked up on PATH unless it names a path) with standard
// input from `input` and standard output and error discarded. A command that
// cannot be started ends the benchmark.
inline pid_t spawnQuiet(const std::vector<std::string>& command, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  return pid;
}

// Wall time since `startMs`, CPU time (user + system), peak memory and exit
// code of a reaped command into `sample`.
template <typename Sample>
void record(Sample& sample, double startMs, int status, const rusage& usage) {
  sample.wallMs = nowMs() - startMs;
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  sample.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  sample.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  sample.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of a command: its wall and CPU time (user + system), peak memory
// and exit code.
struct CommandSample {
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  int exitCode = -1;
};

// Runs `command` once with standard input from /dev/null, its output
// discarded, and waits for it.
inline CommandSample runOnce(const std::vector<std::string>& command) {
  CommandSample sample;
  const double start = nowMs();
  const pid_t pid = spawnQuiet(command, "/dev/null");
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  record(sample, start, status, usage);
  return sample;
}

}  // namespace kv::bench
