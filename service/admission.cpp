// Which phones may control this computer: knocks, the codes they show, allow, block, forget and
// replacing the pairing key.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "relay/relay_url.hpp"
#include "service/phone_text.hpp"
#include "control/text.hpp"
#include "service/server.hpp"
#include "service/session.hpp"
#include "state/log.hpp"

namespace quillo {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
constexpr Duration kBlockFor = seconds(600);
constexpr Duration kByeGrace = seconds(0.4);

// Four digits, uniform over 0000-9999, from the system's secure random source.
std::string newCode() {
  for (;;) {
    uint16_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) continue;
    if (r >= 60000) continue;  // keep the draw uniform
    char out[5];
    std::snprintf(out, sizeof out, "%04u", static_cast<unsigned>(r % 10000));
    return out;
  }
}

// "NAME · DEV4": how the log names a phone that asked to be allowed.
std::string label(const std::string& name, const std::string& dev) {
  return upper(name) + " \u00b7 " + upper(lastChars(dev, 4));
}

double referenceSeconds(WallTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceEpoch;
}
}  // namespace

void Server::knock(Session& s) {
  if (!s.dev) {
    s.send({{"t", "ready"}, {"app", page().ver}, {"locked", true}});
    return;
  }
  const std::string& dev = *s.dev;
  const auto devices = store_.snapshot().devices;
  if (std::any_of(devices.begin(), devices.end(), [&](const Store::Device& d) { return d.id == dev; })) {
    s.greet();
    return;
  }
  if (isBlocked(dev)) {
    s.send({{"t", "denied"}});
    return;
  }
  auto [it, isNew] = pending_.try_emplace(dev);
  if (isNew) it->second = PendingPhone{dev, s.phoneName, newCode(), q_.wallNow()};
  const PendingPhone entry = it->second;
  s.send({{"t", "approve"}, {"code", entry.code}});
  if (!isNew) return;
  log("phone " + label(entry.name, dev) + " asks to be allowed (code " + entry.code + ")");
  publishPending();
  main_.post([&attention = platform_.attention, entry] {
    attention.raise(entry);
    attention.sound("Glass");
    attention.request();
  });
}

bool Server::isBlocked(const std::string& dev) const {
  auto it = blocked_.find(dev);
  return it != blocked_.end() && it->second > q_.now();
}

void Server::allow(const std::string& dev) {
  onQ([dev](Server& s) { s.allowOnQ(dev); });
}

void Server::allowOnQ(const std::string& dev) {
  auto it = pending_.find(dev);
  if (it == pending_.end()) return;
  const PendingPhone entry = it->second;
  pending_.erase(it);
  const double added = referenceSeconds(q_.wallNow());
  store_.update([&](Store::State& st) {
    bool known = std::any_of(st.devices.begin(), st.devices.end(), [&](const Store::Device& d) { return d.id == dev; });
    if (!known) st.devices.push_back({dev, entry.name, added});
  });
  const std::string text = label(entry.name, dev) + " allowed";
  log("phone " + text);
  report_.event(text);
  publishPending();
  publishDevices();
  auto all = sessions_;
  for (auto& [id, session] : all)
    if (session->dev == dev && !session->greeted && !session->closed) session->greet();
}

void Server::block(const std::string& dev) {
  onQ([dev](Server& s) { s.blockOnQ(dev); });
}

void Server::blockOnQ(const std::string& dev) {
  auto it = pending_.find(dev);
  std::string who = dev;
  if (it != pending_.end()) {
    who = label(it->second.name, dev);
    pending_.erase(it);
  }
  blocked_[dev] = q_.now() + kBlockFor;
  log("phone " + who + " blocked");
  publishPending();
  for (auto& [id, session] : sessions_)
    if (session->dev == dev && !session->closed) session->send({{"t", "denied"}});
}

void Server::forget(const std::string& dev) {
  onQ([dev](Server& s) { s.forgetOnQ(dev); });
}

void Server::forgetOnQ(const std::string& dev) {
  store_.update([&](Store::State& st) {
    std::erase_if(st.devices, [&](const Store::Device& d) { return d.id == dev; });
  });
  log("phone " + lastChars(dev, 4) + " removed");
  publishDevices();
  for (auto& [id, session] : sessions_) {
    if (session->dev != dev || !session->greeted) continue;
    session->stopControl();
    session->greeted = false;
    session->send({{"t", "denied"}, {"why", "removed"}});
  }
  refreshLinked();
}

void Server::newKey(std::function<void()> done) {
  onQ([done = std::move(done)](Server& s) mutable { s.newKeyOnQ(std::move(done)); });
}

void Server::newKeyOnQ(std::function<void()> done) {
  for (auto& [id, session] : sessions_)
    if (!session->closed) session->send({{"t", "bye"}, {"why", "key"}});
  q_.later(kByeGrace, weakly(shared_from_this(), [done = std::move(done)](Server& s) {
    s.store_.update([](Store::State& st) { st.token = Store::newToken(); });
    if (s.relay_) s.relay_->rekey();
    s.endAll("new key");
    s.writeDevPair();
    s.refreshPairURL();
    log("new pairing key");
    if (done) done();
  }));
}

std::string Server::pairURL() const {
  const Store::State st = store_.snapshot();
  return quillo::pairURL(st.relayHost, st.room, st.token);
}

void Server::writeDevPair() const {
  if (devDir_.empty()) return;
  const fs::path file = devDir_ / "pair.txt";
  const fs::path tmp = devDir_ / ".pair.txt.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << pairURL() << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

void Server::publishPending() {
  std::vector<PendingPhone> list;
  for (const auto& [dev, p] : pending_) list.push_back(p);
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.since < b.since; });
  report_.pending(std::move(list));
}

}  // namespace quillo
