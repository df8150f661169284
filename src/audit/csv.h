// The register as CSV, for a spreadsheet: RFC 4180 (quoted where needed,
// CRLF line ends), a header row, the fixed columns, then one column per signed
// manifest field seen in the batch, sorted by name. The columns are known only
// at the end, so rows are kept until finish().
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audit/record.h"
#include "audit/sink.h"

namespace kv::audit {

// One cell, ready to write between commas. Every value that reaches a CSV
// file goes through here:
//   - ill-formed UTF-8 (a path may hold any byte) becomes U+FFFD, so the file
//     is valid UTF-8 whatever the names on disk;
//   - a cell that begins with '=', '+', '-', '@', TAB or CR gets a leading
//     "'", so a spreadsheet shows it as text and never runs it as a formula
//     (values come from the document);
//   - a cell holding '"', ',', CR or LF is quoted, with '"' doubled.
std::string csvCell(std::string_view value);

// The fixed columns, in order, before the manifest fields.
inline constexpr const char* kCsvFixedColumns[] = {
    "path", "verdict", "exit code", "signer label", "fingerprint", "outcome", "policy", "error"};

class CsvSink : public Sink {
 public:
  // Writes to `out` at finish(); the caller opens and closes the file.
  explicit CsvSink(std::ostream& out) : out_(out) {}

  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

  // Once a write to the stream has failed.
  std::optional<std::string> failure() const override;

 private:
  struct Row {
    std::vector<std::string> fixed;
    std::map<std::string, std::string> fields;
  };
  std::ostream& out_;
  std::vector<Row> rows_;
  std::set<std::string> fieldNames_;
};

}  // namespace kv::audit
