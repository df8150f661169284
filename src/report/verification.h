// One run of the verifier as a value: everything any ending of the run shows,
// filled by run::verify and rendered by this module as the exact text report
// or as JSON. Plain data; nothing here prints or decides anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/signing_key.h"
#include "manifest/manifest.h"
#include "outcome/exit_code.h"
#include "outcome/findings.h"
#include "outcome/verdict.h"
#include "page/layout.h"
#include "page/page_text_check.h"
#include "platform/file_facts.h"
#include "seal/cross_check.h"
#include "seal/seal.h"

namespace kv::report {

// How the run ended; each ending shows a different part of the record.
enum class Ending {
  kUsage,                       // the command line was rejected: the usage text
  kFatal,                       // one "error: " line, nothing else
  kSignatureDoesNotVerify,      // the short ALTERED report
  kManifestNotObjectOfStrings,  // the short INDETERMINATE report
  kNotPerformed,                // the page text check could not be performed: INDETERMINATE
  kFullReport,                  // every check ran
};

struct Verification {
  Ending ending = Ending::kUsage;
  outcome::ExitCode exitCode = outcome::ExitCode::kUsage;
  // Set for every ending that reaches a report. The exit code of a report
  // is exitCodeOf(*verdict), always.
  std::optional<outcome::VerdictKind> verdict;

  // The command line (empty path and defaults for the usage ending).
  std::string path;  // exactly as given
  std::optional<std::string> expectedFingerprint;
  bool showPageText = false;

  // The file's bytes, read before the PDF is opened; absent when it could not
  // be read as a regular file.
  std::optional<file::FileFacts> file;

  // kFatal: the message without "error: ", outside values already shown().
  std::string fatalMessage;

  // Known once the document opened (pageCount, also for a fatal ending after
  // that) and once the seal was located (sealSource).
  std::optional<std::int64_t> pageCount;
  std::optional<seal::SealSource> sealSource;

  // CHECK 1; absent before the seal decoded.
  std::optional<bool> signatureVerifies;
  // Only once CHECK 1 verified: the manifest (when it is an object of
  // strings) and the digest of the signed bytes.
  std::optional<manifest::Manifest> manifest;
  std::optional<std::string> manifestSha256;

  // kNotPerformed: why CHECK 2 could not be performed.
  std::optional<outcome::NotPerformed> notPerformed;

  // kFullReport only.
  page::PageLayout layout;
  page::PageTextState pageText;
  std::vector<std::int64_t> annotatedPages;  // 1-based, ascending
  std::optional<crypto::SigningKeyState> signingKey;
  // Absent when the seal was read from the printed page (nothing to compare).
  std::optional<std::vector<seal::CrossCheckRow>> crossCheck;
  outcome::Findings findings;
};

}  // namespace kv::report
