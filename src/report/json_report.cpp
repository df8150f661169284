/*
 * Builds the JSON form of a finished Verification. renderJson sets the same top-level keys for
 * each way a run can end and puts json::Value() where a part does not apply, so a reader tests
 * values rather than the presence of keys. The ending decides which parts are filled: the findings
 * and the later checks are taken only from a full report, even if the record holds some data for
 * them. The helpers read the record and change nothing, and renderJsonText passes the tree to
 * json::write.
 */
#include "report/json_report.h"

#include "outcome/shown.h"
#include "report/text_report.h"

namespace kv::report {
namespace {

// Keeps "not recorded" apart from "recorded but empty": an empty string is still passed on as
// text.
json::Value optionalText(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Zero is a real count and is kept, so 0 gives 0 while -1 gives json::Value().
json::Value count(std::int64_t value) {
  // The layout keeps -1 for a count that is absent or unreadable.
  return value >= 0 ? json::Value(value) : json::Value();
}

// Gives an array even for an empty list. Each entry pairs the code, for programs, with the
// sentence the text report prints.
json::Value findingList(const std::vector<outcome::Finding>& findings) {
  json::Value list = json::Value::array();
  for (const outcome::Finding& finding : findings) {
    json::Value entry = json::Value::object();
    entry.set("code", outcome::codeName(finding.code));
    entry.set("text", finding.text);
    list.push(std::move(entry));
  }
  return list;
}

// These strings are part of the output, so renaming one changes what readers of the JSON must
// match. The last enumerator leaves the switch by break, which gives the function a return on
// every path; the other name functions below work the same way.
std::string_view pageTextResultName(page::PageTextResult result) {
  switch (result) {
    case page::PageTextResult::kMatches:
      return "matches";
    case page::PageTextResult::kMismatch:
      return "mismatch";
    case page::PageTextResult::kNotPerformed:
      break;
  }
  return "notPerformed";
}

std::string_view reconciliationName(crypto::Reconciliation reconciliation) {
  switch (reconciliation) {
    case crypto::Reconciliation::kMatches:
      return "matches";
    case crypto::Reconciliation::kDoesNotMatch:
      return "doesNotMatch";
    case crypto::Reconciliation::kNotAttempted:
      break;
  }
  return "notAttempted";
}

// A result without its own case comes out as "matches", so a new enumerator needs a case here
// before it is used.
std::string_view printedResultName(seal::PrintedValueResult result) {
  switch (result) {
    case seal::PrintedValueResult::kUnreadable:
      return "unreadable";
    case seal::PrintedValueResult::kTruncated:
      return "truncated";
    case seal::PrintedValueResult::kDiffers:
      return "differs";
    case seal::PrintedValueResult::kMatches:
      break;
  }
  return "matches";
}

// A usage ending has no file to describe. In the other endings the path and name are given even
// when v.file is unset, and only size and sha256 fall back to json::Value().
json::Value fileOf(const Verification& v) {
  if (v.ending == Ending::kUsage) return json::Value();
  json::Value file = json::Value::object();
  file.set("path", v.path);
  file.set("name", outcome::fileNameOf(v.path));
  file.set("size", v.file ? json::Value(v.file->size) : json::Value());
  file.set("sha256", v.file ? json::Value(v.file->sha256) : json::Value());
  return file;
}

// There are three outcomes: a fixed object when the run ended as not performed, json::Value() for
// the other early endings, and the recorded state for a full report. Both objects carry the same
// four keys, so keep them in step when adding one.
json::Value pageTextOf(const Verification& v) {
  if (v.ending == Ending::kNotPerformed) {
    json::Value check = json::Value::object();
    check.set("result", "notPerformed");
    check.set("humanPages", json::Value());
    check.set("missingSignedValues", json::Value::array());
    check.set("firstDifference", json::Value());
    return check;
  }
  if (v.ending != Ending::kFullReport) return json::Value();
  const page::PageTextState& state = v.pageText;
  json::Value check = json::Value::object();
  check.set("result", pageTextResultName(state.result));
  // A full report can also hold a comparison that was not performed. The page number then
  // describes nothing that was compared, so it is withheld just as in the fixed object above.
  check.set("humanPages", state.result == page::PageTextResult::kNotPerformed
                              ? json::Value()
                              : json::Value(state.humanPages));
  json::Value missing = json::Value::array();
  for (const std::string& entry : state.missingSignedValues) missing.push(entry);
  check.set("missingSignedValues", std::move(missing));
  if (state.firstDifference) {
    const page::FirstDifference& d = *state.firstDifference;
    json::Value difference = json::Value::object();
    difference.set("character", static_cast<std::int64_t>(d.character));
    difference.set("signedLength", static_cast<std::int64_t>(d.signedLength));
    difference.set("pageLength", static_cast<std::int64_t>(d.pageLength));
    // The excerpts go in as recorded, without the shown() that the text report applies, so the two
    // outputs can differ for unusual characters.
    difference.set("signedExcerpt", d.signedExcerpt);
    difference.set("pageExcerpt", d.pageExcerpt);
    check.set("firstDifference", std::move(difference));
  } else {
    check.set("firstDifference", json::Value());
  }
  return check;
}

// Sets all six check keys on each path. The signature depends on its own optional rather than on
// the ending, because a run that stops at a failed signature still has that result to report.
json::Value checksOf(const Verification& v) {
  const bool full = v.ending == Ending::kFullReport;
  json::Value checks = json::Value::object();

  if (v.signatureVerifies) {
    json::Value signature = json::Value::object();
    // The optional has three states: unset was handled by the test above, and the dereference
    // tells true from false. Without the asterisk a failed signature would be written as
    // "verifies".
    signature.set("result", *v.signatureVerifies ? "verifies" : "doesNotVerify");
    checks.set("signature", std::move(signature));
  } else {
    checks.set("signature", json::Value());
  }

  checks.set("pageText", pageTextOf(v));

  if (full) {
    json::Value annotations = json::Value::object();
    json::Value pages = json::Value::array();
    for (std::int64_t page : v.annotatedPages) pages.push(page);
    annotations.set("pages", std::move(pages));
    checks.set("annotations", std::move(annotations));

    json::Value layout = json::Value::object();
    layout.set("humanPages", count(v.layout.humanPages));
    layout.set("documentPages", count(v.layout.documentPages));
    layout.set("usable", v.layout.usable);
    checks.set("layout", std::move(layout));
  } else {
    checks.set("annotations", json::Value());
    checks.set("layout", json::Value());
  }

  // Both conditions matter: the ending keeps a partly finished run from showing a key result, and
  // the second test guards the dereference.
  if (full && v.signingKey) {
    const crypto::SigningKeyState& key = *v.signingKey;
    json::Value signingKey = json::Value::object();
    signingKey.set("documentFingerprint", key.documentFingerprint);
    signingKey.set("recordedFingerprint", optionalText(key.recordedFingerprint));
    signingKey.set("consistent", key.consistent);
    signingKey.set("expectedFingerprint", optionalText(key.expectedFingerprint));
    signingKey.set("reconciliation", reconciliationName(key.reconciliation));
    signingKey.set("keyBacking", optionalText(key.keyBacking));
    checks.set("signingKey", std::move(signingKey));
  } else {
    checks.set("signingKey", json::Value());
  }

  // An unset cross-check gives json::Value(), while one that ran and has no rows gives an object
  // with an empty array.
  if (full && v.crossCheck) {
    json::Value rows = json::Value::array();
    for (const seal::CrossCheckRow& row : *v.crossCheck) {
      json::Value entry = json::Value::object();
      entry.set("value", row.value);
      entry.set("result", printedResultName(row.result));
      // These two keys exist only on truncated rows, for instance 12 printed of 64 carried
      // characters, so a reader must look at the result before asking for them.
      if (row.result == seal::PrintedValueResult::kTruncated) {
        entry.set("printedCharacters", static_cast<std::int64_t>(row.printedCharacters));
        entry.set("carriedCharacters", static_cast<std::int64_t>(row.carriedCharacters));
      }
      rows.push(std::move(entry));
    }
    json::Value crossCheck = json::Value::object();
    crossCheck.set("rows", std::move(rows));
    checks.set("crossCheck", std::move(crossCheck));
  } else {
    checks.set("crossCheck", json::Value());
  }
  return checks;
}

}  // namespace

std::string_view endingName(Ending ending) {
  switch (ending) {
    case Ending::kUsage:
      return "usage";
    case Ending::kFatal:
      return "fatal";
    case Ending::kSignatureDoesNotVerify:
      return "signatureDoesNotVerify";
    case Ending::kManifestNotObjectOfStrings:
      return "manifestNotObjectOfStrings";
    case Ending::kNotPerformed:
      return "notPerformed";
    case Ending::kFullReport:
      break;
  }
  return "fullReport";
}

std::string_view verdictName(outcome::VerdictKind verdict) {
  switch (verdict) {
    case outcome::VerdictKind::kAltered:
      return "altered";
    case outcome::VerdictKind::kIndeterminate:
      return "indeterminate";
    case outcome::VerdictKind::kSignerMismatch:
      return "signerMismatch";
    case outcome::VerdictKind::kUnalteredSignerMatches:
      return "unalteredSignerMatches";
    case outcome::VerdictKind::kUnalteredSignerNotEstablished:
      break;
  }
  return "unalteredSignerNotEstablished";
}

json::Value renderJson(const Verification& v) {
  json::Value root = json::Value::object();
  root.set("format", kJsonFormat);
  root.set("file", fileOf(v));
  root.set("exitCode", outcome::toInt(v.exitCode));
  root.set("ending", endingName(v.ending));

  if (v.ending == Ending::kFatal) {
    json::Value fatal = json::Value::object();
    fatal.set("message", v.fatalMessage);
    root.set("fatal", std::move(fatal));
  } else {
    root.set("fatal", json::Value());
  }

  // The second test guards the dereference below; an ending of this kind without a recorded reason
  // gives json::Value().
  if (v.ending == Ending::kNotPerformed && v.notPerformed) {
    json::Value notPerformed = json::Value::object();
    notPerformed.set("reason", v.notPerformed->reason);
    notPerformed.set("detail", v.notPerformed->detail);
    root.set("notPerformed", std::move(notPerformed));
  } else {
    root.set("notPerformed", json::Value());
  }

  // The headline is asked from verdictHeadline rather than worded again here. The object is
  // written only when both parts exist, so a reader never gets a code without its headline.
  const std::optional<std::string_view> headline = verdictHeadline(v);
  if (v.verdict && headline) {
    json::Value verdict = json::Value::object();
    verdict.set("code", verdictName(*v.verdict));
    verdict.set("headline", *headline);
    root.set("verdict", std::move(verdict));
  } else {
    root.set("verdict", json::Value());
  }

  root.set("pageCount", v.pageCount ? json::Value(*v.pageCount) : json::Value());
  // After a fatal ending the source is withheld even if it had already been recorded.
  if (v.sealSource && v.ending != Ending::kFatal) {
    json::Value source = json::Value::object();
    source.set("code", *v.sealSource == seal::SealSource::kFromAttributes ? "documentAttributes"
                                                                          : "printedPage");
    source.set("text", seal::descriptionOf(*v.sealSource));
    root.set("sealSource", std::move(source));
  } else {
    root.set("sealSource", json::Value());
  }

  root.set("checks", checksOf(v));

  json::Value findings = json::Value::object();
  const bool full = v.ending == Ending::kFullReport;
  // Endings before the full report give empty arrays, not json::Value(), so a reader can loop over
  // both lists without a test. The conditional yields a temporary copy that lives until
  // findingList has returned.
  findings.set("failures",
               findingList(full ? v.findings.failures : std::vector<outcome::Finding>{}));
  findings.set("warnings",
               findingList(full ? v.findings.warnings : std::vector<outcome::Finding>{}));
  root.set("findings", std::move(findings));

  // Manifest fields are shown only under a signature that verified; value_or(false) treats an
  // unchecked signature like a failed one. The digest below has no such condition and is given
  // whenever it was recorded.
  if (v.manifest && v.signatureVerifies.value_or(false)) {
    json::Value manifest = json::Value::object();
    for (const auto& [key, value] : v.manifest->fields) manifest.append(key, value);
    root.set("manifest", std::move(manifest));
  } else {
    root.set("manifest", json::Value());
  }
  root.set("manifestSha256", optionalText(v.manifestSha256));

  // Repeats what the run was asked to do, whatever its ending. The expected fingerprint can thus
  // be read here even when the run stopped before the signing key check.
  json::Value options = json::Value::object();
  options.set("expectedFingerprint", optionalText(v.expectedFingerprint));
  options.set("showPageText", v.showPageText);
  root.set("options", std::move(options));
  return root;
}

std::string renderJsonText(const Verification& verification, int indent) {
  return json::write(renderJson(verification), indent);
}

}  // namespace kv::report
