// Findings recorded by the checks, the verdict chosen from them, and the
// blocks that print both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/report.h"
#include "run/exit_code.h"

namespace kv::report {

// The run's two ordered lists. Checks only append; the report prints them in
// the order they were recorded. Entries carry no trailing newline and are
// already made safe for the terminal by the check that wrote them.
struct Findings {
  std::vector<std::string> failures;  // each makes the document ALTERED
  std::vector<std::string> warnings;  // reported, never change the verdict
};

struct VerdictInputs {
  bool expectedFingerprintSupplied = false;
  bool signerMismatch = false;
  bool hasAnnotatedPages = false;  // the annotation check found at least one page
  bool pageTextMismatch = false;   // the page text check ended in a mismatch
  // The notes other checks contribute to an ALTERED verdict; each is printed
  // only under its own condition, and begins with its own empty line.
  std::function<void(Report&)> annotationNote;
  std::function<void(Report&)> pageTextNote;
};

// The closing judgement: the first row of the verdict table whose condition
// holds.
enum class VerdictKind {
  kAltered,
  kSignerMismatch,
  kUnalteredSignerMatches,
  kUnalteredSignerNotEstablished,
};
VerdictKind selectVerdict(const Findings& findings, const VerdictInputs& inputs);
run::ExitCode exitCodeOf(VerdictKind verdict);

// Warnings section then failures section, each only when not empty, each
// ending with its own empty line.
void printFindingSections(Report& report, const Findings& findings);

// The verdict block with its notes, then the closing notes. Returns the exit
// code the run ends with.
run::ExitCode printVerdict(Report& report, const Findings& findings, const VerdictInputs& inputs);

}  // namespace kv::report
