// libkavelorne's two calls per certificate beside kavelorne-verify as a
// process: the wall time of each, median of alternating runs, and the ratio
// of each call to the process. The goal: the in-process call at most 0.5x
// the process, the isolated call at most 1.0x.
// Usage: kv_bench_library RUNS KAVELORNE-VERIFY PDF...
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/kavelorne.h"
#include "spawn.h"

namespace {

using kv::bench::median;
using kv::bench::nowMs;

double processMs(const std::string& verifier, const std::string& pdf) {
  const double start = nowMs();
  const pid_t pid = kv::bench::spawnQuiet({verifier, pdf}, "/dev/null");
  int status = 0;
  waitpid(pid, &status, 0);
  return nowMs() - start;
}

double callMs(const std::string& pdf, bool isolated) {
  const double start = nowMs();
  kavelorne_result* result = nullptr;
  const kavelorne_status status =
      isolated ? kavelorne_verify_path(pdf.c_str(), nullptr, &result)
               : kavelorne_verify_path_in_process(pdf.c_str(), nullptr, &result);
  const double ms = nowMs() - start;
  if (status != KAVELORNE_OK) {
    std::fprintf(stderr, "%s: %s\n", pdf.c_str(), kavelorne_result_error(result));
    std::exit(1);
  }
  kavelorne_result_free(result);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kv_bench_library RUNS KAVELORNE-VERIFY PDF...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string verifier = argv[2];
  std::printf("%-28s %12s %12s %12s %9s %9s\n", "certificate", "process ms", "isolated ms",
              "in-proc ms", "isolated", "in-proc");
  for (int i = 3; i < argc; ++i) {
    const std::string pdf = argv[i];
    // One of each first: the page cache, the library's start-up in process.
    processMs(verifier, pdf);
    callMs(pdf, true);
    callMs(pdf, false);
    std::vector<double> process, isolated, inProcess;
    for (int r = 0; r < runs; ++r) {
      process.push_back(processMs(verifier, pdf));
      isolated.push_back(callMs(pdf, true));
      inProcess.push_back(callMs(pdf, false));
    }
    const double p = median(process), s = median(isolated), n = median(inProcess);
    const std::string name = pdf.substr(pdf.rfind('/') + 1);
    std::printf("%-28s %12.1f %12.1f %12.1f %8.2fx %8.2fx\n", name.c_str(), p, s, n, s / p,
                n / p);
  }
  std::printf("goal: in-process at most 0.50x, isolated at most 1.00x the process\n");
  return 0;
}
