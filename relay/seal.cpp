#include "relay/seal.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

namespace quillo {

namespace {
Key hkdf(std::string_view secret, std::string_view info) {
  Key key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (!ctx) throw std::runtime_error("HKDF unavailable");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSealSalt.data()),
                                        kSealSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  int ok = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF failed");
  return key;
}
}  // namespace

Key deriveKey(std::string_view secret) { return hkdf(secret, kSealInfo); }

Key joinToken(std::string_view secret) { return hkdf(secret, kJoinInfo); }

std::string joinVerifier(std::string_view secret) {
  const Key token = joinToken(secret);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(token.data(), token.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string base64url(const uint8_t* data, size_t len) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((len * 4 + 2) / 3);
  for (size_t i = 0; i < len; i += 3) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < len ? uint32_t{data[i + 1]} << 8 : 0) |
                       (i + 2 < len ? uint32_t{data[i + 2]} : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (i + 1 < len) out += kAlphabet[(n >> 6) & 63];
    if (i + 2 < len) out += kAlphabet[n & 63];
  }
  return out;
}

Bytes oldKeyNotice(uint8_t id) {
  Bytes notice{id, 0xFF};
  notice.insert(notice.end(), kOldKeyMark.begin(), kOldKeyMark.end());
  return notice;
}

Sealer::Sealer(const Key& key) : enc_(EVP_CIPHER_CTX_new()), dec_(EVP_CIPHER_CTX_new()) {
  if (!enc_ || !dec_) throw std::bad_alloc();
  rekey(key);
}

Sealer::~Sealer() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
}

void Sealer::rekey(const Key& key) {
  key_ = key;
  // Fix cipher and key once; each frame then only sets its nonce.
  EVP_EncryptInit_ex(enc_, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
  EVP_DecryptInit_ex(dec_, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
}

std::optional<Bytes> Sealer::seal(uint8_t id, const uint8_t* data, size_t len) {
  uint8_t nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  return sealWithNonce(id, nonce, data, len);
}

std::optional<Bytes> Sealer::sealWithNonce(uint8_t id, const uint8_t* nonce, const uint8_t* data,
                                           size_t len) {
  if (len > static_cast<size_t>(INT32_MAX) - 64) return std::nullopt;
  Bytes out(kMinFrame + len);
  out[0] = id;
  std::memcpy(&out[1], nonce, kNonceLen);
  uint8_t* ct = &out[1 + kNonceLen];
  int n = 0, fin = 0;
  if (EVP_EncryptInit_ex(enc_, nullptr, nullptr, nullptr, nonce) != 1) return std::nullopt;
  // An empty plaintext skips Update: a NULL output there would be read as additional data.
  if (len > 0 && EVP_EncryptUpdate(enc_, ct, &n, data, static_cast<int>(len)) != 1)
    return std::nullopt;
  if (EVP_EncryptFinal_ex(enc_, ct + n, &fin) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, kTagLen, ct + len) != 1) return std::nullopt;
  return out;
}

std::optional<Bytes> Sealer::open(const uint8_t* frame, size_t len) {
  if (len < kMinFrame || len - kMinFrame > static_cast<size_t>(INT32_MAX) - 64) return std::nullopt;
  const size_t n = len - kMinFrame;
  const uint8_t* nonce = frame + 1;
  const uint8_t* ct = nonce + kNonceLen;
  Bytes plain(n);
  int got = 0, fin = 0;
  if (EVP_DecryptInit_ex(dec_, nullptr, nullptr, nullptr, nonce) != 1) return std::nullopt;
  if (n > 0 && EVP_DecryptUpdate(dec_, plain.data(), &got, ct, static_cast<int>(n)) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, kTagLen, const_cast<uint8_t*>(ct + n)) != 1)
    return std::nullopt;
  uint8_t spare[16];  // GCM writes nothing at the end, but never hand it a NULL output
  if (EVP_DecryptFinal_ex(dec_, n > 0 ? plain.data() + got : spare, &fin) != 1) return std::nullopt;
  return plain;
}

bool KeyNotices::due(uint8_t id, SteadyTime now) {
  auto it = last_.find(id);
  if (it != last_.end() && now - it->second <= seconds(3.0)) return false;
  last_[id] = now;
  return true;
}

}  // namespace quillo
