/*
 * Tests P-256 signature checking in three layers: the parser for DER signatures, the import of raw
 * 64-byte public keys, and verification itself. Small helpers turn hex into bytes and build or
 * take apart DER, so that a test can change one part of an otherwise good signature. The fixture
 * joins the layers: it imports the key, parses the signature, then checks the message and its
 * digest. Parsing judges the encoding alone, while the range of r and s is left to verification,
 * and the cases hold both sides to that split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "support/test_keys.h"

namespace kv::crypto {
namespace {

using kv::testing::publicKeyOf;
using kv::testing::signDer;
using kv::testing::TestKey;

// Takes two digits at a time, so "3006" gives 0x30, 0x06, and drops an odd last digit. Spaces have
// to be removed beforehand, because one in the middle would shift the pairing of every digit after
// it.
Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Taking Bytes by initializer list lets a caller mix literal bytes and variables, as in
// concat({{0x04}, issuer}).
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes rawKey(TestKey key) {
  const auto raw = publicKeyOf(key);
  return {raw.begin(), raw.end()};
}

// A view without a copy: the text has to outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The P-256 group order n.
const Bytes kOrder = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// DER INTEGER of an unsigned big-endian magnitude, minimal and positive.
Bytes derInteger(Bytes magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
  // The first bit of a DER integer is its sign, so a magnitude of 0x80 or more gets a zero byte in
  // front: {0x80} becomes 02 02 00 80. The loop above keeps the last byte, so zero stays 02 01 00.
  if (magnitude.empty() || magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0x00);
  // One length byte is enough below 128; the magnitudes used here have at most 33 bytes.
  return concat({{0x02, static_cast<std::uint8_t>(magnitude.size())}, magnitude});
}

// Two integers of 33 bytes take 2 * (2 + 33) = 70 bytes, so the sequence length fits the short
// form as well.
Bytes derSignature(const Bytes& r, const Bytes& s) {
  const Bytes body = concat({derInteger(r), derInteger(s)});
  return concat({{0x30, static_cast<std::uint8_t>(body.size())}, body});
}

// r and s of a signature made by signDer (short-form lengths throughout).
std::pair<Bytes, Bytes> splitSignature(const Bytes& der) {
  // Byte 3 is the length of r, after the sequence header and the tag of r. In 30 06 02 01 01 02 01
  // 01 rLength is 1, so r is byte 4, the length of s is byte 6 and s starts at byte 7. Both keep
  // the sign byte that DER may have added.
  const std::size_t rLength = der.at(3);
  const Bytes r(der.begin() + 4, der.begin() + 4 + rLength);
  const std::size_t sLength = der.at(5 + rLength);
  const Bytes s(der.begin() + 6 + rLength, der.begin() + 6 + rLength + sLength);
  return {r, s};
}

// a + n, big-endian; a is at most 33 bytes with a leading zero.
Bytes plusOrder(const Bytes& a) {
  // One byte more than the order has, so that the carry out of the top byte is kept. The loop runs
  // from the least significant byte: 0xFF + 0x51 is 0x150, which stores 0x50 and carries 1.
  Bytes sum(33, 0);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 33; ++i) {
    const unsigned x = i < a.size() ? a[a.size() - 1 - i] : 0;
    const unsigned y = i < kOrder.size() ? kOrder[kOrder.size() - 1 - i] : 0;
    const unsigned total = x + y + carry;
    sum[32 - i] = static_cast<std::uint8_t>(total & 0xFF);
    carry = total >> 8;
  }
  return sum;
}

struct DerCase {
  const char* name;
  const char* hex;
  bool parses;
};

TEST(ParseDerSignature, AcceptsOnlyStrictDer) {
  const DerCase cases[] = {
      {"minimal", "3006020101020101", true},
      {"leading zero that keeps a high bit positive", "300702020080020101", true},
      {"r of zero is left to verification", "3006020100020101", true},
      {"empty input", "", false},
      {"long-form sequence length", "308106020101020101", false},
      {"long-form integer length", "30070281010102 0101", false},
      {"indefinite sequence length", "30800201010201010000", false},
      {"trailing byte", "300602010102010100", false},
      {"sequence length too long", "3007020101020101", false},
      {"sequence length too short", "3005020101020101", false},
      {"negative r", "3006020181020101", false},
      {"negative s", "3006020101020181", false},
      {"non-minimal r", "30070202000102 0101", false},
      {"zero-length r", "30050200020101", false},
      {"set instead of sequence", "3106020101020101", false},
      {"one integer only", "3003020101", false},
      {"three integers", "3009020101020101020101", false},
      {"octet string in place of an integer", "3006040101020101", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hex(c.hex);
    // The spaces in some cases are there for the reader and would upset the pairs in fromHex.
    std::erase(hex, ' ');
    EXPECT_EQ(parseDerSignature(fromHex(hex)).has_value(), c.parses);
  }
}

TEST(ParseDerSignature, RefusesRawConcatenationAndKeepsExactBytes) {
  const Bytes der = signDer(TestKey::kIssuer, "manifest");
  const auto parsed = parseDerSignature(der);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(Bytes(parsed->der().begin(), parsed->der().end()), der);

  // The 64-byte r || s form some tools emit instead of DER.
  auto [r, s] = splitSignature(der);
  // A 33-byte value holds the DER sign byte, which the raw form lacks. It has to go before the
  // padding below, where 32 - 33 would wrap round; a 31-byte value then gets one zero in front.
  if (r.size() == 33) r.erase(r.begin());
  if (s.size() == 33) s.erase(s.begin());
  r.insert(r.begin(), 32 - r.size(), 0);
  s.insert(s.begin(), 32 - s.size(), 0);
  EXPECT_FALSE(parseDerSignature(concat({r, s})).has_value());
}

TEST(ImportP256RawKey, AcceptsOnlyTheRawFormOfAPointOnTheCurve) {
  const Bytes issuer = rawKey(TestKey::kIssuer);
  Bytes offCurve = issuer;
  // Changes y by one. For a given x the curve has just y and p - y, so the new point is not on it.
  offCurve.back() ^= 0x01;
  // (0, y) lies on P-256; writing x as p names the same point with a
  // coordinate outside the field, which a lax decoder would reduce.
  const Bytes yForZeroX =
      fromHex("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4");
  const Bytes fieldPrime =
      fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  const Bytes spkiPrefix = fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");

  const struct {
    const char* name;
    Bytes raw;
    bool imports;
  } cases[] = {
      {"issuer test key", issuer, true},
      {"other test key", rawKey(TestKey::kOther), true},
      {"point with x of zero", concat({Bytes(32, 0), yForZeroX}), true},
      {"uncompressed point with 0x04", concat({{0x04}, issuer}), false},
      {"compressed point", concat({{0x02}, Bytes(issuer.begin(), issuer.begin() + 32)}), false},
      {"DER SubjectPublicKeyInfo", concat({spkiPrefix, {0x04}, issuer}), false},
      {"63 bytes", Bytes(issuer.begin(), issuer.end() - 1), false},
      {"empty", {}, false},
      {"off the curve", offCurve, false},
      {"all zero", Bytes(64, 0), false},
      {"x equal to p", concat({fieldPrime, yForZeroX}), false},
      {"y equal to p", concat({Bytes(issuer.begin(), issuer.begin() + 32), fieldPrime}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused key is reported as a null pointer.
    EXPECT_EQ(importP256RawKey(c.raw) != nullptr, c.imports);
  }
}

class VerifyTest : public ::testing::Test {
 protected:
  // A key or signature that fails to load also returns false, but records a failure first. Without
  // that, an EXPECT_FALSE on the result would pass for the wrong reason.
  bool verifies(TestKey key, std::string_view message, const Bytes& der) {
    const auto verifier = importP256RawKey(rawKey(key));
    if (!verifier) {
      ADD_FAILURE() << "test key does not import";
      return false;
    }
    const auto signature = parseDerSignature(der);
    if (!signature) {
      ADD_FAILURE() << "signature does not parse";
      return false;
    }
    // Every case holds for the digest form too, which the run uses.
    const bool byMessage = verifier->verify(bytesOf(message), *signature);
    EXPECT_EQ(verifier->verifyDigest(sha256(bytesOf(message)), *signature), byMessage);
    return byMessage;
  }
};

TEST_F(VerifyTest, SignatureVerifiesOnlyForItsMessageAndKey) {
  const std::string message = R"({"schemaVersion":"4"})";
  const Bytes der = signDer(TestKey::kIssuer, message);
  EXPECT_TRUE(verifies(TestKey::kIssuer, message, der));
  EXPECT_FALSE(verifies(TestKey::kOther, message, der));

  std::string altered = message;
  // Turns the "s" of schemaVersion into "S", a change of a single bit.
  altered[2] ^= 0x20;
  EXPECT_FALSE(verifies(TestKey::kIssuer, altered, der));
  EXPECT_FALSE(verifies(TestKey::kIssuer, message + " ", der));
  EXPECT_FALSE(verifies(TestKey::kIssuer, "", der));
}

// No bytes are still a message with a digest of its own, not a missing argument.
TEST_F(VerifyTest, EmptyMessageCanBeSigned) {
  EXPECT_TRUE(verifies(TestKey::kOther, "", signDer(TestKey::kOther, "")));
}

// r and s are residues modulo n. Values that are congruent to a valid pair but
// not in 1..n-1 must not verify, or signatures become malleable and a lax
// implementation that reduces first would accept them.
TEST_F(VerifyTest, ScalarsOutsideTheOrderNeverVerify) {
  const std::string message = "manifest bytes";
  const Bytes der = signDer(TestKey::kIssuer, message);
  const auto [r, s] = splitSignature(der);
  // The control: r and s, taken apart and encoded again, still verify. The refusals below
  // therefore come from the changed values and not from derSignature.
  ASSERT_TRUE(verifies(TestKey::kIssuer, message, derSignature(r, s)));

  const struct {
    const char* name;
    Bytes der;
  } cases[] = {
      {"r + n", derSignature(plusOrder(r), s)}, {"s + n", derSignature(r, plusOrder(s))},
      {"r = 0", derSignature({0}, s)},          {"s = 0", derSignature(r, {0})},
      {"r = n", derSignature(kOrder, s)},       {"s = n", derSignature(r, kOrder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verifies(TestKey::kIssuer, message, c.der));
  }
}

}  // namespace
}  // namespace kv::crypto
