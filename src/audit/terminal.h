// The register on standard output, one line per certificate and then the
// summary, and the progress line on standard error. Every value from a
// document or a file name goes through outcome::shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "audit/sink.h"

namespace kv::audit {

// "PASSED              examples/genuine.pdf  signer Site A", then the
// summary block.
class TerminalSink final : public Sink {
 public:
  explicit TerminalSink(std::ostream& out) : out_(out) {}
  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

 private:
  std::ostream& out_;
};

// The one line of a record, without its line feed.
std::string terminalLine(const CertificateRecord& record);

// "done/total, rate, time left, counts by outcome", redrawn in place with a
// carriage return. clear() wipes it before another line is written to the
// same terminal; draw() puts it back.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::int64_t total);
  void counted(Outcome outcome);
  void clear();
  void draw();

 private:
  std::ostream& err_;
  std::int64_t total_ = 0, done_ = 0;
  std::map<Outcome, std::int64_t> counts_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

}  // namespace kv::audit
