// A record and a summary as JSON: the objects of the JSON Lines output
// ("kavelorne-audit-record/1") and the form the register stores a record in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audit/record.h"
#include "platform/json_value.h"

namespace kv::audit {

inline constexpr std::string_view kRecordFormat = "kavelorne-audit-record/1";

// The outcome's name in JSON ("altered", "signerNotTrusted", ...) and back.
std::string_view outcomeName(Outcome outcome);
std::optional<Outcome> outcomeNamed(std::string_view name);

// One certificate: "kind": "certificate", every field of the record, the
// verification object in full. Document values are written as they are;
// json::write makes them valid, escaped UTF-8. A path that is not UTF-8 is
// also given byte for byte as hexadecimal in "pathBytesHex".
json::Value toJson(const CertificateRecord& record);

// json::write(toJson(record)), byte for byte, with the verification copied
// from record.verificationText when the record has it: the bulk of a line is
// then not written again. Without `withTexts`, reportText and errorText are
// written empty (the register keeps them in columns of their own).
std::string recordLine(const CertificateRecord& record, bool withTexts = true);

// The record back from toJson's object. Absent when `value` is not such an
// object (another format, a missing or mistyped member). Never throws.
std::optional<CertificateRecord> recordFromJson(const json::Value& value);

// The batch summary: "kind": "summary".
json::Value toJson(const Summary& summary);

}  // namespace kv::audit
