#include "seal/seal.h"

#include <algorithm>

#include "platform/json.h"
#include "platform/unicode.h"
#include "seal/base64.h"
#include "seal/joined_text.h"
#include "seal/printed_block.h"

namespace kv::seal {

std::string_view descriptionOf(SealSource source) {
  switch (source) {
    case SealSource::kFromAttributes:
      return "the PDF's document attributes";
    case SealSource::kFromPrintedPage:
      break;
  }
  return "the printed machine-readable page (document attributes absent)";
}

std::optional<Seal> parseAttributeSeal(std::string_view subject) {
  // The prefix is matched as characters: written with a character
  // equivalent to one of its own it is still the seal's, and followed by a
  // mark that joins its last character it is not.
  const std::optional<std::size_t> prefixLength = unicode::matchPrefix(subject, kSealPrefix);
  if (!prefixLength) return std::nullopt;
  std::optional<json::StringMembers> members =
      json::parseObjectOfStrings(subject.substr(*prefixLength));
  if (!members) return std::nullopt;
  Seal seal;
  seal.source = SealSource::kFromAttributes;
  for (auto& [key, value] : *members) {
    if (key == "m") seal.manifestText = std::move(value);
    if (key == "s") seal.signatureText = std::move(value);
    if (key == "k") seal.publicKeyText = std::move(value);
  }
  return seal;
}

Seal locateSeal(const PdfSource& document) {
  // The run's one reader of the Subject.
  SubjectAttribute subject = document.takeSubject();
  if (subject.kind == SubjectAttribute::Kind::kText) {
    if (std::optional<Seal> seal = parseAttributeSeal(subject.text)) return std::move(*seal);
  }

  // Without a seal in the attributes the blocks are looked for in the text
  // of every page, before the manifest says which pages hold the record:
  // the whole document is read and kept, and the page text check then takes
  // its pages from what was read here. Only this rare path holds every page.
  const JoinedText joined = joinedPageText(document, 0);
  const std::string_view text = joined.view();
  Seal seal;
  seal.source = SealSource::kFromPrintedPage;
  seal.manifestText = readPrintedBlock(kManifestSuffix, text);
  if (!seal.manifestText) seal.manifestText = readPrintedBlock(kManifestFallbackSuffix, text);
  seal.signatureText = readPrintedBlock(kSignatureSuffix, text);
  seal.publicKeyText = readPrintedBlock(kPublicKeySuffix, text);
  return seal;
}

std::variant<DecodedSeal, DecodeFailure> decodeSeal(const Seal& seal) {
  std::optional<std::vector<std::uint8_t>> manifest;
  if (seal.manifestText) manifest = decodeBase64(*seal.manifestText);
  if (!manifest) return DecodeFailure{"no readable signed manifest in this document."};

  std::optional<crypto::EcdsaSignature> signature;
  if (seal.signatureText) {
    if (std::optional<std::vector<std::uint8_t>> der = decodeBase64(*seal.signatureText)) {
      signature = crypto::parseDerSignature(*der);
    }
  }
  if (!signature) return DecodeFailure{"no readable signature in this document."};

  std::unique_ptr<crypto::P256Verifier> verifier;
  std::optional<std::vector<std::uint8_t>> key;
  if (seal.publicKeyText) key = decodeBase64(*seal.publicKeyText);
  if (key && key->size() == 64) verifier = crypto::importP256RawKey(*key);
  if (!verifier) return DecodeFailure{"no readable public key in this document."};

  DecodedSeal decoded{std::move(*manifest), std::move(*signature), {}, std::move(verifier)};
  std::copy(key->begin(), key->end(), decoded.publicKey.begin());
  return decoded;
}

bool holdManifestAsBytes(Seal& seal, DecodedSeal& decoded) {
  if (!seal.manifestText || !isEncodingOf(*seal.manifestText, decoded.manifestBytes)) return false;
  seal.manifestText.reset();
  seal.manifestBytes = std::move(decoded.manifestBytes);
  decoded.manifestBytes.clear();
  return true;
}

}  // namespace kv::seal
