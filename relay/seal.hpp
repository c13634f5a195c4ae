#pragma once
// End-to-end sealing of phone frames: AES-256-GCM under a key derived from the pairing key.
// Frame layout, both directions: [phone id][12-byte nonce][ciphertext][16-byte tag].
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace quillo {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;

// The link's constants. The phone page, the relay's loader and the JavaScript tests hold the
// same values; tests/vectors/seal.json pins what they must produce.
inline constexpr std::string_view kSealSalt = "quillo-sealed-link-v1";
inline constexpr std::string_view kSealInfo = "e2e";
inline constexpr std::string_view kJoinInfo = "join";
inline constexpr std::string_view kOldKeyMark = "QLKEY";  // after [id][0xFF]
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kFrameHeader = 1 + kNonceLen;        // phone id, nonce
inline constexpr size_t kMinFrame = kFrameHeader + kTagLen;  // 29: an empty plaintext

// HKDF-SHA256 over the UTF-8 bytes of secret, salt kSealSalt, info kSealInfo.
Key deriveKey(std::string_view secret);

// The phone's proof that it holds the pairing key: the same HKDF with info kJoinInfo. Phones
// send it (base64url) on joining; it opens no frame.
Key joinToken(std::string_view secret);
// What the relay checks join tokens against: base64url (no padding) of SHA-256 of the token.
std::string joinVerifier(std::string_view secret);
// Base64url without padding.
std::string base64url(const uint8_t* data, size_t len);

// The unsealed 7-byte notice that tells a phone its key is out of date: id, 0xFF, "QLKEY".
Bytes oldKeyNotice(uint8_t id);

// Seals and opens frames under one key. Keeps its cipher contexts between frames (only the nonce
// changes), so a small message costs about a microsecond. Not thread-safe: one owner queue.
class Sealer {
 public:
  explicit Sealer(const Key& key);
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  void rekey(const Key& key);
  // Frame for phone id with a fresh random nonce; nullopt if the cipher fails.
  std::optional<Bytes> seal(uint8_t id, const uint8_t* data, size_t len);
  std::optional<Bytes> seal(uint8_t id, const Bytes& data) {
    return seal(id, data.data(), data.size());
  }
  // Seals with the given nonce (test vectors and benchmarks only).
  std::optional<Bytes> sealWithNonce(uint8_t id, const uint8_t* nonce, const uint8_t* data,
                                     size_t len);
  // The plaintext when the frame opens under the key; nullopt when it does not (caller decides).
  // Frames shorter than kMinFrame must be filtered by the caller.
  std::optional<Bytes> open(const uint8_t* frame, size_t len);
  std::optional<Bytes> open(const Bytes& frame) { return open(frame.data(), frame.size()); }

 private:
  Key key_;
  EVP_CIPHER_CTX* enc_;
  EVP_CIPHER_CTX* dec_;
};

// At most one old-key notice per phone id every 3 seconds; forgotten on a key change.
class KeyNotices {
 public:
  // True when a notice should go out now (and records it).
  bool due(uint8_t id, SteadyTime now);
  void reset() { last_.clear(); }

 private:
  std::map<uint8_t, SteadyTime> last_;
};

}  // namespace quillo
