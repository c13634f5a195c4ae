#pragma once
// Everything the service remembers between runs, in one JSON file that is rewritten atomically on
// every change. The in-memory state is authoritative; the file is its mirror.
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo {

// The shared relay that a fresh installation uses.
inline constexpr const char* kDefaultRelayHost = "relay.quillo.app";

// A state file that exists but cannot be read: the service must stop rather than replace it.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  struct Device {
    std::string id;
    std::string name;
    double added = 0;  // seconds since 2001-01-01 00:00:00 UTC
    bool operator==(const Device&) const = default;
  };

  struct State {
    std::string token;
    std::string shotsDir = "~/Documents/Screenshots";
    bool manageSystemShots = true;
    bool menuBarIcon = true;
    std::string profileID;
    std::string room;
    std::string macSecret;
    std::vector<Device> devices;
    std::vector<std::string> hidden;
    std::string relayHost = kDefaultRelayHost;
    bool operator==(const State&) const = default;

    static State fresh();
  };

  // Loads dir/state.json (creating dir), or starts fresh, and writes the file back at once. When
  // loading drops anything the file held, the file's bytes are kept as state.json.bad first.
  // Throws StoreError when the file exists but cannot be read.
  explicit Store(std::filesystem::path dir);

  // The process-wide store in the user's config folder.
  static Store& shared();

  // 22 characters from the 57-character alphabet, from the system's secure random source.
  static std::string newToken();
  static std::string newRoom();       // 32 characters
  static std::string newMacSecret();  // 44 characters
  static constexpr std::string_view kAlphabet =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

  State snapshot() const;
  // Applies change under the lock, then saves. change must not use the store.
  void update(const std::function<void(State&)>& change);

  const std::filesystem::path& file() const { return file_; }

  // Decoding and encoding of the file, key by key (exposed for tests and the fuzzer). losses
  // receives one line for each thing the bytes held that the state does not keep.
  static State decode(std::string_view bytes, std::vector<std::string>* losses = nullptr);
  static std::string encode(const State& s);

 private:
  void save();
  mutable std::mutex lock_;
  State state_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  // Held across snapshot and write so that an older snapshot never lands after a newer one.
  std::mutex saveLock_;
};

// Seconds since 2001-01-01 00:00:00 UTC for a Unix time, and back.
constexpr double kReferenceEpoch = 978307200.0;

}  // namespace quillo
