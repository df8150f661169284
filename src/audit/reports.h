// --reports DIR: each certificate's text report, byte for byte what
// kavelorne-verify prints on standard output for it, as
// DIR/<relative path>.txt.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit/sink.h"
#include "platform/output_folder.h"

namespace kv::audit {

// The components of the file written below DIR for `relativePath`: empty
// and "." components dropped, ".." written as "__", ".txt" appended, so the
// file stays inside DIR whatever the path holds (an absolute path from a
// list included). Never empty.
std::vector<std::string> reportPathFor(const std::string& relativePath);

class ReportsSink final : public Sink {
 public:
  // Creates DIR when missing (its parent must exist); absent with `error`
  // set when it cannot be created or opened.
  static std::unique_ptr<ReportsSink> open(const std::string& dir, std::string& error);

  // Writes nothing for a worker error, which has no report. Folders below
  // DIR are created as needed and never followed through a symbolic link;
  // a name already written in this batch gets ".2", ".3", ... before ".txt".
  // Each report is a new file renamed into place: whatever had its name
  // before (an earlier run's report, a hard link, a FIFO) is replaced, never
  // written through.
  void record(const CertificateRecord& record) override;
  std::optional<std::string> failure() const override { return failure_; }

 private:
  ReportsSink(std::unique_ptr<files::OutputFolder> folder, std::string dir)
      : folder_(std::move(folder)), dir_(std::move(dir)) {}
  std::unique_ptr<files::OutputFolder> folder_;
  std::string dir_;
  std::set<std::vector<std::string>> written_;
  std::optional<std::string> failure_;
};

}  // namespace kv::audit
