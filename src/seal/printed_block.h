// Reading one labelled block back from the machine-readable page's text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kv::seal {

// Label suffixes of the printed blocks.
inline constexpr std::string_view kManifestSuffix = "exact signed bytes)";
inline constexpr std::string_view kManifestFallbackSuffix = "canonical JSON)";
inline constexpr std::string_view kSignatureSuffix = "SIGNATURE (Base64, DER)";
inline constexpr std::string_view kPublicKeySuffix = "uncompressed point)";
inline constexpr std::string_view kFingerprintSuffix = "FINGERPRINT (SHA-256)";

// Any of these ends a block.
inline constexpr std::array<std::string_view, 7> kSectionLabels = {
    "SIGNED MANIFEST", "ECDSA P-256 SIGNATURE", "PUBLIC KEY",    "SIGNING KEY FINGERPRINT",
    "MANIFEST DIGEST", "PAGE 1 DIGEST",         "HOW TO VERIFY",
};

// The block that follows the first occurrence of `labelSuffix` in `text`, up
// to the earliest section label after it (or the end), with every white-space
// character removed. Matching is by canonical equivalence. Absent when the
// suffix does not occur or nothing but white space follows it. Pure; does not
// decode or validate the block.
std::optional<std::string> readPrintedBlock(std::string_view labelSuffix, std::string_view text);

// readPrintedBlock for a text the caller has already put in NFC
// (unicode::toNfc), so that reading several blocks from one long text
// normalises it once. The two agree only on a text in NFC.
std::optional<std::string> readPrintedBlockFromNfc(std::string_view labelSuffix,
                                                   std::string_view nfcText);

// `text` without its white-space characters: user-perceived characters whose
// first scalar has the White_Space property (a CR LF pair is one character).
std::string removeWhiteSpace(std::string_view text);

}  // namespace kv::seal
