// What a worker sends back for one file: {"verification": <the single-file
// JSON>, "reportText": <what kavelorne-verify prints on standard output>,
// "errorText": <and on standard error>, "ink": <ink result, with --ink>},
// and its decoder. The parent reads a result by its JSON keys here and
// nowhere else: every other part of the batch reads the record's fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audit/archive_inputs.h"
#include "audit/record.h"
#include "ink/ink_check.h"
#include "platform/json_value.h"
#include "run/verify.h"

namespace kv::audit {

// Verifies the file exactly as `kavelorne-verify PATH` would, through
// `openPdf`. With `ink`, the ink check then runs over the human pages, but
// only when the verification reached its full report with a usable page
// layout (otherwise "ink" is null: there is no signed page to compare);
// its images are named after imageStemFor(input). Runs in the worker.
//
// An archive's entry is first read by `reader` into a file in memory, under
// `archiveLimits`, and verified from there under its name ARCHIVE!/NAME, its
// digest and size the entry's; an entry that cannot be read, or that was
// refused when its archive was listed, gives {"workerError": <why>} alone.
json::Value verifyForBatch(const Input& input, const run::PdfOpener& openPdf,
                           const std::optional<ink::InkOptions>& ink,
                           const ArchiveLimits& archiveLimits = {},
                           const archive::Reader& reader = archive::libarchiveReader());

// The record's verifier fields (exit code, verdict, fatal message, file
// digest and size, fingerprint, signature, manifest and its digest, findings)
// from a kavelorne-verification/1 object, which is also kept whole in
// `record.verification`. False, with the record partly filled, when there is
// no integer exit code. Never throws; a member of another kind reads as absent.
bool decodeVerification(const json::Value& verification, CertificateRecord& record);

// The verification's findings alone: its failures, then its warnings.
std::vector<VerificationFinding> findingsOf(const json::Value& verification);

// A worker's message decoded into `record` (whose input is set): the
// verification, the texts and the ink result. The error, when the message is
// not one a worker sends (the worker's own "workerError", "sent no verification", "sent no exit code", "sent
// an ink result that cannot be read"), is what the record's workerError says.
std::optional<std::string> decodeWorkerMessage(const json::Value& message,
                                               CertificateRecord& record);

// A file name stem for the ink images of `input`, of our choosing: the
// certificate's file name with every byte other than ASCII letters, digits,
// '.', '-' and '_' replaced by '_', then '-' and 16 hex digits of the hash
// of its relative path, so two certificates never share a stem.
std::string imageStemFor(const Input& input);

}  // namespace kv::audit
