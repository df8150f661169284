/*
 * Appends the title, a 74-character rule and three labelled values to the report, padding each
 * label to 16 characters so the values line up.
 */
#include "report/report.h"

namespace kv::report {

void printReportHeader(Report& report, std::string_view fileName, std::int64_t pageCount,
                       std::string_view sealSourceText) {
  report.line("Kavelorne Certificate Verifier");
  report.line(std::string(74, '='));
  report.line(std::string("File            : ").append(fileName));
  report.line("Pages           : " + std::to_string(pageCount));
  report.line(std::string("Seal read from  : ").append(sealSourceText));
}

}  // namespace kv::report
