#pragma once
// Defences against a relay that sends captured frames again: the nonces seen under the current
// key, and the count of dropped replays for the log.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/executor.hpp"

namespace quillo {

// The latest nonces each phone id sealed under the current key. Bounded per id: a replay older
// than that still meets the session's counter.
class NonceCache {
 public:
  static constexpr size_t kPerPhone = 4096;
  using Nonce = std::array<uint8_t, 12>;

  // True the first time a nonce is seen for id (and remembers it); false for a repeat.
  bool fresh(uint8_t id, const uint8_t* nonce);
  void clear() { seen_.clear(); }

 private:
  struct Seen {
    std::set<Nonce> set;
    std::deque<Nonce> order;  // oldest first, for eviction
  };
  std::map<uint8_t, Seen> seen_;
};

// Counts dropped replays and says so in the log at most once a minute.
class ReplayLog {
 public:
  static constexpr Duration kEvery = seconds(60);
  void dropped(SteadyTime now);
  // Logs what is still untold once a minute has passed since the last line (call it on a tick).
  void flush(SteadyTime now);
  uint64_t total() const { return total_; }

 private:
  uint64_t untold_ = 0;
  uint64_t total_ = 0;
  std::optional<SteadyTime> lastLine_;
};

// A fresh session id: 16 random bytes, base64url without padding (22 characters).
std::string newSessionId();

}  // namespace quillo
