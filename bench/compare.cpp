// Times kavelorne-verify against `pdftotext -layout FILE -` on the same files:
// whole-process wall time and peak resident memory, medians over alternating
// runs, and their ratios.
//
// Usage: kv_bench_compare [--runs N] VERIFIER PDFTOTEXT FILE...
//
// Each command is spawned directly (no shell), with standard input and both
// outputs on /dev/null, and reaped with wait4(), which gives the child's own
// peak RSS. The two commands alternate (A B, then B A, ...) after two warm-up
// runs each, so a slow spell of a noisy machine falls on both; medians and
// ratios are what is compared, never single times.
//
// The peak RSS the kernel reports for a child includes the memory of the
// process it was spawned from, up to the exec; this harness stays small (a
// few MB, printed as "spawner floor") so that floor is the same small amount
// for both commands.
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

#include "spawn.h"

namespace {

using kv::bench::median;

using Sample = kv::bench::CommandSample;
using kv::bench::runOnce;


struct Medians {
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  int exitCode = 0;  // of the last run; every run must agree
};

struct Comparison {
  Medians a;
  Medians b;
  // Medians of the ratios a / b of the two runs of each pair, which ran
  // back to back and so on the same state of the machine: steadier than the
  // ratio of the two medians when the machine's speed drifts.
  double wallRatio = 0;
  double cpuRatio = 0;
  double peakRatio = 0;
};

// Runs the two commands `runs` times each, alternating, after a warm-up.
Comparison compare(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs) {
  for (int i = 0; i < 2; ++i) {
    runOnce(a);
    runOnce(b);
  }
  std::vector<Sample> samplesA;
  std::vector<Sample> samplesB;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      samplesA.push_back(runOnce(a));
      samplesB.push_back(runOnce(b));
    } else {
      samplesB.push_back(runOnce(b));
      samplesA.push_back(runOnce(a));
    }
  }
  auto summarise = [](const std::vector<Sample>& samples) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> peak;
    Medians m;
    m.exitCode = samples.front().exitCode;
    for (const Sample& s : samples) {
      wall.push_back(s.wallMs);
      cpu.push_back(s.cpuMs);
      peak.push_back(s.peakMb);
      if (s.exitCode != m.exitCode) m.exitCode = -1;
    }
    m.wallMs = median(wall);
    m.cpuMs = median(cpu);
    m.peakMb = median(peak);
    return m;
  };
  Comparison result{summarise(samplesA), summarise(samplesB)};
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<double> peak;
  for (std::size_t i = 0; i < samplesA.size(); ++i) {
    wall.push_back(samplesA[i].wallMs / samplesB[i].wallMs);
    cpu.push_back(samplesA[i].cpuMs / samplesB[i].cpuMs);
    peak.push_back(samplesA[i].peakMb / samplesB[i].peakMb);
  }
  result.wallRatio = median(wall);
  result.cpuRatio = median(cpu);
  result.peakRatio = median(peak);
  return result;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(10, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first < 3) {
    std::fprintf(stderr, "usage: kv_bench_compare [--runs N] VERIFIER PDFTOTEXT FILE...\n");
    return 2;
  }
  const std::string verifier = argv[first];
  const std::string pdftotext = argv[first + 1];
  std::vector<std::string> files(argv + first + 2, argv + argc);

  std::printf(
      "%d runs of each command, alternating, after 2 warm-ups each. Medians of wall and CPU\n"
      "(user + system) time in ms and of peak RSS in MB; each ratio is the median of the\n"
      "ratios verify / pdftotext of the runs taken back to back. Targets: wall <= 1.0 from\n"
      "100 pages on; CPU <= 1.20 at 3 pages and <= 1.00 from 100 pages on; peak memory at\n"
      "most pdftotext's + 5 MB (the resident cost of libcrypto and ICU) at every size.\n\n",
      runs);
  std::printf("%-15s %9s %9s %6s | %9s %9s %6s | %7s %7s %6s %6s | %s\n", "input", "wall:kv", "p2t",
              "ratio", "cpu:kv", "p2t", "ratio", "MB:kv", "p2t", "ratio", "+MB", "targets");

  bool failed = false;
  bool allMet = true;
  struct Row {
    double wallMs = 0;
    double peakMb = 0;
    double p2tWallMs = 0;
    double p2tPeakMb = 0;
  };
  Row row100;
  Row row1000;
  Row row10000;
  for (const std::string& file : files) {
    const Comparison c = compare({verifier, file}, {pdftotext, "-layout", file, "-"}, runs);
    const Medians& v = c.a;
    const Medians& p = c.b;
    const std::string name = baseName(file);
    // Wall time is held to pdftotext's from 100 pages on; below that both
    // are start-up, which the libraries we keep decide.
    const bool timed = name != "pages-3.pdf";
    const double extraMb = v.peakMb - p.peakMb;
    const bool timeMet = !timed || c.wallRatio <= 1.0;
    // CPU is held to pdftotext's too, with room for the start-up of the two
    // libraries pdftotext does not load where that start-up is most of it.
    // (Only the certificates by page count have a CPU goal.)
    const bool byPages = name.rfind("pages-", 0) == 0;
    const double cpuGoal = timed ? 1.00 : 1.20;
    const bool cpuMet = !byPages || c.cpuRatio <= cpuGoal;
    const bool memoryMet = extraMb <= 5.0;
    allMet = allMet && timeMet && cpuMet && memoryMet;
    std::printf(
        "%-15s %9.2f %9.2f %6.3f | %9.2f %9.2f %6.3f | %7.1f %7.1f %6.3f %+6.1f | time %s, "
        "cpu %s, memory %s",
        name.c_str(), v.wallMs, p.wallMs, c.wallRatio, v.cpuMs, p.cpuMs, c.cpuRatio, v.peakMb,
        p.peakMb, c.peakRatio, extraMb, timed ? verdict(timeMet) : "-", byPages ? verdict(cpuMet) : "-",
        verdict(memoryMet));
    if (v.exitCode != 0 || p.exitCode != 0) {
      std::printf("   (exit codes %d / %d: expected 0 / 0)", v.exitCode, p.exitCode);
      failed = true;
    }
    std::printf("\n");
    const Row row{v.wallMs, v.peakMb, p.wallMs, p.peakMb};
    if (name == "pages-100.pdf") row100 = row;
    if (name == "pages-1000.pdf") row1000 = row;
    if (name == "pages-10000.pdf") row10000 = row;
  }

  // Growth over ten times the pages: linear is 10x in time; memory should
  // hardly grow at all, since one page is held at a time.
  const auto growth = [&](const char* label, const Row& small, const Row& large) {
    if (small.wallMs <= 0 || large.wallMs <= 0) return;
    const double time = large.wallMs / small.wallMs;
    allMet = allMet && time <= 11.0;
    std::printf(
        "%s: time verify %.2fx (target <= 11: %s), pdftotext %.2fx; peak memory verify %.2fx, "
        "pdftotext %.2fx\n",
        label, time, verdict(time <= 11.0), large.p2tWallMs / small.p2tWallMs,
        large.peakMb / small.peakMb, large.p2tPeakMb / small.p2tPeakMb);
  };
  std::printf("\n");
  growth("1,000 / 100 pages", row100, row1000);
  growth("10,000 / 1,000 pages", row1000, row10000);

  // The usage path: no document, so nothing but the program's own start-up.
  const Comparison startUp = compare({verifier}, {"/bin/true"}, runs);
  const Medians& usage = startUp.a;
  const Medians& trivial = startUp.b;
  std::printf(
      "\nstart-up: verify with no arguments %.2f ms wall, %.1f MB (exit %d); /bin/true %.2f ms\n",
      usage.wallMs, usage.peakMb, usage.exitCode, trivial.wallMs);
  if (usage.exitCode != 2) failed = true;

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("spawner floor (this harness's peak RSS, included in both columns): %.1f MB\n",
              static_cast<double>(self.ru_maxrss) / 1024.0);
  std::printf("\n%s\n", allMet ? "every target met" : "some targets MISSED");
  return failed ? 1 : 0;
}
