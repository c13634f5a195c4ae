#include "state/store.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "base/atomic_file.hpp"
#include "base/host.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Uniform draw below n with rejection, from the system's secure random source.
unsigned secureBelow(unsigned n) {
  const unsigned limit = 256 - (256 % n);
  for (;;) {
    unsigned char b;
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no secure random source");
    if (b < limit) return b % n;
  }
}

std::string uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random source");
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

bool fromAlphabet(const std::string& s) {
  return s.find_first_not_of(Store::kAlphabet) == std::string::npos;
}

// Reads one key into out when it holds the right type. A missing or null key held nothing, so
// only a value of the wrong type counts as lost.
template <class T>
void read(const json& obj, const char* key, T& out, std::vector<std::string>& losses) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  bool ok;
  if constexpr (std::is_same_v<T, std::string>)
    ok = it->is_string();
  else
    ok = it->is_boolean();
  if (!ok) {
    losses.push_back(std::string(key) + " was not a " +
                     (std::is_same_v<T, std::string> ? "string" : "boolean"));
    return;
  }
  out = it->get<T>();
}

// A random identifier of the wrong length or alphabet makes the relay refuse us forever; a fresh
// one heals it (the fresh value is already in out).
void readIdentifier(const json& obj, const char* key, size_t length, std::string& out,
                    std::vector<std::string>& losses) {
  std::string value = out;
  const size_t before = losses.size();
  read(obj, key, value, losses);
  if (losses.size() != before || value == out) return;
  if (value.size() != length || !fromAlphabet(value)) {
    losses.push_back(std::string(key) + " was malformed and was replaced by a new one");
    return;
  }
  out = std::move(value);
}

// Keeps every good record: one damaged phone must not cost the others.
void readDevices(const json& obj, std::vector<Store::Device>& out,
                 std::vector<std::string>& losses) {
  auto it = obj.find("devices");
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_array()) {
    losses.push_back("devices was not an array");
    return;
  }
  std::vector<Store::Device> list;
  for (size_t i = 0; i < it->size(); ++i) {
    const json& d = (*it)[i];
    Store::Device dev;
    auto id = d.is_object() ? d.find("id") : d.end();
    auto name = d.is_object() ? d.find("name") : d.end();
    auto added = d.is_object() ? d.find("added") : d.end();
    if (!d.is_object() || id == d.end() || !id->is_string() || name == d.end() ||
        !name->is_string() || added == d.end() || !added->is_number()) {
      losses.push_back("devices[" + std::to_string(i) + "] was not a valid phone record");
      continue;
    }
    dev.id = id->get<std::string>();
    dev.name = name->get<std::string>();
    dev.added = added->get<double>();
    list.push_back(std::move(dev));
  }
  out = std::move(list);
}

void readHidden(const json& obj, std::vector<std::string>& out, std::vector<std::string>& losses) {
  auto it = obj.find("hidden");
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_array()) {
    losses.push_back("hidden was not an array");
    return;
  }
  std::vector<std::string> list;
  for (size_t i = 0; i < it->size(); ++i) {
    if (!(*it)[i].is_string()) {
      losses.push_back("hidden[" + std::to_string(i) + "] was not a string");
      continue;
    }
    list.push_back((*it)[i].get<std::string>());
  }
  out = std::move(list);
}

// The whole file, or nullopt when there is none. Any other failure is thrown: a file we cannot
// read must never be overwritten by a fresh identity.
std::optional<std::string> readFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // ENOTDIR: a path component is a file, so there is no state file to lose.
    if (e == ENOENT || e == ENOTDIR) return std::nullopt;
    throw StoreError("cannot read " + prettyPath(file) + ": " + std::strerror(e));
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw StoreError("cannot read " + prettyPath(file) + ": " + std::strerror(e));
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string Store::newToken() {
  std::string s(22, ' ');
  for (char& c : s) c = kAlphabet[secureBelow(kAlphabet.size())];
  return s;
}

std::string Store::newRoom() { return newToken() + newToken().substr(0, 10); }

std::string Store::newMacSecret() { return newToken() + newToken(); }

Store::State Store::State::fresh() {
  State s;
  s.token = newToken();
  s.profileID = uuid();
  s.room = newRoom();
  s.macSecret = newMacSecret();
  // Where the desktop's own screenshot tool saves, so its shots show up on the phone too.
  s.shotsDir = paths::tildeForm(paths::picturesDir() / "Screenshots");
  return s;
}

Store::State Store::decode(std::string_view bytes, std::vector<std::string>* losses) {
  std::vector<std::string> lost;
  State s = State::fresh();
  json j = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) {
    lost.push_back("the file was not a JSON object; everything was replaced");
  } else {
    // Each key on its own: a bad key falls back to its fresh value and the others are kept.
    readIdentifier(j, "token", 22, s.token, lost);
    read(j, "shotsDir", s.shotsDir, lost);
    read(j, "manageSystemShots", s.manageSystemShots, lost);
    read(j, "menuBarIcon", s.menuBarIcon, lost);
    read(j, "profileID", s.profileID, lost);
    readIdentifier(j, "room", 32, s.room, lost);
    readIdentifier(j, "macSecret", 44, s.macSecret, lost);
    readDevices(j, s.devices, lost);
    readHidden(j, s.hidden, lost);
    read(j, "relayHost", s.relayHost, lost);
    // A hand-edited or damaged host would go into addresses and onto the screen: keep the default.
    if (!isValidHost(s.relayHost)) {
      lost.push_back("relayHost was not a host name; the default relay is used");
      s.relayHost = kDefaultRelayHost;
    }
  }
  if (losses) *losses = std::move(lost);
  return s;
}

std::string Store::encode(const State& s) {
  ojson devices = ojson::array();
  for (const auto& d : s.devices)
    devices.push_back({{"id", d.id}, {"name", d.name}, {"added", d.added}});
  ojson j = {{"token", s.token},
             {"shotsDir", s.shotsDir},
             {"manageSystemShots", s.manageSystemShots},
             {"menuBarIcon", s.menuBarIcon},
             {"profileID", s.profileID},
             {"room", s.room},
             {"macSecret", s.macSecret},
             {"devices", devices},
             {"hidden", s.hidden},
             {"relayHost", s.relayHost}};
  // Replace rather than throw on invalid UTF-8 in a name: the file must always be writable.
  return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

Store::Store(fs::path dir) : dir_(std::move(dir)), file_(dir_ / "state.json") {
  state_ = State::fresh();
  std::error_code ec;
  // Our own folder: the state holds the pairing key and the computer's credential.
  if (fs::create_directories(dir_, ec)) fs::permissions(dir_, fs::perms::owner_all, ec);
  if (const auto bytes = readFile(file_)) {
    std::vector<std::string> losses;
    state_ = decode(*bytes, &losses);
    if (!losses.empty()) {
      // The file is about to be rewritten without what was dropped: keep its bytes beside it so
      // that lost phones can be recovered by hand. It may hold the key, hence private.
      const bool kept = writeFileAtomically(dir_ / "state.json.bad", *bytes);
      for (const auto& loss : losses) log("state: " + loss);
      log(kept ? "state: the damaged file was kept as state.json.bad"
               : "state: could not keep the damaged file as state.json.bad");
    }
  }
  save();
}

Store& Store::shared() {
  static Store* s = new Store(paths::configDir());
  return *s;
}

Store::State Store::snapshot() const {
  std::lock_guard lk(lock_);
  return state_;
}

void Store::update(const std::function<void(State&)>& change) {
  {
    std::lock_guard lk(lock_);
    change(state_);
  }
  save();
}

void Store::save() {
  std::lock_guard order(saveLock_);
  const std::string bytes = encode(snapshot());
  writeFileAtomically(file_, bytes);
  ::chmod(file_.c_str(), 0600);
}

}  // namespace quillo
