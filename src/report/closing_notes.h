// The fixed statement of what a verification cannot show, printed at the end
// of every full report.
#pragma once

#include "report/report.h"

namespace kv::report {

// Begins with its own empty line; its last line is the last output of a run.
void printClosingNotes(Report& report);

}  // namespace kv::report
