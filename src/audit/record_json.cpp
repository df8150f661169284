/*
 * Turns a certificate record or a batch summary into a JSON object, and a record's object back
 * into a record. Writing goes through headOf, which sets the leading members and their order;
 * toJson then adds the verification and the two texts, while recordLine can splice in a
 * verification that is already text. Reading goes through recordFromJson, where a Reader fetches
 * members by name and notes wrong kinds in a flag tested at the end. The outcome and trust name
 * tables serve both directions, so changing a spelling there makes records already stored in the
 * register unreadable.
 */
#include "audit/record_json.h"

#include <array>

#include "audit/worker_message.h"
#include "platform/unicode.h"

namespace kv::audit {
namespace {

// The size must match the list exactly. With a larger number the spare pairs would be zero-filled,
// an empty name paired with kAltered, and a record without an outcome would then read as altered
// instead of being refused.
constexpr std::array<std::pair<Outcome, std::string_view>, 8> kOutcomeNames{{
    {Outcome::kAltered, "altered"},
    {Outcome::kError, "error"},
    {Outcome::kUnreadable, "unreadable"},
    {Outcome::kIndeterminate, "indeterminate"},
    {Outcome::kNeedsReview, "needsReview"},
    {Outcome::kSignerNotTrusted, "signerNotTrusted"},
    {Outcome::kNotAcceptable, "notAcceptable"},
    {Outcome::kPassed, "passed"},
}};

// A Trust value without a row here would be written with no "trust" member at all, and
// recordFromJson refuses such a record.
constexpr std::array<std::pair<Trust, std::string_view>, 3> kTrustNames{{
    {Trust::kNotAsked, "notAsked"},
    {Trust::kTrusted, "trusted"},
    {Trust::kNotTrusted, "notTrusted"},
}};

constexpr std::array<std::pair<CrossFlag::Kind, std::string_view>, 3> kFlagNames{{
    {CrossFlag::Kind::kCertificateIdReused, "certificateIdReused"},
    {CrossFlag::Kind::kSameContent, "sameContent"},
    {CrossFlag::Kind::kSameMatchedValue, "sameMatchedValue"},
}};

// Absent becomes null while an empty string stays "", so Reader::optionalText can restore the
// difference.
json::Value optionalText(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Decides by a round trip: the bytes must survive decoding and encoding unchanged. A lone byte FF,
// which UTF-8 encoding never yields, therefore compares unequal.
bool isUtf8(const std::string& bytes) {
  return unicode::toUtf8(unicode::toScalars(bytes)) == bytes;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable is unsigned because char may be signed, and a negative value would index
  // outside kDigits. Byte 233 gives 233 >> 4 = 14 and 233 & 15 = 9, hence "e9".
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Undoes hexOf and accepts only what hexOf writes: an odd length, an uppercase digit or any other
// character gives absent. Empty input is valid and gives an empty string.
std::optional<std::string> bytesOfHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits reach at most 15 * 16 + 15 = 255, so the result fits one byte; "e9" gives 14 * 16
    // + 9 = 233.
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

json::Value toJson(const PolicyOutcome& policy) {
  json::Value v = json::Value::object();
  v.set("met", policy.met);
  json::Value& notMet = v.set("notMet", json::Value::array());
  for (const RuleNotMet& rule : policy.notMet) {
    json::Value r = json::Value::object();
    r.set("line", rule.line);
    r.set("rule", rule.rule);
    r.set("field", rule.field);
    // Null says the certificate lacks the field; "" says the field is there but empty.
    r.set("valueFound", optionalText(rule.valueFound));
    notMet.push(std::move(r));
  }
  return v;
}

json::Value toJson(const InventoryRow& row) {
  json::Value v = json::Value::object();
  v.set("row", row.row);
  v.set("value", row.value);
  // The reference points into v, so it is filled completely before the next v.set, which might
  // move the member.
  json::Value& paths = v.set("paths", json::Value::array());
  for (const std::string& p : row.paths) paths.push(p);
  v.set("covered", row.covered);
  return v;
}

json::Value rowsToJson(const std::vector<InventoryRow>& rows) {
  json::Value list = json::Value::array();
  for (const InventoryRow& row : rows) list.push(toJson(row));
  return list;
}

json::Value textsToJson(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const std::string& t : texts) list.push(t);
  return list;
}

// Readers: each sets `ok` to false on a member of the wrong kind.
struct Reader {
  const json::Value& object;
  // Once false it stays false, so a single test after the last read covers all reads made through
  // this Reader. A nested object gets its own Reader, whose flag must be tested separately.
  bool ok = true;

  // An absent or null member reads as empty and is no error. That turns the nulls headOf writes
  // for an empty trustReason or digest back into empty strings.
  std::string text(std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) return {};
    if (v->kind() != json::Value::Kind::kString) ok = false;
    return v->asString();
  }
  std::optional<std::string> optionalText(std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (v->kind() != json::Value::Kind::kString) ok = false;
    return v->asString();
  }
  std::optional<std::int64_t> optionalInteger(std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (v->kind() != json::Value::Kind::kInteger) ok = false;
    return v->asInteger();
  }
  std::int64_t integer(std::string_view key, std::int64_t absent) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) return absent;
    if (v->kind() != json::Value::Kind::kInteger) ok = false;
    return v->asInteger();
  }
  // Unlike the other readers, this one treats null as a wrong kind: the writers here put a real
  // boolean in each such member. An absent member is false.
  bool boolean(std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr) return false;
    if (v->kind() != json::Value::Kind::kBool) ok = false;
    return v->asBool();
  }
};

}  // namespace

std::string_view outcomeName(Outcome outcome) {
  for (const auto& [o, name] : kOutcomeNames) {
    if (o == outcome) return name;
  }
  // Reached only for a value with no row in the table. The caller still gets a name that
  // outcomeNamed can read back, as kError.
  return "error";
}

std::optional<Outcome> outcomeNamed(std::string_view name) {
  for (const auto& [o, n] : kOutcomeNames) {
    if (n == name) return o;
  }
  return std::nullopt;
}

// Every member of the record's object but the last three: the verification
// and the texts, which are the bulk of it.
json::Value headOf(const CertificateRecord& record) {
  // The order of the set calls is the order of the members in the line. The object is never empty,
  // which recordLine relies on when it continues it with a comma.
  json::Value v = json::Value::object();
  v.set("format", kRecordFormat);
  v.set("kind", "certificate");
  v.set("path", record.input.path);
  // For the path bytes 61 E9 this is "61e9", and recordFromJson takes the path from it. For a
  // UTF-8 path it is null, because "path" alone is then exact.
  v.set("pathBytesHex", isUtf8(record.input.path) ? json::Value() : hexOf(record.input.path));
  v.set("argument", record.input.argument);
  v.set("relativePath", record.input.relativePath);
  v.set("fileSha256", optionalText(record.fileSha256));
  v.set("fileSize", record.fileSize ? json::Value(*record.fileSize) : json::Value());
  v.set("outcome", outcomeName(record.outcome));
  v.set("workerError", optionalText(record.workerError));
  v.set("exitCode", record.exitCode ? json::Value(*record.exitCode) : json::Value());
  v.set("verdictCode", optionalText(record.verdictCode));
  v.set("verdictHeadline", optionalText(record.verdictHeadline));
  v.set("fatalMessage", optionalText(record.fatalMessage));
  v.set("fingerprint", optionalText(record.fingerprint));
  v.set("signatureVerified", record.signatureVerified);
  v.set("manifestSha256", optionalText(record.manifestSha256));
  json::Value manifest = json::Value::object();
  for (const auto& [key, value] : record.manifest) manifest.set(key, value);
  // Values not covered by a verified signature are held back: they are written as null, and the
  // record read back has an empty manifest.
  v.set("manifest", record.signatureVerified ? manifest : json::Value());
  for (const auto& [t, name] : kTrustNames) {
    if (t == record.trust) v.set("trust", name);
  }
  // Written only for a trusted signer, so a label left in a record with another trust value does
  // not reach the output.
  v.set("trustLabel",
        record.trust == Trust::kTrusted ? json::Value(record.trustLabel) : json::Value());
  v.set("trustReason",
        record.trustReason.empty() ? json::Value() : json::Value(record.trustReason));
  json::Value& rows = v.set("inventoryRows", json::Value::array());
  for (std::int64_t row : record.inventoryRows) rows.push(row);
  v.set("policy", record.policy ? toJson(*record.policy) : json::Value());
  v.set("ink", record.ink ? ink::toJson(*record.ink) : json::Value());
  v.set("fromRegister", record.fromRegister);
  v.set("position", record.position ? json::Value(*record.position) : json::Value());
  if (record.madeUnder) {
    json::Value made = json::Value::object();
    made.set("buildId", record.madeUnder->buildId);
    // An empty digest becomes null here and reads back as empty, so MadeUnder's comparison gives
    // the same answer after a round trip.
    made.set("trustDigest", record.madeUnder->trustDigest.empty()
                                ? json::Value()
                                : json::Value(record.madeUnder->trustDigest));
    made.set("policyDigest", record.madeUnder->policyDigest.empty()
                                 ? json::Value()
                                 : json::Value(record.madeUnder->policyDigest));
    made.set("ink", record.madeUnder->ink);
    v.set("madeUnder", std::move(made));
  } else {
    v.set("madeUnder", json::Value());
  }
  return v;
}

json::Value toJson(const CertificateRecord& record) {
  json::Value v = headOf(record);
  // These three members and their order are spelled out again in recordLine. A change to either
  // must be made in both, or the two ways of writing a line differ.
  v.set("verification", record.verification);
  v.set("reportText", record.reportText);
  v.set("errorText", record.errorText);
  return v;
}

std::string recordLine(const CertificateRecord& record, bool withTexts) {
  // A named empty string lets both references below bind without copying the texts, which can be
  // large.
  static const std::string kNone;
  const std::string& reportText = withTexts ? record.reportText : kNone;
  const std::string& errorText = withTexts ? record.errorText : kNone;
  if (record.verificationText.empty()) {
    json::Value v = toJson(record);
    if (!withTexts) {
      // The members stay in the line as "" rather than being dropped, so this branch writes the
      // same members as the spliced one.
      v.set("reportText", kNone);
      v.set("errorText", kNone);
    }
    return json::write(v);
  }
  std::string line = json::write(headOf(record));
  // A head ending in "madeUnder":null} loses its brace, takes the remaining members after a comma,
  // and gets a brace again at the end. This needs json::write to end its output with that brace,
  // with no newline after it.
  line.pop_back();  // the head's closing brace
  line += ",\"verification\":";
  // Inserted without parsing or escaping, so the text must be one complete JSON value, the same as
  // json::write gives for record.verification.
  line += record.verificationText;
  line += ",\"reportText\":";
  // The texts are raw program output, so they go through json::write for quoting and escaping; a
  // bare line break would split the record over two lines.
  line += json::write(json::Value(reportText));
  line += ",\"errorText\":";
  line += json::write(json::Value(errorText));
  line += '}';
  return line;
}

// Refuses the whole record rather than returning part of it. It leaves verificationText empty, so
// recordLine writes such a record through toJson.
std::optional<CertificateRecord> recordFromJson(const json::Value& value) {
  if (value.findString("format") != kRecordFormat || value.findString("kind") != "certificate") {
    return std::nullopt;
  }
  Reader read{value};
  CertificateRecord record;
  record.input.path = read.text("path");
  if (std::optional<std::string> hex = read.optionalText("pathBytesHex")) {
    std::optional<std::string> bytes = bytesOfHex(*hex);
    // Broken hexadecimal refuses the record, since "path" beside it is not the exact name and
    // could point to another file.
    if (!bytes) return std::nullopt;
    record.input.path = *bytes;
  }
  record.input.argument = read.text("argument");
  record.input.relativePath = read.text("relativePath");
  record.fileSha256 = read.optionalText("fileSha256");
  record.fileSize = read.optionalInteger("fileSize");
  std::optional<Outcome> outcome = outcomeNamed(read.text("outcome"));
  if (!outcome) return std::nullopt;
  record.outcome = *outcome;
  record.workerError = read.optionalText("workerError");
  if (std::optional<std::int64_t> exitCode = read.optionalInteger("exitCode")) {
    // Tested while still 64 bits wide, before narrowing to int: 0 and 255 pass, -1 and 256 refuse
    // the record.
    if (*exitCode < 0 || *exitCode > 255) return std::nullopt;
    record.exitCode = static_cast<int>(*exitCode);
  }
  record.verdictCode = read.optionalText("verdictCode");
  record.verdictHeadline = read.optionalText("verdictHeadline");
  record.fatalMessage = read.optionalText("fatalMessage");
  record.fingerprint = read.optionalText("fingerprint");
  record.signatureVerified = read.boolean("signatureVerified");
  record.manifestSha256 = read.optionalText("manifestSha256");
  // The manifest is taken whatever signatureVerified says, so code using its values must test that
  // flag first, as signedValue in the register does.
  if (const json::Value* manifest = value.find("manifest"); manifest && !manifest->isNull()) {
    if (manifest->kind() != json::Value::Kind::kObject) return std::nullopt;
    for (const auto& [key, v] : manifest->members()) {
      if (v.kind() != json::Value::Kind::kString) return std::nullopt;
      record.manifest.emplace_back(key, v.asString());
    }
  }
  const std::string trust = read.text("trust");
  // record.trust starts as kNotAsked. Without this flag a missing or unknown word would pass
  // silently for a run in which trust was never asked.
  bool trustKnown = false;
  for (const auto& [t, name] : kTrustNames) {
    if (name == trust) record.trust = t, trustKnown = true;
  }
  if (!trustKnown) return std::nullopt;
  record.trustLabel = read.text("trustLabel");
  record.trustReason = read.text("trustReason");  // absent in records written before it was
  if (const json::Value* rows = value.find("inventoryRows")) {
    for (const json::Value& row : rows->items()) {
      if (row.kind() != json::Value::Kind::kInteger) return std::nullopt;
      record.inventoryRows.push_back(row.asInteger());
    }
  }
  if (const json::Value* policy = value.find("policy"); policy && !policy->isNull()) {
    PolicyOutcome outcomeOfPolicy;
    Reader readPolicy{*policy};
    // A missing "met" reads as false, not as PolicyOutcome's own default of true, so an incomplete
    // policy object never counts as met.
    outcomeOfPolicy.met = readPolicy.boolean("met");
    if (const json::Value* notMet = policy->find("notMet")) {
      for (const json::Value& rule : notMet->items()) {
        Reader readRule{rule};
        RuleNotMet r;
        r.line = readRule.integer("line", 0);
        r.rule = readRule.text("rule");
        r.field = readRule.text("field");
        r.valueFound = readRule.optionalText("valueFound");
        // Tested inside the loop because each rule has its own Reader, whose flag is gone on the
        // next pass.
        if (!readRule.ok) return std::nullopt;
        outcomeOfPolicy.notMet.push_back(std::move(r));
      }
    }
    if (!readPolicy.ok) return std::nullopt;
    record.policy = std::move(outcomeOfPolicy);
  }
  if (const json::Value* ink = value.find("ink"); ink && !ink->isNull()) {
    record.ink = ink::inkResultFromJson(*ink);
    // An ink result that does not decode refuses the record; left absent, it would look as if no
    // ink check had been run.
    if (!record.ink) return std::nullopt;
  }
  record.fromRegister = read.boolean("fromRegister");
  record.position = read.optionalInteger("position");
  if (record.position && *record.position < 0) return std::nullopt;
  if (const json::Value* made = value.find("madeUnder"); made && !made->isNull()) {
    if (made->kind() != json::Value::Kind::kObject) return std::nullopt;
    Reader readMade{*made};
    // Filled by position, so the reads must follow the order of MadeUnder's fields. All four are
    // strings, and a swap would still compile.
    MadeUnder under{readMade.text("buildId"), readMade.text("trustDigest"),
                    readMade.text("policyDigest"), readMade.text("ink")};
    if (!readMade.ok) return std::nullopt;
    record.madeUnder = std::move(under);
  }
  // The record's own members above repeat what the verification says; its
  // findings, which they do not, come from it through the message decoder.
  if (const json::Value* verification = value.find("verification")) {
    record.verification = *verification;
    record.findings = findingsOf(*verification);
  }
  record.reportText = read.text("reportText");
  record.errorText = read.text("errorText");
  // Covers each call made on `read` above, so a new member must be read before this test or its
  // wrong kind goes unnoticed.
  if (!read.ok) return std::nullopt;
  return record;
}

json::Value toJson(const Summary& summary) {
  json::Value v = json::Value::object();
  v.set("format", kRecordFormat);
  v.set("kind", "summary");
  v.set("total", summary.total);
  json::Value& counts = v.set("counts", json::Value::object());
  for (const auto& [outcome, count] : summary.counts) counts.set(outcomeName(outcome), count);
  // Null tells a batch run without an inventory from one whose inventory has no rows, which gives
  // an object with "rowsTotal" 0.
  if (summary.inventoryGiven) {
    json::Value inventory = json::Value::object();
    inventory.set("matchField", summary.matchField);
    inventory.set("matchColumn", summary.matchColumn);
    inventory.set("rowsTotal", summary.inventoryRowsTotal);
    inventory.set("rowsCovered", summary.inventoryRowsCovered);
    inventory.set("rowsWithoutCertificate", rowsToJson(summary.rowsWithoutCertificate));
    inventory.set("rowsWithoutPassingCertificate",
                  rowsToJson(summary.rowsWithoutPassingCertificate));
    inventory.set("rowsWithSeveralCertificates", rowsToJson(summary.rowsWithSeveralCertificates));
    inventory.set("certificatesWithoutRow", textsToJson(summary.certificatesWithoutRow));
    v.set("inventory", std::move(inventory));
  } else {
    v.set("inventory", json::Value());
  }
  v.set("notAcceptable", textsToJson(summary.notAcceptable));
  json::Value& flags = v.set("flags", json::Value::array());
  for (const CrossFlag& flag : summary.flags) {
    json::Value f = json::Value::object();
    // A Kind without a row in kFlagNames would give a flag object that has no "kind" member.
    for (const auto& [k, name] : kFlagNames) {
      if (k == flag.kind) f.set("kind", name);
    }
    f.set("value", flag.value);
    f.set("paths", textsToJson(flag.paths));
    flags.push(std::move(f));
  }
  v.set("exitCode", summary.exitCode);
  v.set("registerHead", summary.registerHead ? json::Value(*summary.registerHead) : json::Value());
  return v;
}

}  // namespace kv::audit
