#include "audit/csv.h"

#include "audit/record_json.h"
#include "platform/unicode.h"

namespace kv::audit {

std::string csvCell(std::string_view value) {
  std::string text = unicode::toUtf8(unicode::toScalars(value));
  if (!text.empty()) {
    switch (text.front()) {
      case '=':
      case '+':
      case '-':
      case '@':
      case '\t':
      case '\r':
        text.insert(text.begin(), '\'');
        break;
      default:
        break;
    }
  }
  if (text.find_first_of("\",\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

std::string policyCell(const std::optional<PolicyOutcome>& policy) {
  if (!policy) return "";
  if (policy->met) return "met";
  std::string cell = "not met:";
  for (const RuleNotMet& rule : policy->notMet) {
    cell += (&rule == &policy->notMet.front() ? " line " : ", line ") + std::to_string(rule.line);
  }
  return cell;
}

void writeLine(std::ostream& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out << ',';
    out << csvCell(cells[i]);
  }
  out << "\r\n";
}

}  // namespace

void CsvSink::record(const CertificateRecord& record) {
  Row row;
  row.fixed = {
      record.input.path,
      record.verdictCode.value_or(""),
      record.exitCode ? std::to_string(*record.exitCode) : "",
      record.trust == Trust::kTrusted ? record.trustLabel : "",
      record.fingerprint.value_or(""),
      std::string(outcomeName(record.outcome)),
      policyCell(record.policy),
      record.workerError ? *record.workerError : record.fatalMessage.value_or(""),
  };
  // Only a signature that verified makes the values the issuer's, and an
  // ALTERED certificate (its pages or the signed record changed after
  // signing) is no record of the drive even when the signed values are
  // intact: a spreadsheet row shows no value that a reader could take for it.
  if (record.signatureVerified && record.outcome != Outcome::kAltered) {
    for (const auto& [name, value] : record.manifest) {
      row.fields.emplace(name, value);
      fieldNames_.insert(name);
    }
  }
  rows_.push_back(std::move(row));
}

void CsvSink::finish(const Summary&) {
  std::vector<std::string> header(std::begin(kCsvFixedColumns), std::end(kCsvFixedColumns));
  header.insert(header.end(), fieldNames_.begin(), fieldNames_.end());
  writeLine(out_, header);
  for (const Row& row : rows_) {
    std::vector<std::string> cells = row.fixed;
    for (const std::string& name : fieldNames_) {
      const auto found = row.fields.find(name);
      cells.push_back(found != row.fields.end() ? found->second : "");
    }
    writeLine(out_, cells);
  }
  out_.flush();
}

std::optional<std::string> CsvSink::failure() const {
  if (out_) return std::nullopt;
  return std::string("cannot write the CSV file");
}

}  // namespace kv::audit
