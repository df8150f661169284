// The ink check's cost per human page and the margins its thresholds keep,
// over the genuine corpus the tests use (our certificates in four fonts,
// with and without a ruled table, each re-saved by qpdf and re-drawn by
// pdftocairo, and the first turned by each page rotation) and over every
// forgery of the test forger.
// Usage: kv_bench_ink <scratch directory> [PDF ...]
//        kv_bench_ink --rows <scratch directory> <pdftoppm> [<slow PDF> [runs]]
//        kv_bench_ink --dense <scratch directory>   (writes the dense certificate)
//        kv_bench_ink --repeat <PDF> <rounds> [ocr [threads]]   (for a profiler)
// Any PDF named after the directory is measured as well, as a genuine one
// (its first two pages, or its only one).
//
// For each file: the text pass (opening and reading every page, as the
// verifier does), the ink check per human page (best of ten), the findings,
// and what the checks measured: the lowest share of changed pixels of any
// glyph found visible, and the highest share of other ink in any glyph box;
// and for the rules on a glyph's own ink, the narrowest em against its
// widest, the least share of a glyph's body its clip lets through, the most
// two declared letters share of their united boxes, and how many outlines
// are declared as two different characters (the thresholds loosened so
// that every glyph is measured).
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ink/checks.h"
#include "ink/ink_check.h"
#include "platform/pdf_open.h"
#include "platform/render.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/run_binary.h"
#include "spawn.h"

using namespace kv::testing;
using kv::bench::median;

namespace {

constexpr int kHumanPages = 2;
constexpr int kRounds = 10;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Timing {
  double textMs = 0;         // the text pass over the whole file
  double inkMsPerPage = 0;   // the ink check per human page
};

Timing report(const std::string& path) {
  double text = 1e300;
  double ink = 1e300;
  std::size_t findings = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    // Pages are read when asked, so the text pass reads every one of them.
    const auto source = kv::pdf::openPdf(path);
    for (std::int64_t page = 0; source && page < source->pageCount(); ++page) {
      (void)source->pageText(page);
    }
    text = std::min(text, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    findings = kv::ink::checkInk(path, kHumanPages, {}).findings.size();
    ink = std::min(ink, millisecondsSince(start));
  }
  // OCR reads each page once and looks again at what disagrees; a few rounds
  // are enough to see its cost, which is far above the noise.
  double ocr = 1e300;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    kv::ink::checkInk(path, kHumanPages, kv::ink::InkOptions{true, std::nullopt, ""});
    ocr = std::min(ocr, millisecondsSince(start));
  }
  kv::ink::Thresholds loose = kv::ink::defaultThresholds();
  loose.visibleShare = 0;
  loose.foreignShare = 1;
  loose.squeezeRatio = 0;
  loose.bodyShown = 0;
  loose.overlapShare = 1;
  double lowestVisible = 1;
  double highestForeign = 0;
  kv::ink::PageMeasures own;  // the rules on a glyph's own ink
  kv::ink::OutlineUses outlines;
  const auto doc = kv::render::openForRendering(path);
  for (int index = 0; doc && index < std::min(kHumanPages, doc->pageCount()); ++index) {
    const auto page = doc->inspect(index, 150);
    if (!page) continue;
    const kv::ink::PageCheck checked = kv::ink::checkPage(*page, index + 1, loose, outlines);
    lowestVisible = std::min(lowestVisible, checked.measures.lowestVisibleShare);
    highestForeign = std::max(highestForeign, checked.measures.highestForeignShare);
    own.lowestEmRatio = std::min(own.lowestEmRatio, checked.measures.lowestEmRatio);
    own.lowestBodyShown = std::min(own.lowestBodyShown, checked.measures.lowestBodyShown);
    own.highestOverlap = std::max(own.highestOverlap, checked.measures.highestOverlap);
    own.outlinesDeclaredTwice += checked.measures.outlinesDeclaredTwice;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  std::printf(
      "%-34s text %5.1f ms  ink %5.1f ms/page (budget %5.1f)  with OCR %6.1f ms/page  findings %zu"
      "  visible >= %.4f  foreign <= %.4f  em ratio >= %.3f  body shown >= %.3f"
      "  letters overlap <= %.3f  outlines declared twice %d\n",
      name.c_str(), text, ink / kHumanPages, 2 * text + 30, ocr / kHumanPages, findings,
      lowestVisible, highestForeign, own.lowestEmRatio, own.lowestBodyShown, own.highestOverlap,
      own.outlinesDeclaredTwice);
  return {text, ink / kHumanPages};
}

// Pages far denser than a certificate's, 60 lines of ten words each, both
// human pages alike; the path written.
std::string writeDensePdf(const std::string& dir) {
  static const char* const kWords[] = {
      "erase",    "drive",  "serial", "sector", "verified", "Samsung", "passes", "2026-11-02",
      "operator", "method", "NIST",   "purge",  "block",    "count",   "result", "model"};
  CertificateBuilder builder;
  PageDescription dense;
  for (int line = 0; line < 60; ++line) {
    std::string text;
    for (int word = 0; word < 10; ++word) {
      if (word > 0) text += ' ';
      text += kWords[(line * 7 + word * 3) % 16];
    }
    dense.lines.push_back(text);
  }
  for (PageDescription& page : builder.humanPages) page = dense;
  const std::string path = dir + "/genuine-dense.pdf";
  writeFile(path, writePdf(builder.seal().pdf));
  return path;
}

// This process's CPU time so far, every thread's, user and system.
double cpuMsNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timed {
  double wallMs = 0;
  double cpuMs = 0;
};

template <typename F>
Timed timed(F&& f) {
  const double cpu = cpuMsNow();
  const double wall = kv::bench::nowMs();
  f();
  return {kv::bench::nowMs() - wall, cpuMsNow() - cpu};
}

// The text pass: opening the file and reading every page, as the verifier
// does (pages are read when asked).
void textPass(const std::string& path) {
  const auto source = kv::pdf::openPdf(path);
  for (std::int64_t page = 0; source && page < source->pageCount(); ++page) {
    (void)source->pageText(page);
  }
}

// A whole command's wall time, spawned with its output discarded.
double commandMs(const std::vector<std::string>& command) {
  const double start = kv::bench::nowMs();
  const pid_t pid = kv::bench::spawnQuiet(command, "/dev/null");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      std::exit(1);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  return kv::bench::nowMs() - start;
}

std::vector<double> walls(const std::vector<Timed>& samples) {
  std::vector<double> out;
  for (const Timed& t : samples) out.push_back(t.wallMs);
  return out;
}
std::vector<double> cpus(const std::vector<Timed>& samples) {
  std::vector<double> out;
  for (const Timed& t : samples) out.push_back(t.cpuMs);
  return out;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The ink rows of the performance table, each against its goal: medians of
// runs that alternate with what the goal is measured against.
//   dense page, drawing checks: per page, against 2x the text pass + 30 ms
//   the slow real file (two pages), drawing checks: against 2x pdftoppm -r 150
//   dense page, with OCR: per page, against 1.5 s wall
// The check runs with `threads` threads (the number of processors, as a
// batch of one file on an idle machine does); with OCR its CPU time per page
// is shown beside the single-threaded run's, which it must not exceed by
// much.
int rows(const std::string& dir, const std::string& pdftoppm, const std::string& slow, int runs,
         int threads) {
  kv::ink::prepareOcr(threads);
  const std::string dense = writeDensePdf(dir);
  kv::ink::InkOptions drawing;
  drawing.threads = threads;
  for (int i = 0; i < 2; ++i) {  // warm-up: fonts, caches, the allocator
    textPass(dense);
    kv::ink::checkInk(dense, kHumanPages, drawing);
  }
  std::vector<Timed> text, ink;
  for (int i = 0; i < runs; ++i) {
    const auto one = [&] { text.push_back(timed([&] { textPass(dense); })); };
    const auto two = [&] {
      ink.push_back(timed([&] { kv::ink::checkInk(dense, kHumanPages, drawing); }));
    };
    if (i % 2 == 0) {
      one();
      two();
    } else {
      two();
      one();
    }
  }
  const double textMs = median(walls(text));
  const double inkMs = median(walls(ink)) / kHumanPages;
  const double budget = 2 * textMs + 30;
  std::printf(
      "--ink, dense page of 600 words   %7.1f ms/page (CPU %7.1f)  text pass %5.1f ms  goal <= "
      "%6.1f ms  %s  (%d threads)\n",
      inkMs, median(cpus(ink)) / kHumanPages, textMs, budget, verdict(inkMs <= budget),
      threads);
  std::fflush(stdout);

  if (!slow.empty()) {
    const std::vector<std::string> render = {pdftoppm, "-r",  "150", "-f", "1", "-l",
                                             "2",      slow, dir + "/pdftoppm"};
    const int slowRuns = std::max(3, runs / 4);
    std::vector<double> drawn;
    std::vector<Timed> checked;
    for (int i = 0; i < slowRuns; ++i) {
      const auto one = [&] { drawn.push_back(commandMs(render)); };
      const auto two = [&] {
        checked.push_back(timed([&] { kv::ink::checkInk(slow, 2, drawing); }));
      };
      if (i % 2 == 0) {
        one();
        two();
      } else {
        two();
        one();
      }
    }
    const double drawnMs = median(drawn);
    const double checkedMs = median(walls(checked));
    std::printf(
        "--ink, %s (2 pages)  %7.0f ms (CPU %7.0f)  pdftoppm -r 150 %6.0f ms  goal <= %6.0f ms  "
        "%s\n",
        slow.substr(slow.rfind('/') + 1).c_str(), checkedMs, median(cpus(checked)), drawnMs,
        2 * drawnMs, verdict(checkedMs <= 2 * drawnMs));
    std::fflush(stdout);
  }

  kv::ink::InkOptions ocr;
  ocr.ocr = true;
  kv::ink::InkOptions ocrAlone = ocr;
  ocr.threads = threads;
  kv::ink::checkInk(dense, kHumanPages, ocr);  // warm-up: every thread's engine started
  const int ocrRuns = std::max(3, runs / 4);
  std::vector<Timed> many, one;
  for (int i = 0; i < ocrRuns; ++i) {
    const auto a = [&] { many.push_back(timed([&] { kv::ink::checkInk(dense, kHumanPages, ocr); })); };
    const auto b = [&] {
      one.push_back(timed([&] { kv::ink::checkInk(dense, kHumanPages, ocrAlone); }));
    };
    if (i % 2 == 0) {
      a();
      b();
    } else {
      b();
      a();
    }
  }
  const double ocrMs = median(walls(many)) / kHumanPages;
  std::printf(
      "--ink=ocr, dense page, %2d threads %7.0f ms/page (CPU %7.0f)  1 thread %6.0f ms/page (CPU "
      "%6.0f)  goal <= 1500 ms  %s\n",
      threads, ocrMs, median(cpus(many)) / kHumanPages, median(walls(one)) / kHumanPages,
      median(cpus(one)) / kHumanPages, verdict(ocrMs <= 1500));
  return 0;
}

// Runs the check on one file `rounds` times, for a profiler.
int repeat(const std::string& path, int rounds, bool ocr, int threads) {
  if (ocr) kv::ink::prepareOcr();
  kv::ink::InkOptions options;
  options.ocr = ocr;
  options.threads = threads;
  std::size_t findings = 0;
  for (int i = 0; i < rounds; ++i) {
    const Timed t = timed([&] { findings = kv::ink::checkInk(path, kHumanPages, options).findings.size(); });
    std::printf("%8.1f ms (CPU %8.1f)  findings %zu\n", t.wallMs, t.cpuMs, findings);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--rows" && argc >= 4) {
    const std::string slow = argc > 4 ? argv[4] : "";
    const int runs = argc > 5 ? std::max(3, std::atoi(argv[5])) : 11;
    const int threads = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return rows(argv[2], argv[3], slow, runs, threads);
  }
  if (mode == "--dense" && argc >= 3) {
    std::printf("%s\n", writeDensePdf(argv[2]).c_str());
    return 0;
  }
  if (mode == "--repeat" && argc >= 4) {
    return repeat(argv[2], std::max(1, std::atoi(argv[3])), argc > 4 && std::string(argv[4]) == "ocr",
                  argc > 5 ? std::max(1, std::atoi(argv[5])) : 1);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: kv_bench_ink <scratch directory> [PDF ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // As a batch does: the OCR engine started once, before any page is read.
  kv::ink::prepareOcr();
  struct Producer {
    const char* name;
    FontKind font;
    bool table;
  };
  const Producer producers[] = {
      {"type0", FontKind::kType0, false},
      {"helvetica", FontKind::kHelvetica, false},
      {"courier", FontKind::kCourier, false},
      {"embedded-truetype", FontKind::kEmbeddedTrueType, false},
      {"table", FontKind::kType0, true},
      {"table-helvetica", FontKind::kHelvetica, true},
      {"table-embedded-truetype", FontKind::kEmbeddedTrueType, true},
  };
  std::printf("genuine\n");
  for (const Producer& p : producers) {
    CertificateBuilder builder;
    for (PageDescription& page : builder.humanPages) page.ruledTable = p.table;
    SealedCertificate sealed = builder.seal();
    sealed.pdf.font = p.font;
    const std::string path = dir + "/genuine-" + p.name + ".pdf";
    writeFile(path, writePdf(sealed.pdf));
    const std::string stem = path.substr(0, path.size() - 4);
    const std::string qpdf =
        "qpdf --object-streams=generate '" + path + "' '" + stem + "-qpdf.pdf'";
    const std::string cairo = "pdftocairo -pdf '" + path + "' '" + stem + "-cairo.pdf' 2>/dev/null";
    if (std::system(qpdf.c_str()) != 0 || std::system(cairo.c_str()) != 0) return 1;
    for (const std::string& file : {path, stem + "-qpdf.pdf", stem + "-cairo.pdf"}) report(file);
  }
  // The first certificate with its pages turned by their own rotation: OCR
  // reads each on a copy of its drawing turned upright.
  for (const char* degrees : {"90", "180", "270"}) {
    const std::string path = dir + "/genuine-type0-rotate" + degrees + ".pdf";
    const std::string qpdf = std::string("qpdf --rotate=+") + degrees + " '" + dir +
                             "/genuine-type0.pdf' '" + path + "'";
    if (std::system(qpdf.c_str()) != 0) return 1;
    report(path);
  }
  // Pages far denser than a certificate's: the case where OCR's cost per
  // page is highest.
  {
    const Timing timing = report(writeDensePdf(dir));
    const double budget = 2 * timing.textMs + 30;
    std::printf("  dense page of 600 words: ink %.1f ms/page, goal <= 2 x text pass + 30 ms = %.1f: %s\n",
                timing.inkMsPerPage, budget, timing.inkMsPerPage <= budget ? "ok" : "MISSED");
  }
  // Decomposed names, marks, zero-width characters, a soft hyphen and
  // spaces drawn as missing-glyph boxes, in an embedded composite font (the
  // page without marks is drawn as well), beside the plain certificate in
  // that font.
  {
    CertificateBuilder builder;
    for (const char* line :
         {"Operator: Rene\u0301 Lefe\u0300vre", "Symbols: x\u0302 q\u0303",
          "Batch: S6PUNX0T\u200B123456A", "Joined: a\u200Db", "Method: crypto\u00ADgraphic erasure",
          "Sectors: 4096\u00A0random", "Total: 1000204886016\u3000bytes"}) {
      builder.humanPages[0].lines.push_back(line);
    }
    SealedCertificate plain = CertificateBuilder{}.seal();
    plain.pdf.font = FontKind::kEmbeddedType0;
    writeFile(dir + "/genuine-embedded-type0.pdf", writePdf(plain.pdf));
    report(dir + "/genuine-embedded-type0.pdf");
    SealedCertificate sealed = builder.seal();
    sealed.pdf.font = FontKind::kEmbeddedType0;
    sealed.pdf.overPrevious = {0x0300, 0x0301, 0x0302, 0x0303};
    sealed.pdf.zeroAdvance = {0x200B, 0x200D};
    const std::string path = dir + "/genuine-characters.pdf";
    writeFile(path, writePdf(sealed.pdf));
    report(path);
  }
  for (int i = 2; i < argc; ++i) report(argv[i]);
  std::printf("forged\n");
  for (const ForgeryCase& c : allForgeries()) {
    SealedCertificate sealed = CertificateBuilder{}.seal();
    forge(sealed, c.forgery);
    const std::string path = dir + "/forged-" + c.name + ".pdf";
    writeFile(path, writePdf(sealed.pdf));
    report(path);
  }
  return 0;
}
