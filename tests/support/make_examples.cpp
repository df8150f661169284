// Writes the example certificates under examples/ from readable descriptions.
// Usage: kv_make_examples <examples-directory>
// The PDFs are committed; regenerate them only when the fixture builder
// changes, then refresh the expected reports and review the difference.
#include <iostream>

#include "support/certificate.h"
#include "support/run_binary.h"

using namespace kv::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kv_make_examples <examples-directory>\n";
    return 2;
  }
  const std::string dir = argv[1];

  // As issued.
  const SealedCertificate genuine = CertificateBuilder{}.seal();
  writeFile(dir + "/genuine.pdf", writePdf(genuine.pdf));

  // The drive serial edited on the page after signing.
  SealedCertificate edited = genuine;
  edited.pdf.pages[0].lines[3] = "Drive serial: S6PUNX0T654321A";
  writeFile(dir + "/edited-page-text.pdf", writePdf(edited.pdf));

  // A reviewer's note added on the first page.
  SealedCertificate annotated = genuine;
  annotated.pdf.pages[0].annotations = {AnnotationKind::kText};
  writeFile(dir + "/annotated.pdf", writePdf(annotated.pdf));

  // The same record issued (or re-signed) by another installation's key.
  CertificateBuilder other;
  other.key = TestKey::kOther;
  writeFile(dir + "/other-installation.pdf", writePdf(other.seal().pdf));

  // A record from a schema this build does not implement.
  CertificateBuilder future;
  future.fieldChanges = {{"schemaVersion", "5"}};
  writeFile(dir + "/unsupported-schema.pdf", writePdf(future.seal().pdf));

  std::cout << "issuer fingerprint: " << genuine.fingerprint << "\n";
  return 0;
}
