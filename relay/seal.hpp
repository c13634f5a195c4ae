#pragma once
// End-to-end sealing of phone frames: AES-256-GCM under a key derived from the pairing key.
// Frame layout, both directions: [phone id][12-byte nonce][ciphertext][16-byte tag].
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/executor.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace quillo {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;

inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kMinFrame = 1 + kNonceLen + kTagLen;  // 29: an empty plaintext

// HKDF-SHA256 over the UTF-8 bytes of secret, salt "quillo-sealed-link-v1", info "e2e".
Key deriveKey(std::string_view secret);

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
