/*
 * Writes each finished record's text report to its own file below one folder. The record's
 * relative path is turned into cleaned components, made unique within the batch, and handed to the
 * output folder; the first failed write is kept while later reports are still tried.
 */
#include "audit/reports.h"

#include "outcome/shown.h"

namespace kv::audit {

std::vector<std::string> reportPathFor(const std::string& relativePath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` gives an empty path one pass, which adds nothing and so ends as "_.txt". "../a//b.pdf"
  // becomes "__", "a", "b.pdf.txt".
  while (start <= relativePath.size()) {
    std::size_t end = relativePath.find('/', start);
    if (end == std::string::npos) end = relativePath.size();
    std::string part = relativePath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    parts.push_back(part == ".." ? "__" : part);
  }
  if (parts.empty()) parts.push_back("_");
  parts.back() += ".txt";
  return parts;
}

std::unique_ptr<ReportsSink> ReportsSink::open(const std::string& dir, std::string& error) {
  auto folder = files::OutputFolder::open(dir);
  if (auto* reason = std::get_if<std::string>(&folder)) {
    error = "cannot write the reports in '" + outcome::shown(dir) + "': " + *reason + ".";
    return nullptr;
  }
  return std::unique_ptr<ReportsSink>(
      new ReportsSink(std::move(std::get<std::unique_ptr<files::OutputFolder>>(folder)), dir));
}

void ReportsSink::record(const CertificateRecord& record) {
  if (record.workerError || !record.exitCode) return;
  std::vector<std::string> parts = reportPathFor(record.input.relativePath);
  if (written_.count(parts) != 0) {
    // Drops the four characters of ".txt" to put the number before it: a second "a.pdf.txt"
    // becomes "a.pdf.2.txt". Paths such as "a/b" and "a//b" meet here.
    const std::string last = parts.back().substr(0, parts.back().size() - 4);
    for (int n = 2;; ++n) {
      parts.back() = last + "." + std::to_string(n) + ".txt";
      if (written_.count(parts) == 0) break;
    }
  }
  written_.insert(parts);
  std::optional<std::string> reason = folder_->write(parts, record.reportText);
  if (reason && !failure_) {
    failure_ = "cannot write the report of '" + outcome::shown(record.input.path) + "' in '" +
               outcome::shown(dir_) + "': " + *reason + ".";
  }
}

}  // namespace kv::audit
