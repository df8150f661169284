// Builds sealed certificates the way the issuing product does: human pages,
// a manifest signed with a test key, and a machine-readable page printing the
// seal as labelled Base64 blocks. Tests change any part before or after
// signing to make the case they check.
//
//   CertificateBuilder cert;               // two human pages, issuer key
//   cert.humanPages[0].lines[1] = "...";   // before signing: part of the record
//   SealedCertificate sealed = cert.seal();
//   sealed.pdf.pages[0].lines[1] = "...";  // after signing: an edit
//   std::string bytes = writePdf(sealed.pdf);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/pdf_writer.h"
#include "support/test_keys.h"

namespace kv::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sets `key` to `value` in place, or appends it; std::nullopt removes it.
void setField(Fields& fields, const std::string& key, std::optional<std::string> value);

// The manifest as the issuer serialises it: a compact JSON object, members in
// the given order.
std::string toJson(const Fields& fields);

struct SealedCertificate {
  std::string manifestBytes;    // what was signed
  std::string manifestBase64;   // "m"
  std::string signatureBase64;  // "s"
  std::string publicKeyBase64;  // "k"
  std::string fingerprint;      // of the signing key, grouped
  PdfDescription pdf;           // human pages, machine page, Subject set
};

struct CertificateBuilder {
  std::vector<PageDescription> humanPages = defaultHumanPages();
  TestKey key = TestKey::kIssuer;
  // Fields added to (or replacing) the defaults; nullopt removes a default.
  std::vector<std::pair<std::string, std::optional<std::string>>> fieldChanges;
  // When set, signed and carried instead of the generated manifest.
  std::optional<std::string> manifestBytes;

  // The manifest the issuer would write for the human pages: schema "4",
  // "canon-1", tool fields, the key fingerprint, page counts, the canonical
  // page text and its digest, and the values printed on the pages.
  Fields defaultFields() const;
  Fields fields() const;  // defaults with fieldChanges applied

  // Signs and lays out the certificate; the Subject carries the seal.
  SealedCertificate seal() const;

  static std::vector<PageDescription> defaultHumanPages();
};

// The machine-readable page for a seal (labels, wrapped blocks, fingerprint).
PageDescription machinePage(const std::string& manifestBase64, const std::string& signatureBase64,
                            const std::string& publicKeyBase64, const std::string& fingerprint,
                            const std::string& manifestDigest);

// The Subject text "KAVELORNE-SEAL-V1:{"m":..,"s":..,"k":..}".
std::string subjectFor(const SealedCertificate& sealed);

}  // namespace kv::testing
