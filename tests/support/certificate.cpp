/*
 * Produces signed test certificates: page lines and field values become a JSON manifest, which is
 * signed, encoded as Base64, printed on an added last page and repeated in the Subject. seal()
 * drives this and calls fields() unless manifest bytes were supplied. The human pages feed both
 * the PDF and the generated manifest, so edits made before seal() reach both, while edits to the
 * returned pages leave the signed record as it was.
 */
#include "support/certificate.h"

#include <algorithm>
#include <cstdio>

#include "crypto/digest.h"
#include "page/canon.h"
#include "seal/base64.h"

namespace kv::testing {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// An empty text adds no line, and width must be above zero or the loop would not advance. At width
// 64, the 88 Base64 characters of a 64-byte key become lines of 64 and 24.
void appendWrapped(std::vector<std::string>& lines, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < text.size(); i += width) lines.push_back(text.substr(i, width));
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// Replacing keeps the entry's position, which matters because toJson writes members in this order
// and the signature covers the resulting bytes. Removing a key that is not there does nothing.
void setField(Fields& fields, const std::string& key, std::optional<std::string> value) {
  auto it =
      std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
  if (!value) {
    if (it != fields.end()) fields.erase(it);
  } else if (it != fields.end()) {
    it->second = std::move(*value);
  } else {
    fields.emplace_back(key, std::move(*value));
  }
}

// Every value is written as a JSON string, numbers included, so a page count of 2 appears as "2"
// in quotes.
std::string toJson(const Fields& fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonString(fields[i].first) + ':' + jsonString(fields[i].second);
  }
  return out + "}";
}

// The certificate ID, drive, method, times, result and operator are spelled out again in
// defaultFields(). Changing one here without the other makes the manifest disagree with the pages.
std::vector<PageDescription> CertificateBuilder::defaultHumanPages() {
  PageDescription first;
  first.lines = {
      "CERTIFICATE OF DATA ERASURE",
      "Certificate ID: KVL-2026-000417",
      "Drive model: Samsung SSD 870 EVO 1TB",
      "Drive serial: S6PUNX0T123456A",
      "Capacity: 1000204886016 bytes",
      "Method: NIST SP 800-88 Rev. 1 Purge (cryptographic erase)",
      "Started: 2026-11-30T09:14:02Z",
      "Completed: 2026-11-30T09:15:47Z",
      "Result: PASSED",
  };
  PageDescription second;
  second.lines = {
      "METHODOLOGY AND LIMITATIONS",
      "Operator: J. Okafor",
      "The drive's media encryption key was replaced and the previous key destroyed.",
      "Verification read 4096 random sectors after erasure; none held prior data.",
      "This certificate describes the drive named above and no other.",
  };
  return {first, second};
}

Fields CertificateBuilder::defaultFields() const {
  // Line feeds separate the lines of a page and one more closes each page, the last included:
  // pages {a, b} and {c} give "a\nb\nc\n" before canonicalisation.
  std::string joined;
  for (const PageDescription& page : humanPages) {
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += page.lines[i];
    }
    joined += '\n';
  }
  const std::string canonical = page::canonicalisePageText(joined);
  const auto publicKey = publicKeyOf(key);
  // The document count is one above the human count because seal() appends the machine page. The
  // digest is taken from the same canonical string that is stored, so the two agree until a field
  // change alters one of them.
  Fields fields = {
      {"schemaVersion", "4"},
      {"pageCanonAlgorithm", "canon-1"},
      {"toolName", "Kavelorne Dravo"},
      {"toolVersion", "3.2.0"},
      {"toolBuild", "3200"},
      {"signingKeyFingerprint", crypto::fingerprintOfKey(publicKey)},
      {"signingKeyBacking", "Secure Enclave"},
      {"humanPageCount", std::to_string(humanPages.size())},
      {"documentPageCount", std::to_string(humanPages.size() + 1)},
      {"pageCanonicalText", canonical},
      {"pageCanonicalSHA256", crypto::sha256Hex(canonical)},
      {"certificateId", "KVL-2026-000417"},
      {"driveModel", "Samsung SSD 870 EVO 1TB"},
      {"driveSerial", "S6PUNX0T123456A"},
      {"wipeMethod", "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)"},
      {"wipeStarted", "2026-11-30T09:14:02Z"},
      {"wipeCompleted", "2026-11-30T09:15:47Z"},
      {"wipeResult", "PASSED"},
      {"operatorName", "J. Okafor"},
  };
  return fields;
}

Fields CertificateBuilder::fields() const {
  Fields result = defaultFields();
  // Changes apply in order, so the last one for a key wins. They come after the derived values are
  // computed: replacing pageCanonicalText leaves pageCanonicalSHA256 describing the old text.
  for (const auto& [k, v] : fieldChanges) setField(result, k, v);
  return result;
}

SealedCertificate CertificateBuilder::seal() const {
  SealedCertificate sealed;
  // Supplied bytes are signed as they are, even if they are not JSON, and fieldChanges then has no
  // effect.
  sealed.manifestBytes = manifestBytes ? *manifestBytes : toJson(fields());
  const auto publicKey = publicKeyOf(key);
  sealed.manifestBase64 = seal::encodeBase64(bytesOf(sealed.manifestBytes));
  // The signature covers the manifest bytes themselves, not their Base64 text.
  sealed.signatureBase64 = seal::encodeBase64(signDer(key, sealed.manifestBytes));
  sealed.publicKeyBase64 =
      seal::encodeBase64(std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()));
  sealed.fingerprint = crypto::fingerprintOfKey(publicKey);
  sealed.pdf.pages = humanPages;
  sealed.pdf.pages.push_back(machinePage(sealed.manifestBase64, sealed.signatureBase64,
                                         sealed.publicKeyBase64, sealed.fingerprint,
                                         crypto::sha256Hex(sealed.manifestBytes)));
  // Has to follow the encoding steps, since subjectFor reads the three Base64 texts from sealed.
  sealed.pdf.subject = subjectFor(sealed);
  return sealed;
}

// The printed-page search depends on these labels: a block starts after its label's ending, such
// as "exact signed bytes)", and stops at the next section label. Rewording or reordering them can
// change what locateSeal reads.
PageDescription machinePage(const std::string& manifestBase64, const std::string& signatureBase64,
                            const std::string& publicKeyBase64, const std::string& fingerprint,
                            const std::string& manifestDigest) {
  constexpr std::size_t kWidth = 64;
  PageDescription page;
  auto& lines = page.lines;
  lines.push_back("MACHINE-READABLE RECORD");
  lines.push_back("SIGNED MANIFEST (Base64 of the exact signed bytes)");
  appendWrapped(lines, manifestBase64, kWidth);
  lines.push_back("ECDSA P-256 SIGNATURE (Base64, DER)");
  appendWrapped(lines, signatureBase64, kWidth);
  lines.push_back("PUBLIC KEY (Base64, 64-byte uncompressed point)");
  appendWrapped(lines, publicKeyBase64, kWidth);
  lines.push_back("SIGNING KEY FINGERPRINT (SHA-256)");
  // The line break replaces the character at index 39, which is printed on neither line. The
  // fingerprint must have at least 40 characters, or substr(40) throws.
  lines.push_back(fingerprint.substr(0, 39));
  lines.push_back(fingerprint.substr(40));
  lines.push_back("MANIFEST DIGEST (SHA-256)");
  lines.push_back(manifestDigest);
  lines.push_back("HOW TO VERIFY");
  lines.push_back("Run kavelorne-verify on this file, or decode the blocks above by hand:");
  lines.push_back("base64 -d < manifest.b64 | shasum -a 256");
  return page;
}

// Nothing is escaped, which works because Base64 has no quote or backslash. After changing a text
// in a sealed certificate, call this again to bring the Subject into line.
std::string subjectFor(const SealedCertificate& sealed) {
  return "KAVELORNE-SEAL-V1:{\"m\":\"" + sealed.manifestBase64 + "\",\"s\":\"" +
         sealed.signatureBase64 + "\",\"k\":\"" + sealed.publicKeyBase64 + "\"}";
}

}  // namespace kv::testing
