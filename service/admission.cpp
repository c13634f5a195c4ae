#include "service/admission.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "control/text.hpp"
#include "service/phone_text.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr Duration kBlockFor = seconds(600);
constexpr Duration kPendingFor = seconds(300);
// A phone holding the pairing key can invent device ids: bound what each one costs us.
constexpr size_t kMaxPending = 20;
constexpr Duration kBellEvery = seconds(5);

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

Admission::Admission(Deps d)
    : q_(d.q),
      main_(d.main),
      store_(d.store),
      report_(d.report),
      attention_(d.attention),
      sessions_(d.sessions) {}

void Admission::knock(Session& s) {
  if (!s.dev()) return;
  const std::string& dev = *s.dev();
  if (isAllowed(dev)) {
    s.greet();
    return;
  }
  if (isBlocked(dev)) {
    s.send({{"t", "denied"}});
    return;
  }
  auto [it, isNew] = pending_.try_emplace(dev);
  if (isNew) it->second = PendingPhone{dev, s.name(), newCode(), q_.wallNow()};
  const PendingPhone entry = it->second;
  s.send({{"t", "approve"}, {"code", entry.code}});
  if (!isNew) return;
  log("phone " + label(entry.name, dev) + " asks to be allowed (code " + entry.code + ")");
  if (pending_.size() > kMaxPending) {
    auto oldest = std::min_element(pending_.begin(), pending_.end(), [&](auto& a, auto& b) {
      // The new entry never goes, even when the clock did not move.
      if (a.first == dev || b.first == dev) return b.first == dev;
      return a.second.since < b.second.since;
    });
    pending_.erase(oldest);
  }
  publishPending();
  const bool ring = !lastBell_ || q_.now() - *lastBell_ >= kBellEvery;
  if (ring) lastBell_ = q_.now();
  main_.post([&attention = attention_, entry, ring] {
    attention.raise(entry);
    if (!ring) return;
    attention.sound("Glass");
    attention.request();
  });
}

bool Admission::isBlocked(const std::string& dev) const {
  auto it = blocked_.find(dev);
  return it != blocked_.end() && it->second > q_.now();
}

bool Admission::isAllowed(const std::string& dev) const {
  const auto devices = store_.snapshot().devices;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const Store::Device& d) { return d.id == dev; });
}

void Admission::allow(const std::string& dev) {
  auto it = pending_.find(dev);
  if (it == pending_.end()) return;
  const PendingPhone entry = it->second;
  pending_.erase(it);
  const double added = referenceSeconds(q_.wallNow());
  store_.update([&](Store::State& st) {
    bool known = std::any_of(st.devices.begin(), st.devices.end(),
                             [&](const Store::Device& d) { return d.id == dev; });
    if (!known) st.devices.push_back({dev, entry.name, added});
  });
  const std::string text = label(entry.name, dev) + " allowed";
  log("phone " + text);
  report_.event(text);
  publishPending();
  publishDevices();
  for (auto& session : sessions_.all())
    if (session->dev() == dev && !session->greeted() && !session->closed()) session->greet();
}

void Admission::block(const std::string& dev) {
  auto it = pending_.find(dev);
  std::string who = dev;
  if (it != pending_.end()) {
    who = label(it->second.name, dev);
    pending_.erase(it);
  }
  blocked_[dev] = q_.now() + kBlockFor;
  log("phone " + who + " blocked");
  publishPending();
  for (auto& session : sessions_.all())
    if (session->dev() == dev && !session->closed()) session->send({{"t", "denied"}});
}

void Admission::forget(const std::string& dev) {
  store_.update([&](Store::State& st) {
    std::erase_if(st.devices, [&](const Store::Device& d) { return d.id == dev; });
  });
  log("phone " + lastChars(dev, 4) + " removed");
  publishDevices();
  for (auto& session : sessions_.all())
    if (session->dev() == dev) session->unlink();
}

void Admission::expire(WallTime now) {
  const size_t before = pending_.size();
  std::erase_if(pending_,
                [&](const auto& entry) { return now - entry.second.since > kPendingFor; });
  if (pending_.size() != before) publishPending();
}

void Admission::publishDevices() { report_.devices(store_.snapshot().devices); }

std::vector<PendingPhone> Admission::pendingList() const {
  std::vector<PendingPhone> list;
  for (const auto& [dev, p] : pending_) list.push_back(p);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.since < b.since; });
  return list;
}

void Admission::publishPending() { report_.pending(pendingList()); }

}  // namespace quillo
