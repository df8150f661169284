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
// character removed. The labels are searched for as characters
// (unicode::findText): canonically equivalent forms match, and a match begins
// and ends between two characters. The block's own characters are kept as
// extracted, never normalised: what a caller decodes is what the page holds.
// Absent when the suffix does not occur or nothing but white space follows
// it. Pure; does not decode or validate the block.
std::optional<std::string> readPrintedBlock(std::string_view labelSuffix, std::string_view text);

// The same block as it stands in `text`, white space included: a view into
// `text`. Absent only when the suffix does not occur; the block may be empty
// or all white space.
std::optional<std::string_view> findPrintedBlock(std::string_view labelSuffix,
                                                 std::string_view text);

// `text` without its white-space characters: user-perceived characters whose
// first scalar has the White_Space property (a CR LF pair is one character).
std::string removeWhiteSpace(std::string_view text);

}  // namespace kv::seal
