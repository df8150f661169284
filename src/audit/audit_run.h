// One batch, from the command line to the exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/output_stream.h"
#include "run/verify.h"

namespace kv::audit {

struct AuditEnvironment {
  run::PdfOpener openPdf;  // used in the workers
  std::istream& in;        // the list of paths for "-"
  // The register, or JSON Lines for "--json -"; a write that fails there
  // ends the batch with exit 8.
  files::OutputStream& out;
  std::ostream& err;           // "error: " lines and the progress line
  bool errIsTerminal = false;  // progress is drawn only on a terminal
  int processors = 1;          // the --jobs default
  std::string executablePath;  // hashed into the build id; may be empty
  // Files a worker verifies before it is replaced; 0 is the default, 1 forks
  // a worker per file (to show that reusing workers changes no output).
  int filesPerWorker = 0;
};

// The environment variable the mains read filesPerWorker from.
constexpr const char* kWorkerFilesVariable = "KAVELORNE_AUDIT_WORKER_FILES";

// Its value as filesPerWorker: a whole number from 1 to 1000000, or 0 (the
// default) when absent or anything else.
int filesPerWorkerFrom(const char* value);

// Returns the exit status. Every input and output is checked before the
// first file is verified, and every output again when the batch ends; a
// refusal or a failed output is one "error: " line on `err`.
int runAudit(const std::vector<std::string>& args, const AuditEnvironment& env);

}  // namespace kv::audit
