// Times the ink check on one slow document of the shared corpus as a whole
// process, beside what it costs to draw the same pages:
//
//   text      kavelorne-audit FILE            (the text pass, no ink check)
//   ink       kavelorne-audit --ink FILE
//   ocr       kavelorne-audit --ink=ocr FILE
//   pdftoppm  pdftoppm -r 150 FILE SCRATCH/page   (every page, as PPM files)
//
// Usage: kv_bench_ink_corpus [--runs R] AUDIT PDFTOPPM FILE SCRATCH
//
// Each command is spawned directly (no shell), its outputs on /dev/null, and
// reaped with wait4(); the commands rotate after one warm-up each, and wall
// and CPU time are medians of R runs (default 3). Goals: the ink check's wall
// time at most twice pdftoppm's, and with OCR at most 1.5 s (an idle machine).
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spawn.h"

namespace {

using Sample = kv::bench::CommandSample;
using kv::bench::runOnce;

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first != 4) {
    std::fprintf(stderr, "usage: kv_bench_ink_corpus [--runs R] AUDIT PDFTOPPM FILE SCRATCH\n");
    return 2;
  }
  const std::string audit = argv[first];
  const std::string pdftoppm = argv[first + 1];
  const std::string file = argv[first + 2];
  const std::string scratch = argv[first + 3];
  struct Command {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Command> commands = {
      {"text", {audit, "--no-progress", file}},
      {"ink", {audit, "--no-progress", "--ink", file}},
      {"ocr", {audit, "--no-progress", "--ink=ocr", file}},
      {"pdftoppm", {pdftoppm, "-r", "150", file, scratch + "/page"}},
  };
  for (const Command& c : commands) runOnce(c.argv);
  std::vector<std::vector<Sample>> samples(commands.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % commands.size();
      samples[i].push_back(runOnce(commands[i].argv));
    }
  }
  std::printf(
      "%s: medians of %d runs after a warm-up, commands rotating; wall and CPU (user +\n"
      "system) in s, peak resident memory in MB.\n\n",
      file.c_str(), runs);
  std::printf("%-9s %8s %8s %8s %5s\n", "command", "wall", "cpu", "peak", "exit");
  std::vector<double> wall;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::vector<double> w;
    std::vector<double> cpu;
    double peak = 0;
    int exitCode = samples[i].front().exitCode;
    for (const Sample& s : samples[i]) {
      w.push_back(s.wallMs);
      cpu.push_back(s.cpuMs);
      peak = std::max(peak, s.peakMb);
      if (s.exitCode != exitCode) exitCode = -1;
    }
    wall.push_back(kv::bench::median(w));
    std::printf("%-9s %8.2f %8.2f %8.1f %5d\n", commands[i].name, wall.back() / 1e3,
                kv::bench::median(cpu) / 1e3, peak, exitCode);
  }
  const double inkToDrawing = wall[1] / wall[3];
  const bool inkMet = inkToDrawing <= 2.0;
  const bool ocrMet = wall[2] <= 1500;
  std::printf(
      "\n--ink / pdftoppm -r 150: %.2f (goal <= 2: %s)\n"
      "--ink=ocr: %.2f s wall (goal <= 1.5 s on an idle machine: %s)\n",
      inkToDrawing, verdict(inkMet), wall[2] / 1e3, verdict(ocrMet));
  std::printf("\n%s\n", inkMet && ocrMet ? "every goal met" : "some goals MISSED");
  return 0;
}
