// The report's text conventions and its five-line header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "outcome/shown.h"

namespace kv::report {

// The report being written: whole lines, each ended by one line feed. The run
// writes `text` to standard output in one piece once the report is complete.
struct Report {
  std::string text;

  void line(std::string_view content) {
    text.append(content);
    text.push_back('\n');
  }
  void blankLine() { text.push_back('\n'); }
};

// Outside text on the terminal, as every block of the report prints it.
using outcome::fileNameOf;
using outcome::shown;

// The five header lines every report begins with. `fileName` and
// `sealSourceText` are inserted as given (callers pass shown() text where the
// value comes from outside).
void printReportHeader(Report& report, std::string_view fileName, std::int64_t pageCount,
                       std::string_view sealSourceText);

}  // namespace kv::report
