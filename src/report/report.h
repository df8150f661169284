// The report's text conventions and its five-line header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::report {

// The report being written: whole lines, each ended by one line feed. The run
// writes `text` to standard output in one piece once the report is complete.
struct Report {
  std::string text;

  void line(std::string_view content) {
    text.append(content);
    text.push_back('\n');
  }
  void empty() { text.push_back('\n'); }
};

// A value that comes from the document or the command line, made safe to put
// on a terminal: each C0 control other than TAB and LF, DEL, each C1 control
// (U+0080..U+009F) and each byte that is not part of well-formed UTF-8 is
// written as "\x" and two uppercase hex digits. Everything else, line feeds
// and tabs included, is unchanged, so a genuine certificate prints exactly as
// issued while an escape sequence in a forged one cannot rewrite the screen.
std::string shown(std::string_view value);

// The last path component of `path`, as the run prints it on the File line.
std::string fileNameOf(std::string_view path);

// The five header lines every report begins with. `fileName` and
// `sealSourceText` are inserted as given (callers pass shown() text where the
// value comes from outside).
void printReportHeader(Report& report, std::string_view fileName, std::int64_t pageCount,
                       std::string_view sealSourceText);

}  // namespace kv::report
