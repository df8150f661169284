// One batch, from the command line to the exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "run/verify.h"

namespace kv::audit {

struct AuditEnvironment {
  run::PdfOpener openPdf;      // used in the workers
  std::istream& in;            // the list of paths for "-"
  std::ostream& out;           // the register, or JSON Lines for "--json -"
  std::ostream& err;           // "error: " lines and the progress line
  bool errIsTerminal = false;  // progress is drawn only on a terminal
  int processors = 1;          // the --jobs default
  std::string executablePath;  // hashed into the build id; may be empty
};

// Returns the exit status. Every input and output is checked before the
// first file is verified; a refusal is one "error: " line on `err`.
int runAudit(const std::vector<std::string>& args, const AuditEnvironment& env);

}  // namespace kv::audit
