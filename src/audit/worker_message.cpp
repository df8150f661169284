#include "audit/worker_message.h"

#include <fstream>
#include <sstream>
#include <variant>

#include "crypto/digest.h"
#include "crypto/signature_check.h"
#include "report/report.h"
#include "seal/seal.h"

namespace kv::audit {
namespace {

std::optional<std::string> fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return bytes.str();
}

// The verdict code from the run's exit code and VERDICT line.
std::string verdictCodeOf(int exitCode, const std::string& headline) {
  switch (exitCode) {
    case 1:
      return "altered";
    case 4:
      return "indeterminate";
    case 5:
      return "signerMismatch";
    default:
      return headline.find("SIGNER NOT ESTABLISHED") != std::string::npos
                 ? "unalteredSignerNotEstablished"
                 : "unalteredSignerMatches";
  }
}

}  // namespace

json::Value verifyForBatch(const std::string& path, const run::PdfOpener& openPdf) {
  // A path that begins with "-" would be read as an option.
  const std::string argument = path.starts_with("-") ? "./" + path : path;
  std::ostringstream out, err;
  const int exitCode = run::toInt(run::runVerification({argument}, openPdf, out, err));

  json::Value v = json::Value::object();
  json::Value& file = v.set("file", json::Value::object());
  file.set("path", path);
  file.set("name", report::fileNameOf(path));
  const std::optional<std::string> bytes = fileBytes(path);
  file.set("size", bytes ? json::Value(static_cast<std::int64_t>(bytes->size())) : json::Value());
  file.set("sha256", bytes ? json::Value(crypto::sha256Hex(*bytes)) : json::Value());
  v.set("exitCode", exitCode);

  const std::string report = out.str(), error = err.str();
  if (exitCode == 3 && error.starts_with("error: ")) {
    std::string message = error.substr(7);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    v.set("fatal", json::Value::object()).set("message", message);
  } else {
    v.set("fatal", json::Value());
  }
  const std::size_t at = report.find("\nVERDICT: ");
  if (at != std::string::npos) {
    const std::size_t start = at + 10;
    const std::string headline = report.substr(start, report.find('\n', start) - start);
    json::Value& verdict = v.set("verdict", json::Value::object());
    verdict.set("code", verdictCodeOf(exitCode, headline));
    verdict.set("headline", headline);
  } else {
    v.set("verdict", json::Value());
  }

  // The signing key and, when the signature verifies, the signed fields.
  json::Value& checks = v.set("checks", json::Value::object());
  checks.set("signature", json::Value());
  checks.set("signingKey", json::Value());
  v.set("manifest", json::Value());
  v.set("manifestSha256", json::Value());
  if (exitCode != 3) {
    if (std::unique_ptr<seal::PdfSource> document = openPdf(path)) {
      auto decoded = seal::decodeSeal(seal::locateSeal(*document));
      if (auto* seal = std::get_if<seal::DecodedSeal>(&decoded)) {
        const bool verifies =
            crypto::verifyManifestSignature(seal->manifestBytes, seal->signature, *seal->verifier);
        checks.set("signature", json::Value::object())
            .set("result", verifies ? "verifies" : "doesNotVerify");
        checks.set("signingKey", json::Value::object())
            .set("documentFingerprint", crypto::fingerprintOfKey(seal->publicKey));
        const std::string manifestText(seal->manifestBytes.begin(), seal->manifestBytes.end());
        std::optional<json::Value> manifest = json::parse(manifestText);
        if (verifies && manifest && manifest->kind() == json::Value::Kind::kObject) {
          v.set("manifest", *manifest);
          v.set("manifestSha256", crypto::sha256Hex(manifestText));
        }
      }
    }
  }

  json::Value message = json::Value::object();
  message.set("verification", std::move(v));
  message.set("reportText", report);
  message.set("errorText", error);
  return message;
}

}  // namespace kv::audit
