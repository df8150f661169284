// Project Wycheproof's ECDSA P-256 / SHA-256 vectors through the same two
// steps the seal goes through: strict DER parsing, then verification. A
// strict verifier refuses every "invalid" vector at one of the two steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/crypto.h"

namespace kv::crypto {
namespace {

// Built from the KV_SOURCE_DIR macro, so the vectors are found whatever directory the test is run
// from.
const std::filesystem::path kVectors = std::filesystem::path(KV_SOURCE_DIR) / ".." / "shared" /
                                       "vectors" / "ecdsa_secp256r1_sha256_test.json";

// Decodes two digits per byte, in either case: "4f" gives 4 * 16 + 15 = 79. An empty string yields
// an empty value, not nullopt, so an empty message still counts as decoded. Refusing odd lengths
// first keeps hex[i + 1] inside the string.
std::optional<Bytes> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The group's key as 0x04 || X || Y; files name the object "publicKey" or "key".
std::optional<Bytes> uncompressedKeyOf(const nlohmann::json& group) {
  // The first member holding "uncompressed" decides: if its hex is bad the result is nullopt, and
  // "key" is not tried.
  for (const char* member : {"publicKey", "key"}) {
    if (group.contains(member) && group[member].contains("uncompressed")) {
      return fromHex(group[member]["uncompressed"].get<std::string>());
    }
  }
  return std::nullopt;
}

TEST(Wycheproof, EcdsaP256Sha256) {
  std::ifstream in(kVectors);
  if (!in) GTEST_SKIP() << "Wycheproof vectors not present at " << kVectors.string();
  // With exceptions off, a syntax error comes back as a discarded value, which the next assertion
  // turns into a test failure.
  const nlohmann::json file = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(file.is_discarded()) << "vector file is not JSON";
  // Needed before the loop: operator[] on a const json object requires the key to exist.
  ASSERT_TRUE(file.contains("testGroups"));

  int valid = 0, invalid = 0, acceptable = 0;
  int refusedAtParse = 0, refusedAtVerify = 0, skippedGroups = 0;
  for (const auto& group : file["testGroups"]) {
    const auto key = uncompressedKeyOf(group);
    // 65 bytes are the 0x04 marker plus 32 for X and 32 for Y; the import below gets the 64 after
    // the marker.
    if (!key || key->size() != 65 || (*key)[0] != 0x04) {
      ++skippedGroups;  // not expressible in the raw 64-byte form
      continue;
    }
    const auto verifier = importP256RawKey(std::span(*key).subspan(1));
    ASSERT_NE(verifier, nullptr) << "a group's key does not import (first tcId "
                                 << group["tests"].at(0).value("tcId", 0) << ")";

    for (const auto& test : group["tests"]) {
      const int tcId = test["tcId"].get<int>();
      const std::string result = test["result"].get<std::string>();
      const auto message = fromHex(test["msg"].get<std::string>());
      const auto der = fromHex(test["sig"].get<std::string>());
      // Stops the whole test before either optional is dereferenced below.
      ASSERT_TRUE(message && der) << "tcId " << tcId << ": bad hex";

      const auto signature = parseDerSignature(*der);
      // The && short-circuits, so a signature refused by the parser leaves this false and is never
      // dereferenced.
      const bool verified = signature && verifier->verify(*message, *signature);
      if (result == "valid") {
        ++valid;
        // A parser refusal fails both expectations; a failure of the second alone points to
        // verification.
        EXPECT_TRUE(signature.has_value())
            << "tcId " << tcId << " valid but refused by the parser: " << test.value("comment", "");
        EXPECT_TRUE(verified) << "tcId " << tcId
                              << " valid but does not verify: " << test.value("comment", "");
      } else if (result == "invalid") {
        ++invalid;
        EXPECT_FALSE(verified) << "tcId " << tcId
                               << " invalid but verifies: " << test.value("comment", "");
        // An invalid vector that verifies lands in neither counter, so the two add up to the
        // invalid total only when none got through.
        if (!signature) {
          ++refusedAtParse;
        } else if (!verified) {
          ++refusedAtVerify;
        }
      } else {
        ++acceptable;  // either outcome is allowed
      }
    }
  }
  // Without these, a file whose groups were all skipped would pass with nothing checked.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  std::cout << "Wycheproof: " << valid << " valid, " << invalid << " invalid (" << refusedAtParse
            << " refused at parsing, " << refusedAtVerify << " at verification), " << acceptable
            << " acceptable, " << skippedGroups << " groups skipped\n";
}

}  // namespace
}  // namespace kv::crypto
