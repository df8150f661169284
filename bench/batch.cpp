// Times a whole batch on the same certificates, side by side:
//
//   audit      kavelorne-audit --jobs N -          (the list on standard input)
//   verify     xargs -P N -n 1 kavelorne-verify
//   pdftotext  xargs -P N -I{} pdftotext -layout {} -
//   audit+reg  kavelorne-audit --jobs N --register NEW --json FILE -
//   from reg   the same on a register that already holds every file, so
//              that every record is taken from it and nothing is verified
//
// for N = 1 and N = the number of processors, then the audit on the first
// half of the list against the whole list (linear in the number of
// certificates: about 2x). pdftotext writes to standard output like the
// verifier's report, rather than a .txt file beside each input, so neither
// loop pays for writes the other does not make.
//
// With ZIP and FOLDER, last, the audit on the folder against the same
// certificates in a ZIP archive (deflated), N = the number of processors:
// each entry is read by its worker out of the archive into memory, which
// the goal holds to at most 1.1x the folder's wall time.
//
// Usage: kv_bench_batch [--runs R] AUDIT VERIFIER PDFTOTEXT LIST [ZIP FOLDER]
//   LIST: a file of input paths, one per line.
//        kv_bench_batch --merge AUDIT TEMPLATE.jsonl SCRATCH SHARDS RECORDS
//   kavelorne-audit merge of SHARDS shard files holding RECORDS records in
//   all (each the template's record with its own path, digest and place),
//   at a quarter of RECORDS and at all of them: wall time and the process's
//   peak memory. Goal: 4x the records in at most 4.4x the time, and memory
//   as bounded as the batch's parent (at most 64 MB, growing by less than
//   1 MB per 10,000 records).
//        kv_bench_batch --memory [--jobs J] AUDIT LIST SCRATCH N1 N2 ...
//   the audit parent's peak memory on the first N1, N2, ... paths of LIST
//   (ascending), each run once with every output on (--json, --csv, --html
//   and --register, written in SCRATCH), J workers (default 4). Copies of
//   one certificate share every signed value, so the run matches on a field
//   they lack: else one "same matched value" flag would name every path,
//   which the summary holds and prints as the output it is. Goal: the
//   parent's peak at the largest N at most 64 MB, growing by less than 1 MB
//   per 10,000 certificates from the smallest N to the largest.
//
// Each command is spawned directly (no shell) with the list (or its first
// half) on standard input and both outputs on /dev/null, and reaped with
// wait4(). Wall time is the median of R runs (default 3), the commands
// alternating. Peak memory is the largest resident set of any one process of
// the run (wait4 folds in every reaped descendant): for the loops the largest
// kavelorne-verify or pdftotext, for the audit the parent or its largest
// worker, whichever is higher. The audit's parent and workers are also told
// apart by sampling their high-water marks in /proc every 0.5 ms while it
// runs (a worker that lives less than that may be missed, so the worker
// figure is a floor). A forked worker's figure includes the pages it shares
// with the parent, so it is the worker's whole footprint, comparable with one
// kavelorne-verify process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "spawn.h"

namespace {

using kv::bench::median;

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  int exitCode = -1;
  double parentMb = 0;        // sampled high-water mark of the process spawned
  double childMb = 0;         // the highest sampled high-water mark of its children
  double childPrivateMb = 0;  // the most memory sampled that a child does not share
};

// VmHWM of a process in MB, or 0 once it is gone.
double highWaterMb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Private_Clean + Private_Dirty of a process in MB: the pages it does not
// share with the process it was forked from.
double privateMb(const std::string& pid) {
  std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
  double kb = 0;
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Private_Clean:", 0) == 0) kb += std::atof(line.c_str() + 14);
    if (line.rfind("Private_Dirty:", 0) == 0) kb += std::atof(line.c_str() + 14);
  }
  return kb / 1024.0;
}

// Samples the process and its direct children (the audit's workers).
void sampleTree(pid_t pid, Sample& sample) {
  const std::string self = std::to_string(pid);
  sample.parentMb = std::max(sample.parentMb, highWaterMb(self));
  std::ifstream children("/proc/" + self + "/task/" + self + "/children");
  for (std::string child; children >> child;) {
    sample.childMb = std::max(sample.childMb, highWaterMb(child));
    sample.childPrivateMb = std::max(sample.childPrivateMb, privateMb(child));
  }
}

Sample runOnce(const std::vector<std::string>& command, const std::string& input) {
  // Every command is reaped by polling every 0.5 ms, sampled or not, so the
  // wall times are taken the same way.
  Sample sample;
  const double start = kv::bench::nowMs();
  const pid_t pid = kv::bench::spawnQuiet(command, input);
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
    sampleTree(pid, sample);
    const timespec pause{0, 500000};
    nanosleep(&pause, nullptr);
  }
  kv::bench::record(sample, start, status, usage);
  return sample;
}

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::string input;
  // Run before every run of the command, untimed (e.g. removing the register
  // a fresh run is to create).
  std::function<void()> before;
};

// Removes an SQLite file and its write-ahead log.
void removeDatabase(const std::string& path) {
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
}

struct Result {
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  double parentMb = 0;
  double childMb = 0;
  double childPrivateMb = 0;
  int exitCode = 0;  // of every run, or -1 when they differ
};

// Runs every command `runs` times, rotating which goes first, after one
// warm-up each (the page cache then holds every input for all of them).
std::vector<Result> measure(const std::vector<Command>& commands, int runs) {
  const auto run = [](const Command& c) {
    if (c.before) c.before();
    return runOnce(c.argv, c.input);
  };
  for (const Command& c : commands) run(c);
  std::vector<std::vector<Sample>> samples(commands.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % commands.size();
      samples[i].push_back(run(commands[i]));
    }
  }
  std::vector<Result> results;
  for (const auto& list : samples) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> peak;
    Result result;
    result.exitCode = list.front().exitCode;
    for (const Sample& s : list) {
      result.parentMb = std::max(result.parentMb, s.parentMb);
      result.childMb = std::max(result.childMb, s.childMb);
      result.childPrivateMb = std::max(result.childPrivateMb, s.childPrivateMb);
      wall.push_back(s.wallMs);
      cpu.push_back(s.cpuMs);
      peak.push_back(s.peakMb);
      if (s.exitCode != result.exitCode) result.exitCode = -1;
    }
    result.wallMs = median(wall);
    result.cpuMs = median(cpu);
    result.peakMb = *std::max_element(peak.begin(), peak.end());
    results.push_back(result);
  }
  return results;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

// The --memory mode: one run per count, the parent sampled as it runs.
int memoryMain(int argc, char** argv) {
  int first = 2;
  std::string jobs = "4";
  if (argc > 3 && std::string(argv[2]) == "--jobs") {
    jobs = argv[3];
    first = 4;
  }
  if (argc - first < 4) {
    std::fprintf(stderr,
                 "usage: kv_bench_batch --memory [--jobs J] AUDIT LIST SCRATCH N1 N2 ...\n");
    return 2;
  }
  const std::string audit = argv[first];
  const std::string scratch = argv[first + 2];
  std::vector<std::string> paths;
  {
    std::ifstream in(argv[first + 1]);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) paths.push_back(line);
    }
  }
  std::vector<std::size_t> counts;
  for (int i = first + 3; i < argc; ++i) {
    const long n = std::atol(argv[i]);
    if (n < 1 || static_cast<std::size_t>(n) > paths.size()) {
      std::fprintf(stderr, "kv_bench_batch: %s is not a count of at most %zu paths\n", argv[i],
                   paths.size());
      return 2;
    }
    counts.push_back(static_cast<std::size_t>(n));
  }
  std::sort(counts.begin(), counts.end());
  std::printf(
      "The audit parent's peak resident memory (VmHWM, sampled every 0.5 ms), one run per\n"
      "count, %s workers, with --json, --csv, --html and --register. Wall in s, memory in MB.\n\n",
      jobs.c_str());
  std::printf("%9s %9s %9s %9s %5s\n", "N", "wall", "parent", "worker", "exit");
  std::vector<double> peaks;
  for (std::size_t n : counts) {
    const std::string stem = scratch + "/" + std::to_string(n);
    const std::string list = stem + ".list";
    {
      std::ofstream out(list);
      for (std::size_t i = 0; i < n; ++i) out << paths[i] << '\n';
    }
    for (const char* end : {".sqlite", ".sqlite-wal", ".sqlite-shm"}) {
      std::remove((stem + end).c_str());
    }
    const Sample s =
        runOnce({audit, "--no-progress", "--jobs", jobs, "--match", "benchmarkNoSuchField=serial",
                 "--json", stem + ".jsonl", "--csv", stem + ".csv", "--html", stem + ".html",
                 "--register", stem + ".sqlite", "-"},
                list);
    peaks.push_back(s.parentMb);
    std::printf("%9zu %9.1f %9.1f %9.1f %5d\n", n, s.wallMs / 1e3, s.parentMb, s.childMb,
                s.exitCode);
    std::fflush(stdout);
  }
  const double largest = peaks.back();
  bool met = largest <= 64;
  std::printf("\npeak at %zu: %.1f MB (goal <= 64: %s)\n", counts.back(), largest, verdict(met));
  if (counts.size() > 1) {
    const double slope =
        (peaks.back() - peaks.front()) / static_cast<double>(counts.back() - counts.front()) * 1e4;
    met = met && slope < 1;
    std::printf("growth from %zu to %zu: %.2f MB per 10,000 certificates (goal < 1: %s)\n",
                counts.front(), counts.back(), slope, verdict(slope < 1));
  }
  std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
  return 0;
}

// The first `"key":` member's value in a JSON line of our own writing: a
// string's bytes without its quotes, or a number's digits; the span found.
bool memberSpan(const std::string& line, const std::string& key, std::size_t& begin,
                std::size_t& end) {
  const std::string head = "\"" + key + "\":";
  const std::size_t at = line.find(head);
  if (at == std::string::npos) return false;
  begin = at + head.size();
  if (line[begin] == '"') {
    ++begin;
    end = line.find('"', begin);
  } else {
    end = line.find_first_of(",}", begin);
  }
  return end != std::string::npos;
}

bool replaceMember(std::string& line, const std::string& key, const std::string& value) {
  std::size_t begin = 0, end = 0;
  if (!memberSpan(line, key, begin, end)) return false;
  line.replace(begin, end - begin, value);
  return true;
}

// The --merge mode: SHARDS shard files of RECORDS records in all, each
// record the template's with its own path, digest and place, merged with
// --json, --csv and --html; at a quarter of RECORDS, then at all of them.
int mergeMain(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: kv_bench_batch --merge AUDIT TEMPLATE.jsonl SCRATCH SHARDS RECORDS\n");
    return 2;
  }
  const std::string audit = argv[2], scratch = argv[4];
  const long shards = std::atol(argv[5]), records = std::atol(argv[6]);
  std::string record;
  {
    std::ifstream in(argv[3]);
    std::getline(in, record);
  }
  std::size_t begin = 0, end = 0;
  if (shards < 1 || records < 4 * shards || !memberSpan(record, "outcome", begin, end)) {
    std::fprintf(stderr, "kv_bench_batch: no certificate record in %s, or too few records\n",
                 argv[3]);
    return 2;
  }
  const std::string outcome = record.substr(begin, end - begin);
  std::printf(
      "kavelorne-audit merge of %ld shard files, each record %zu bytes of JSON, with --json,\n"
      "--csv and --html; the process's peak resident memory (VmHWM, sampled every 0.5 ms).\n"
      "Goal: linear in time (4x the records at most 4.4x the wall), memory bounded (growing\n"
      "by less than 1 MB per 10,000 records, at most 64 MB).\n\n",
      shards, record.size());
  std::printf("%9s %9s %9s %5s\n", "records", "wall", "peak", "exit");
  std::vector<Sample> samples;
  const std::vector<long> counts = {records / 4, records};
  for (long n : counts) {
    std::vector<std::string> command = {audit,     "merge",
                                        "--match", "benchmarkNoSuchField=serial",
                                        "--json",  scratch + "/merged.jsonl",
                                        "--csv",   scratch + "/merged.csv",
                                        "--html",  scratch + "/merged.html"};
    for (long k = 1; k <= shards; ++k) {
      const std::string name = scratch + "/shard." + std::to_string(k) + ".jsonl";
      std::ofstream out(name);
      long inShard = 0;
      for (long i = k - 1; i < n; i += shards, ++inShard) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064lx", i);
        const std::string path = "/bench/certificates/c" + std::to_string(i) + ".pdf";
        std::string line = record;
        replaceMember(line, "path", path);
        replaceMember(line, "relativePath", "c" + std::to_string(i) + ".pdf");
        replaceMember(line, "fileSha256", digest);
        replaceMember(line, "position", std::to_string(i));
        out << line << '\n';
      }
      out << R"({"format":"kavelorne-audit-record/1","kind":"summary","total":)" << inShard
          << R"(,"counts":{")" << outcome << "\":" << inShard
          << R"(},"inventory":null,"notAcceptable":[],"flags":[],"exitCode":0})" << '\n';
      command.push_back(name);
    }
    const Sample s = runOnce(command, "/dev/null");
    samples.push_back(s);
    std::printf("%9ld %9.1f %9.1f %5d\n", n, s.wallMs / 1e3, s.parentMb, s.exitCode);
    std::fflush(stdout);
  }
  const double growth = samples[1].wallMs / samples[0].wallMs;
  const double slope = (samples[1].parentMb - samples[0].parentMb) /
                       static_cast<double>(counts[1] - counts[0]) * 1e4;
  const bool met = growth <= 4.4 && slope < 1 && samples[1].parentMb <= 64;
  std::printf(
      "\nlinearity: %.2fx the wall for 4x the records (goal <= 4.4: %s)\n"
      "memory: %.1f MB at %ld records, %.2f MB more per 10,000 records (goal < 1: %s)\n"
      "\n%s\n",
      growth, verdict(growth <= 4.4), samples[1].parentMb, counts[1], slope,
      verdict(slope < 1 && samples[1].parentMb <= 64),
      met ? "every goal met" : "some goals MISSED");
  for (const char* file : {"merged.jsonl", "merged.csv", "merged.html"}) {
    std::remove((scratch + "/" + file).c_str());
  }
  for (long k = 1; k <= shards; ++k) {
    std::remove((scratch + "/shard." + std::to_string(k) + ".jsonl").c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--memory") return memoryMain(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--merge") return mergeMain(argc, argv);
  int runs = 3;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first != 4 && argc - first != 6) {
    std::fprintf(stderr,
                 "usage: kv_bench_batch [--runs R] AUDIT VERIFIER PDFTOTEXT LIST [ZIP FOLDER]\n");
    return 2;
  }
  const std::string audit = argv[first];
  const std::string verifier = argv[first + 1];
  const std::string pdftotext = argv[first + 2];
  const std::string list = argv[first + 3];

  std::vector<std::string> paths;
  {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) paths.push_back(line);
    }
  }
  if (paths.size() < 2) {
    std::fprintf(stderr, "kv_bench_batch: the list %s holds fewer than 2 paths\n", list.c_str());
    return 2;
  }
  const std::string half = list + ".half";
  {
    std::ofstream out(half);
    for (std::size_t i = 0; i < paths.size() / 2; ++i) out << paths[i] << '\n';
  }

  const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "%zu certificates; medians of %d runs after a warm-up, commands rotating. Wall and CPU\n"
      "(user + system, all processes) in s; peak = largest resident set of any one process, MB.\n"
      "audit+reg: with --register (a new one each run) and --json; from reg: the same again\n"
      "on a register that already holds every file. Goals: audit wall <= 0.30x the pdftotext\n"
      "loop, audit+reg <= 0.40x, from reg <= 0.05x audit+reg; audit peak <= kavelorne-verify's.\n\n",
      paths.size(), runs);
  std::printf("%4s  %-10s %9s %9s %8s %5s\n", "N", "command", "wall", "cpu", "peak", "exit");

  // The register runs write into the folder of the list.
  const std::string scratch = list.substr(0, list.rfind('/') + 1);
  const std::string freshRegister = scratch + "fresh.sqlite";
  const std::string keptRegister = scratch + "kept.sqlite";
  bool allMet = true;
  for (long n : {1L, processors}) {
    const std::string jobs = std::to_string(n);
    removeDatabase(keptRegister);
    const std::vector<Command> commands = {
        {"audit", {audit, "--jobs", jobs, "-"}, list, {}},
        {"verify", {"xargs", "-P", jobs, "-n", "1", verifier}, list, {}},
        {"pdftotext", {"xargs", "-P", jobs, "-I{}", pdftotext, "-layout", "{}", "-"}, list, {}},
        {"audit+reg",
         {audit, "--jobs", jobs, "--register", freshRegister, "--json", scratch + "fresh.jsonl",
          "-"},
         list,
         [&] { removeDatabase(freshRegister); }},
        // Its warm-up run fills the register; every timed run takes all of it.
        {"from reg",
         {audit, "--jobs", jobs, "--register", keptRegister, "--json", scratch + "kept.jsonl", "-"},
         list,
         {}},
    };
    const std::vector<Result> r = measure(commands, runs);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::printf("%4ld  %-10s %9.2f %9.2f %8.1f %5d\n", n, commands[i].name.c_str(),
                  r[i].wallMs / 1e3, r[i].cpuMs / 1e3, r[i].peakMb, r[i].exitCode);
    }
    const double toPdftotext = r[0].wallMs / r[2].wallMs;
    const double toVerify = r[0].wallMs / r[1].wallMs;
    const double memory = r[0].childMb / r[1].peakMb;
    const double registered = r[3].wallMs / r[2].wallMs;
    const double again = r[4].wallMs / r[3].wallMs;
    allMet = allMet && toPdftotext <= 0.30 && memory <= 1.0 && registered <= 0.40 && again <= 0.05;
    std::printf(
        "      audit / pdftotext loop %.3f (goal <= 0.30: %s), audit / verify loop %.3f\n"
        "      audit+reg / pdftotext loop %.3f (goal <= 0.40: %s), cpu %.3f\n"
        "      from reg / audit+reg %.3f (goal <= 0.05: %s), from reg %.3f s\n"
        "      audit parent %.1f MB; largest worker sampled %.1f MB resident (%.1f MB of it its "
        "own);\n"
        "      worker resident / verify peak %.3f (goal <= 1: %s)\n\n",
        toPdftotext, verdict(toPdftotext <= 0.30), toVerify, registered,
        verdict(registered <= 0.40), r[3].cpuMs / r[2].cpuMs, again, verdict(again <= 0.05),
        r[4].wallMs / 1e3, r[0].parentMb, r[0].childMb, r[0].childPrivateMb, memory,
        verdict(memory <= 1.0));
  }

  const std::string jobs = std::to_string(processors);
  const std::vector<Result> scale = measure({{"half", {audit, "--jobs", jobs, "-"}, half, {}},
                                             {"whole", {audit, "--jobs", jobs, "-"}, list, {}}},
                                            runs);
  const double growth = scale[1].wallMs / scale[0].wallMs;
  allMet = allMet && growth <= 2.2;
  std::printf(
      "linearity, N = %ld: %zu certificates %.2f s, %zu certificates %.2f s: %.2fx (goal <= 2.2: "
      "%s)\n"
      "           audit parent peak %.1f MB and %.1f MB\n",
      processors, paths.size() / 2, scale[0].wallMs / 1e3, paths.size(), scale[1].wallMs / 1e3,
      growth, verdict(growth <= 2.2), scale[0].parentMb, scale[1].parentMb);
  if (argc - first == 6) {
    const std::string zip = argv[first + 4];
    const std::string folder = argv[first + 5];
    const std::vector<Result> archive = measure(
        {{"folder", {audit, "--jobs", jobs, folder}, "/dev/null", {}},
         {"zip", {audit, "--jobs", jobs, zip}, "/dev/null", {}}},
        runs);
    const double toFolder = archive[1].wallMs / archive[0].wallMs;
    allMet = allMet && toFolder <= 1.1;
    std::printf(
        "\narchive, N = %ld: the folder %.2f s (cpu %.2f s), the same certificates in a ZIP "
        "%.2f s (cpu %.2f s): %.3fx (goal <= 1.1: %s)\n"
        "           exit %d and %d; audit parent peak %.1f MB and %.1f MB\n",
        processors, archive[0].wallMs / 1e3, archive[0].cpuMs / 1e3, archive[1].wallMs / 1e3,
        archive[1].cpuMs / 1e3, toFolder, verdict(toFolder <= 1.1), archive[0].exitCode,
        archive[1].exitCode, archive[0].parentMb, archive[1].parentMb);
  }
  std::printf("\n%s\n", allMet ? "every goal met" : "some goals MISSED");
  return 0;
}
