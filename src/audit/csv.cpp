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

// A parked row: its fixed cells, then its fields as name and value, each
// text as a 32-bit length and its bytes.
void putText(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(text);
}

std::optional<std::string> takeText(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  if (in.size() < n) return std::nullopt;
  std::string text(in.substr(0, n));
  in.remove_prefix(n);
  return text;
}

}  // namespace

CsvSink::CsvSink(std::ostream& out) : out_(out), spool_(Spool::create()) {
  if (!spool_) failure_ = "cannot write the CSV file: no temporary file could be made";
}

CsvSink::~CsvSink() = default;

void CsvSink::begin(const BatchInfo&) { seekable_ = out_.tellp() != std::streampos(-1); }

void CsvSink::writeRow(const std::vector<std::string>& fixed,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> cells = fixed;
  for (const std::string& name : columns_) {
    std::string value;
    for (const auto& [n, v] : fields) {
      if (n == name) {
        value = v;
        break;
      }
    }
    cells.push_back(std::move(value));
  }
  writeLine(out_, cells);
}

void CsvSink::writeFromStart() {
  columns_ = fieldNames_;
  if (headerWritten_) out_.seekp(0);
  headerWritten_ = true;
  std::vector<std::string> header(std::begin(kCsvFixedColumns), std::end(kCsvFixedColumns));
  header.insert(header.end(), columns_.begin(), columns_.end());
  writeLine(out_, header);
  for (std::int64_t at = 0; spool_ && at < spoolEnd_;) {
    std::optional<std::string> size = spool_->read(at, 4);
    std::string_view sizeView = size ? std::string_view(*size) : std::string_view();
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < sizeView.size(); ++i) {
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(sizeView[i])) << (8 * i);
    }
    std::optional<std::string> bytes = size ? spool_->read(at + 4, n) : std::nullopt;
    if (!bytes) {
      failure_ = "cannot write the CSV file: its spool could not be read back";
      return;
    }
    at += 4 + static_cast<std::int64_t>(n);
    std::string_view in(*bytes);
    std::vector<std::string> fixed;
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 0; i < std::size(kCsvFixedColumns); ++i) fixed.push_back(*takeText(in));
    while (!in.empty()) {
      std::optional<std::string> name = takeText(in);
      std::optional<std::string> value = takeText(in);
      if (!name || !value) break;
      fields.emplace_back(std::move(*name), std::move(*value));
    }
    writeRow(fixed, fields);
  }
}

void CsvSink::record(const CertificateRecord& record) {
  if (failure_) return;
  std::vector<std::string> fixed = {
      record.input.path,
      record.verdictCode.value_or(""),
      record.exitCode ? std::to_string(*record.exitCode) : "",
      record.trust == Trust::kTrusted ? record.trustLabel : "",
      record.fingerprint.value_or(""),
      std::string(outcomeName(record.outcome)),
      policyCell(record.policy),
      record.workerError ? *record.workerError : record.fatalMessage.value_or(""),
      record.trustReason,
  };
  // Only a signature that verified makes the values the issuer's, and an
  // ALTERED certificate (its pages or the signed record changed after
  // signing) is no record of the drive even when the signed values are
  // intact: a spreadsheet row shows no value that a reader could take for it.
  std::vector<std::pair<std::string, std::string>> fields;
  if (record.signatureVerified && record.outcome != Outcome::kAltered) {
    for (const auto& [name, value] : record.manifest) {
      // The first of a repeated name, as a map of them would keep.
      bool seen = false;
      for (const auto& field : fields) seen = seen || field.first == name;
      if (seen) continue;
      fields.emplace_back(name, value);
      fieldNames_.insert(name);
    }
  }
  std::string parked;
  for (const std::string& cell : fixed) putText(parked, cell);
  for (const auto& [name, value] : fields) {
    putText(parked, name);
    putText(parked, value);
  }
  std::string sized;
  putText(sized, parked);
  if (!spool_->append(sized)) {
    failure_ = "cannot write the CSV file: its spool could not be written";
    return;
  }
  spoolEnd_ += static_cast<std::int64_t>(sized.size());
  if (!seekable_) return;
  if (!headerWritten_ || (fieldNames_ != columns_ && rewrites_ < kEarlyRewrites)) {
    // The header changes: every row so far again, this one included. (The
    // first header costs nothing: there is no row before it.)
    if (headerWritten_) ++rewrites_;
    writeFromStart();
  } else {
    writeRow(fixed, fields);
  }
  out_.flush();
}

void CsvSink::finish(const Summary&) {
  if (failure_) return;
  if (!headerWritten_ || fieldNames_ != columns_) writeFromStart();
  out_.flush();
}

std::optional<std::string> CsvSink::failure() const {
  if (failure_) return failure_;
  if (out_) return std::nullopt;
  return std::string("cannot write the CSV file");
}

}  // namespace kv::audit
