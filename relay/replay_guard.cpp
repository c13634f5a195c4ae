#include "relay/replay_guard.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "state/log.hpp"

namespace quillo {

bool NonceCache::fresh(uint8_t id, const uint8_t* nonce) {
  Nonce n;
  std::copy(nonce, nonce + n.size(), n.begin());
  Seen& s = seen_[id];
  if (!s.set.insert(n).second) return false;
  s.order.push_back(n);
  if (s.order.size() > kPerPhone) {
    s.set.erase(s.order.front());
    s.order.pop_front();
  }
  return true;
}

void ReplayLog::dropped(SteadyTime now) {
  ++untold_;
  ++total_;
  flush(now);
}

void ReplayLog::flush(SteadyTime now) {
  if (untold_ == 0 || (lastLine_ && now - *lastLine_ < kEvery)) return;
  log("relay: dropped " + std::to_string(untold_) + " replayed frames");
  untold_ = 0;
  lastLine_ = now;
}

std::string newSessionId() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint8_t b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random source");
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace quillo
