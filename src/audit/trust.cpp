#include "audit/trust.h"

#include "audit/text_lines.h"
#include "crypto/digest.h"
#include "platform/unicode.h"

namespace kv::audit {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t scalarCount(std::string_view text) { return unicode::toScalars(text).size(); }

// A token belongs to the fingerprint when the comparison form keeps all of it.
bool isFingerprintToken(std::string_view token) {
  return crypto::normalizeFingerprint(token) == unicode::toUpperFull(token);
}

}  // namespace

bool isFingerprint(std::string_view text) {
  std::size_t digits = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isBlank(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    if (!token.empty()) {
      if (!isFingerprintToken(token)) return false;
      digits += scalarCount(token);
    }
    at = end;
  }
  return digits == 64 && unicode::toUtf8(unicode::toScalars(text)) == text;
}

std::variant<std::vector<TrustEntry>, Error> parseTrustFile(std::string_view text) {
  std::vector<TrustEntry> entries;
  if (std::optional<std::int64_t> line = firstLineNotUtf8(text)) {
    return Error{*line, "this line is not UTF-8 text"};
  }
  // Editors on some systems begin a UTF-8 file with a byte-order mark. It
  // says nothing about a fingerprint, and the inventory drops it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::int64_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;

    // Fingerprint tokens until 64 digits are read.
    std::string fingerprint;
    std::size_t digits = 0;
    while (digits < 64 && at < line.size()) {
      std::size_t tokenEnd = at;
      while (tokenEnd < line.size() && !isBlank(line[tokenEnd])) ++tokenEnd;
      const std::string_view token = line.substr(at, tokenEnd - at);
      if (!isFingerprintToken(token)) break;
      if (!fingerprint.empty()) fingerprint.push_back(' ');
      fingerprint.append(token);
      digits += scalarCount(token);
      at = tokenEnd;
      while (at < line.size() && isBlank(line[at])) ++at;
    }
    if (digits != 64) {
      return Error{lineNumber, "a fingerprint of 64 hexadecimal digits was expected"};
    }
    std::string_view label = line.substr(at);
    while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
    if (label.empty()) return Error{lineNumber, "the fingerprint has no label after it"};
    for (const TrustEntry& earlier : entries) {
      if (crypto::fingerprintsMatch(earlier.fingerprint, fingerprint)) {
        return Error{lineNumber,
                          "this fingerprint is already on line " + std::to_string(earlier.line)};
      }
    }
    entries.push_back({fingerprint, std::string(label), lineNumber});
  }
  return entries;
}

const TrustEntry* findTrusted(const std::vector<TrustEntry>& entries,
                              std::string_view documentFingerprint) {
  for (const TrustEntry& entry : entries) {
    if (crypto::fingerprintsMatch(entry.fingerprint, documentFingerprint)) return &entry;
  }
  return nullptr;
}

}  // namespace kv::audit
