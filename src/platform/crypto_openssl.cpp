// SHA-256, strict DER signature parsing, raw P-256 key import and ECDSA
// verification over OpenSSL 3 libcrypto (EVP interfaces only).
//
// Every handle lives in a unique_ptr with its free function, every call is
// checked, and the OpenSSL error queue is emptied before each public function
// returns, so a failure here never leaves state behind for a later call to
// trip over. OpenSSL prints nothing unless asked, and nothing here asks.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/crypto.h"
#include "platform/out_of_memory.h"

namespace kv::crypto {
namespace {

template <auto FreeFunction>
struct Deleter {
  template <typename T>
  void operator()(T* handle) const {
    FreeFunction(handle);
  }
};

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// Empties the error queue when a public function returns, whatever the path.
// A failure that came from an allocation is not an answer about the
// signature or the key: it ends the run as memory running out, rather than
// as a signature that does not verify.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() = default;
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
  ~ErrorQueueGuard() {
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
      if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) platform::endOutOfMemory();
    }
  }
};

// Started once, before any other call, without reading openssl.cnf (or
// whatever file OPENSSL_CONF names): nothing in a machine's configuration
// may change how a signature is checked or load a module into this process,
// and reading it costs more than checking the signature. No exit handler
// either: the process ends once the report is written, and tearing the
// library down first would only delay that. False when the library cannot
// start; every call below then fails as it would over a broken library.
bool startOpenSsl() {
  static const bool started =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return started;
}

// SHA-256, fetched from the default provider once for the process and kept:
// EVP_sha256() would have every digest and verification look it up again.
// Never freed, like the library itself. Null when the library cannot give
// it; every use then fails as over a broken library.
const EVP_MD* sha256Method() {
  static const EVP_MD* const method =
      startOpenSsl() ? EVP_MD_fetch(nullptr, "SHA2-256", nullptr) : nullptr;
  return method;
}

// OpenSSL wants a pointer even for an empty buffer.
const unsigned char* dataOrEmpty(std::span<const std::uint8_t> bytes) {
  static constexpr unsigned char kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

class OpenSslP256Verifier final : public P256Verifier {
 public:
  explicit OpenSslP256Verifier(PkeyPtr key) : key_(std::move(key)) {}

  bool verify(std::span<const std::uint8_t> message,
              const EcdsaSignature& signature) const override {
    ErrorQueueGuard guard;
    if (!startOpenSsl()) return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || sha256Method() == nullptr) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, sha256Method(), nullptr, key_.get()) != 1) {
      return false;
    }
    const auto der = signature.der();
    // OpenSSL's ECDSA verification refuses r or s of zero or not below the
    // group order before any arithmetic; the tests hold it to that. Only a
    // result of exactly 1 is a valid signature: 0 is "does not verify" and a
    // negative value is an error, both of which are a refusal here.
    return EVP_DigestVerify(ctx.get(), dataOrEmpty(der), der.size(), dataOrEmpty(message),
                            message.size()) == 1;
  }

  bool verifyDigest(const Sha256Digest& digest, const EcdsaSignature& signature) const override {
    ErrorQueueGuard guard;
    if (!startOpenSsl()) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || sha256Method() == nullptr || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), sha256Method()) != 1) {
      return false;
    }
    const auto der = signature.der();
    // As verify(): only exactly 1 is a valid signature.
    return EVP_PKEY_verify(ctx.get(), dataOrEmpty(der), der.size(), digest.data(), digest.size()) ==
           1;
  }

 private:
  PkeyPtr key_;
};

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  ErrorQueueGuard guard;
  Sha256Digest digest{};
  unsigned int length = 0;
  const EVP_MD* method = sha256Method();
  MdCtxPtr ctx(method != nullptr ? EVP_MD_CTX_new() : nullptr);
  const bool ok = ctx && EVP_DigestInit_ex(ctx.get(), method, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), dataOrEmpty(data), data.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 &&
                  length == digest.size();
  // SHA-256 over memory fails only when the library itself is broken (no
  // memory, no default provider). A made-up digest would let a check pass or
  // fail for a reason nobody could see, so the run ends instead, through the
  // same out-of-memory ending as any other failed allocation.
  if (!ok) throw std::bad_alloc();
  return digest;
}

std::optional<EcdsaSignature> parseDerSignature(std::span<const std::uint8_t> der) {
  ErrorQueueGuard guard;
  if (!startOpenSsl()) return std::nullopt;
  if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
    return std::nullopt;
  }
  const unsigned char* cursor = der.data();
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig) return std::nullopt;
  // d2i stops at the end of the first structure; anything after it is not
  // part of a DER signature.
  if (cursor != der.data() + der.size()) return std::nullopt;

  // d2i accepts BER lengths: a long-form length, of the sequence or of an
  // integer, parses. OpenSSL 3.0 refuses negative, empty and zero-padded
  // integers itself, but older and other builds have not, and which forms a
  // library tolerates is its own choice. Only the canonical encoding of the
  // values read is accepted: re-encode and require the very same bytes.
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  if (r == nullptr || s == nullptr || BN_is_negative(r) || BN_is_negative(s)) {
    return std::nullopt;
  }
  const int encodedLength = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (encodedLength <= 0 || static_cast<std::size_t>(encodedLength) != der.size()) {
    return std::nullopt;
  }
  Bytes encoded(der.size());
  unsigned char* out = encoded.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != encodedLength) return std::nullopt;
  if (!std::equal(encoded.begin(), encoded.end(), der.begin(), der.end())) return std::nullopt;
  return EcdsaSignature(std::move(encoded));
}

std::unique_ptr<P256Verifier> importP256RawKey(std::span<const std::uint8_t> raw) {
  ErrorQueueGuard guard;
  if (!startOpenSsl() || raw.size() != 64) return nullptr;

  // The SEC 1 uncompressed point. Building it here means the caller can never
  // smuggle in a compressed or hybrid form: only X and Y are theirs.
  std::array<unsigned char, 65> point{};
  point[0] = 0x04;
  std::copy(raw.begin(), raw.end(), point.begin() + 1);
  char groupName[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };

  PkeyCtxPtr importCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!importCtx || EVP_PKEY_fromdata_init(importCtx.get()) != 1) return nullptr;
  EVP_PKEY* imported = nullptr;
  if (EVP_PKEY_fromdata(importCtx.get(), &imported, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  PkeyPtr key(imported);
  if (!key) return nullptr;

  // Decoding the point already refuses coordinates of p or more and points
  // off the curve; the full public-key check says so explicitly and also
  // refuses the point at infinity, so the guarantee does not rest on how one
  // OpenSSL version happens to decode.
  PkeyCtxPtr checkCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!checkCtx || EVP_PKEY_public_check(checkCtx.get()) != 1) return nullptr;

  return std::make_unique<OpenSslP256Verifier>(std::move(key));
}

}  // namespace kv::crypto
