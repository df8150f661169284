/*
 * Turns one input into the JSON message a worker sends, and turns such a message back into a
 * CertificateRecord. On the worker's side verifyForBatch first copies an archive entry into a
 * memory file, if the input is one, then runs the verification, renders it as JSON and as text,
 * and adds an ink result when one applies. On the parent's side decodeWorkerMessage takes the
 * texts and the ink result, then hands the verification object to decodeVerification, which calls
 * findingsOf for the findings. The two sides are tied by the JSON key names alone, so a key
 * changed in one must change in the other.
 */
#include "audit/worker_message.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "audit/inputs.h"
#include "outcome/shown.h"
#include "platform/file_facts.h"
#include "platform/memory_file.h"
#include "report/json_report.h"
#include "report/text_report.h"

namespace kv::audit {

std::string imageStemFor(const Input& input) {
  std::string stem = outcome::fileNameOf(input.relativePath);
  for (char& c : stem) {
    // The test is per byte, so a two-byte UTF-8 letter such as é becomes two underscores.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // A leading dot would make the image a hidden file on Unix: ".a.pdf" becomes "_.a.pdf".
  if (stem.empty() || stem[0] == '.') stem = "_" + stem;
  // The '-', 16 hex digits and the terminating zero take 18 of these 24 bytes.
  char hash[24];
  std::snprintf(hash, sizeof hash, "-%016llx",
                static_cast<unsigned long long>(stableHash(input.relativePath)));
  return stem + hash;
}

namespace {

json::Value workerErrorMessage(std::string error) {
  json::Value message = json::Value::object();
  message.set("workerError", std::move(error));
  return message;
}

}  // namespace

json::Value verifyForBatch(const Input& input, const run::PdfOpener& openPdf,
                           const std::optional<ink::InkOptions>& ink,
                           const ArchiveLimits& archiveLimits, const archive::Reader& reader) {
  run::RunOptions options;
  options.certificatePath = input.path;
  // An entry's bytes go to a file that lives in memory only; the document is
  // opened there, while the run names it by its archive and entry.
  std::unique_ptr<files::MemoryFile> entryBytes;
  if (const std::optional<ArchiveEntryAddress>& entry = input.entry) {
    if (!entry->problem.empty()) return workerErrorMessage(entry->problem);
    if (entry->index < 0) return workerErrorMessage("is not an entry of an archive");
    entryBytes = files::MemoryFile::create();
    if (!entryBytes) return workerErrorMessage("could not be read into memory");
    if (std::optional<std::string> problem =
            readEntry(*entry, reader, archiveLimits,
                      [&](std::string_view chunk) { return entryBytes->append(chunk); })) {
      return workerErrorMessage(std::move(*problem));
    }
  }
  // The ink check below opens this path again, so entryBytes has to stay alive until the function
  // returns.
  const std::string openedPath = entryBytes ? entryBytes->path() : input.path;
  // For an entry, both callbacks ignore the name they are given and use openedPath: the document
  // and its file facts come from the memory file, while options still carries input.path as the
  // name.
  const report::Verification verification =
      entryBytes ? run::verify(
                       options, [&](const std::string&) { return openPdf(openedPath); },
                       [&](const std::string&) { return file::readFileFacts(openedPath); })
                 : run::verify(options, openPdf);
  report::RenderedText text = report::renderTextStrings(verification);
  json::Value message = json::Value::object();
  message.set("verification", report::renderJson(verification));
  message.set("reportText", std::move(text.out));
  message.set("errorText", std::move(text.err));
  // When this does not hold the "ink" key is simply left out, which decodeWorkerMessage treats the
  // same as null.
  if (ink && verification.ending == report::Ending::kFullReport && verification.layout.usable) {
    ink::InkOptions inkOptions = *ink;
    inkOptions.imageStem = imageStemFor(input);
    message.set("ink",
                ink::toJson(ink::checkInk(openedPath, verification.layout.humanPages, inkOptions)));
  }
  return message;
}

std::vector<VerificationFinding> findingsOf(const json::Value& verification) {
  std::vector<VerificationFinding> out;
  const json::Value* findings = verification.find("findings");
  // The order of this list puts failures ahead of warnings in the result; a missing object or list
  // adds nothing.
  for (const char* kind : {"failures", "warnings"}) {
    const json::Value* list = findings != nullptr ? findings->find(kind) : nullptr;
    if (list == nullptr) continue;
    for (const json::Value& finding : list->items()) {
      out.push_back({std::string_view(kind) == "failures", finding.findString("code").value_or(""),
                     finding.findString("text").value_or("")});
    }
  }
  return out;
}

bool decodeVerification(const json::Value& v, CertificateRecord& record) {
  record.verification = v;
  if (const json::Value* file = v.find("file")) {
    record.fileSha256 = file->findString("sha256");
    if (const json::Value* size = file->find("size");
        size && size->kind() == json::Value::Kind::kInteger) {
      record.fileSize = size->asInteger();
    }
  }
  if (const json::Value* verdict = v.find("verdict"); verdict && !verdict->isNull()) {
    record.verdictCode = verdict->findString("code");
    record.verdictHeadline = verdict->findString("headline");
  }
  if (const json::Value* fatal = v.find("fatal"); fatal && !fatal->isNull()) {
    record.fatalMessage = fatal->findString("message");
  }
  if (const json::Value* checks = v.find("checks")) {
    if (const json::Value* signature = checks->find("signature"); signature) {
      // An absent result is an empty optional, which never equals "verifies", so it counts as not
      // verified.
      record.signatureVerified = signature->findString("result") == "verifies";
    }
    if (const json::Value* key = checks->find("signingKey"); key && !key->isNull()) {
      record.fingerprint = key->findString("documentFingerprint");
    }
  }
  // Manifest values and their digest enter the record only under a verified signature, so this
  // must come after the flag is set above.
  if (record.signatureVerified) {
    if (const json::Value* manifest = v.find("manifest"); manifest && !manifest->isNull()) {
      for (const auto& [key, value] : manifest->members()) {
        record.manifest.emplace_back(key, value.asString());
      }
    }
    record.manifestSha256 = v.findString("manifestSha256");
  }
  record.findings = findingsOf(v);
  const json::Value* exitCode = v.find("exitCode");
  // An exit status fits one byte: 0 and 255 pass, -1 and 256 are refused. The check comes last, so
  // the other fields are already filled when it fails.
  if (exitCode == nullptr || exitCode->kind() != json::Value::Kind::kInteger ||
      exitCode->asInteger() < 0 || exitCode->asInteger() > 255) {
    return false;
  }
  record.exitCode = static_cast<int>(exitCode->asInteger());
  return true;
}

std::optional<std::string> decodeWorkerMessage(const json::Value& message,
                                               CertificateRecord& record) {
  // The worker's own error comes first and leaves the record untouched.
  if (std::optional<std::string> error = message.findString("workerError")) return error;
  const json::Value* verification = message.find("verification");
  if (verification == nullptr || verification->kind() != json::Value::Kind::kObject) {
    return "sent no verification";
  }
  record.reportText = message.findString("reportText").value_or("");
  record.errorText = message.findString("errorText").value_or("");
  if (const json::Value* ink = message.find("ink"); ink && !ink->isNull()) {
    record.ink = ink::inkResultFromJson(*ink);
    // The verification is not decoded yet here, so the record then holds the texts but no verifier
    // fields.
    if (!record.ink) return "sent an ink result that cannot be read";
  }
  if (!decodeVerification(*verification, record)) return "sent no exit code";
  return std::nullopt;
}

}  // namespace kv::audit
