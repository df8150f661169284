// Two fixed P-256 key pairs for tests only, and ECDSA-SHA256 signing with
// them. The scalars are hard-coded so that fixtures and expected fingerprints
// are the same on every run; they protect nothing and must never sign
// anything outside the test suite.
#include "support/test_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kv::testing {
namespace {

struct TestKeyHex {
  const char* privateScalar;  // 32 bytes, big-endian
  const char* publicPoint;    // 64 bytes, X then Y, big-endian
};

constexpr TestKeyHex kIssuerTestKey{
    "3f7f246e98cb88661d17d0789babd9ec10aaaa9b07981c60c127a5b0a27570f5",
    "aa8ac7f9d1242613d9d52a3e556c22b8143084a571b5853df9b00eb4425d1cea"
    "05dab3e2e6fb83475c0ed4dd63e8bc16f2008764b293da49fbce50bf407126b1",
};

constexpr TestKeyHex kOtherTestKey{
    "ca3dd5d812036493bad5049565fac265c1abe307d2f80bf882a4b966fe088c7e",
    "d4f03139562ba2316352130b8218502a662c00e71c8d3a9c3115779ff01831c7"
    "09ef9912829474c9de005d5716f2238dc2364e187bb52f6d6b310d15f7fa92db",
};

const TestKeyHex& hexOf(TestKey key) {
  return key == TestKey::kIssuer ? kIssuerTestKey : kOtherTestKey;
}

template <auto FreeFunction>
struct Deleter {
  template <typename T>
  void operator()(T* handle) const {
    FreeFunction(handle);
  }
};

using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// The keys are constants: failing to use them means the test build is broken,
// and a test that carried on would only fail somewhere less obvious.
[[noreturn]] void brokenTestKeys() { std::abort(); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  brokenTestKeys();
}

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
  }
  return bytes;
}

PkeyPtr privateKeyOf(TestKey key) {
  const std::vector<std::uint8_t> scalar = fromHex(hexOf(key).privateScalar);
  std::vector<std::uint8_t> point = fromHex(hexOf(key).publicPoint);
  point.insert(point.begin(), 0x04);

  BignumPtr priv(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!priv || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    brokenTestKeys();
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    brokenTestKeys();
  }
  PkeyPtr pkey(made);
  // A hard-coded public point that does not belong to the scalar would make
  // every "valid signature" fixture fail to verify for the wrong reason.
  PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) brokenTestKeys();
  return pkey;
}

}  // namespace

std::array<std::uint8_t, 64> publicKeyOf(TestKey key) {
  const std::vector<std::uint8_t> bytes = fromHex(hexOf(key).publicPoint);
  std::array<std::uint8_t, 64> raw{};
  if (bytes.size() != raw.size()) brokenTestKeys();
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return raw;
}

std::vector<std::uint8_t> signDer(TestKey key, std::string_view message) {
  PkeyPtr pkey = privateKeyOf(key);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) {
    brokenTestKeys();
  }
  static constexpr unsigned char kNothing = 0;
  const auto* data =
      message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data, message.size()) != 1) brokenTestKeys();
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, message.size()) != 1) {
    brokenTestKeys();
  }
  signature.resize(length);
  ERR_clear_error();
  return signature;
}

}  // namespace kv::testing
