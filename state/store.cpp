#include "state/store.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "base/host.hpp"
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

template <class T>
bool read(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  }
  out = it->get<T>();
  return true;
}

bool readDevices(const json& obj, std::vector<Store::Device>& out) {
  auto it = obj.find("devices");
  if (it == obj.end() || !it->is_array()) return false;
  std::vector<Store::Device> list;
  for (const auto& d : *it) {
    if (!d.is_object()) return false;
    Store::Device dev;
    auto added = d.find("added");
    if (!read(d, "id", dev.id) || !read(d, "name", dev.name) || added == d.end() ||
        !added->is_number())
      return false;
    dev.added = added->get<double>();
    list.push_back(std::move(dev));
  }
  out = std::move(list);
  return true;
}

bool readHidden(const json& obj, std::vector<std::string>& out) {
  auto it = obj.find("hidden");
  if (it == obj.end() || !it->is_array()) return false;
  std::vector<std::string> list;
  for (const auto& h : *it) {
    if (!h.is_string()) return false;
    list.push_back(h.get<std::string>());
  }
  out = std::move(list);
  return true;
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

Store::State Store::decode(std::string_view bytes, bool* wasObject) {
  State s = State::fresh();
  json j = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (wasObject) *wasObject = j.is_object();
  if (!j.is_object()) return s;
  // Each key on its own: a bad key falls back to its fresh value and the others are kept.
  read(j, "token", s.token);
  read(j, "shotsDir", s.shotsDir);
  read(j, "manageSystemShots", s.manageSystemShots);
  read(j, "menuBarIcon", s.menuBarIcon);
  read(j, "profileID", s.profileID);
  read(j, "room", s.room);
  read(j, "macSecret", s.macSecret);
  readDevices(j, s.devices);
  readHidden(j, s.hidden);
  read(j, "relayHost", s.relayHost);
  // A hand-edited or damaged host would go into addresses and onto the screen: keep the default.
  if (!isValidHost(s.relayHost)) s.relayHost = kDefaultRelayHost;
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
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    std::string bytes = buf.str();
    bool wasObject = false;
    state_ = decode(bytes, &wasObject);
    if (!wasObject) {
      // The unreadable file is about to be replaced by a fresh state: keep its bytes beside it so
      // that a damaged list of phones can still be recovered by hand.
      fs::copy_file(file_, dir_ / "state.json.bad", fs::copy_options::overwrite_existing, ec);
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
}

bool writeFileAtomically(const fs::path& path, const std::string& bytes) {
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace quillo
