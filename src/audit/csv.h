// The register as CSV, for a spreadsheet: RFC 4180 (quoted where needed,
// CRLF line ends), a header row, the fixed columns, then one column per signed
// manifest field seen in the batch, sorted by name. Rows are written as they
// arrive, so a batch that is interrupted leaves every row finished so far;
// when a later row brings a field the header lacks, the file is written
// again from the start (rows are parked in a spool, not in memory), so the
// finished file has every field's column.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audit/record.h"
#include "audit/sink.h"
#include "audit/spool.h"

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
inline constexpr const char* kCsvFixedColumns[] = {"path",         "verdict",     "exit code",
                                                   "signer label", "fingerprint", "outcome",
                                                   "policy",       "error",       "trust reason"};

class CsvSink : public Sink {
 public:
  // Writes to `out`, which the caller opens and closes. A stream that cannot
  // seek (a pipe) is written at finish() alone.
  explicit CsvSink(std::ostream& out);
  ~CsvSink() override;

  void begin(const BatchInfo& batch) override;
  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

  // Once a write to the stream (or to the spool) has failed.
  std::optional<std::string> failure() const override;

  // The file is written again at once this many times at most; after that,
  // new columns wait for finish(), so that rows that each bring a new field
  // cost a rewrite each only a few times.
  static constexpr int kEarlyRewrites = 4;

 private:
  void writeFromStart();
  void writeRow(const std::vector<std::string>& fixed,
                const std::vector<std::pair<std::string, std::string>>& fields);

  std::ostream& out_;
  std::unique_ptr<Spool> spool_;
  std::int64_t spoolEnd_ = 0;
  bool seekable_ = false;
  bool headerWritten_ = false;
  int rewrites_ = 0;
  std::set<std::string> fieldNames_;  // every field seen
  std::set<std::string> columns_;     // the field columns of the header on the file now
  std::optional<std::string> failure_;
};

}  // namespace kv::audit
