// The once-a-second status poll: volume and brightness pushes, silent phones, stale requests;
// plus network path changes and the two phone lists the window shows.
#include <algorithm>

#include "service/server.hpp"
#include "service/session.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr Duration kSilence = seconds(30);
constexpr Duration kPendingFor = seconds(300);

// The text of one field of a state message, empty when it is missing. Only equality matters.
std::string keyPart(const json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string statusText(NetworkPath::Status s) {
  switch (s) {
    case NetworkPath::Status::satisfied: return "satisfied";
    case NetworkPath::Status::unsatisfied: return "unsatisfied";
    case NetworkPath::Status::requiresConnection: return "requiresConnection";
  }
  return "unknown";
}

template <class T>
std::optional<T> field(const json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, int>) {
    if (!it->is_number_integer()) return std::nullopt;
    auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  } else {
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
}
}  // namespace

void Server::tick() {
  const json vol = platform_.audio.state();
  const json bri = platform_.brightness.state();
  const std::string volKey = keyPart(vol, "v") + "|" + keyPart(vol, "muted") + "|" + keyPart(vol, "dev");
  const std::string briKey = keyPart(bri, "v");
  const bool volChanged = volKey != lastVolKey_;
  const bool briChanged = briKey != lastBriKey_;
  lastVolKey_ = volKey;
  lastBriKey_ = briKey;

  if (volChanged || briChanged) {
    report_.output({field<int>(vol, "v"), field<bool>(vol, "muted").value_or(false),
                    field<std::string>(vol, "dev").value_or(""), field<int>(bri, "v")});
  }

  const SteadyTime now = q_.now();
  for (auto& [id, s] : sessions_) {
    // A phone that just moved the slider itself is not told about its own change.
    if (!s->greeted || !(s->quietUntil < now)) continue;
    if (volChanged && !s->closed) s->send(vol);
    if (briChanged && !s->closed) s->send(bri);
  }

  auto all = sessions_;
  for (auto& [id, s] : all)
    if (now - s->lastRx > kSilence) s->end("silent 30s");

  expirePending(q_.wallNow());
}

void Server::expirePending(WallTime now) {
  const size_t before = pending_.size();
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.since > kPendingFor; });
  if (pending_.size() != before) publishPending();
}

void Server::pathChanged(const NetworkPath& path) {
  std::string names;
  for (const auto& n : path.interfaces) names += (names.empty() ? "" : ",") + n;
  const std::string key = statusText(path.status) + "|" + names;
  if (key == lastPathKey_) return;
  const bool first = lastPathKey_.empty();
  lastPathKey_ = key;
  log("network: " + key);
  if (first) return;
  if (path.status == NetworkPath::Status::satisfied && relay_) relay_->redial("network change");
}

void Server::refreshLinked() {
  std::vector<const Session*> linked;
  for (const auto& [id, s] : sessions_)
    if (s->greeted) linked.push_back(s.get());
  std::stable_sort(linked.begin(), linked.end(), [](auto* a, auto* b) { return a->since < b->since; });
  std::vector<std::string> names;
  for (auto* s : linked) names.push_back(s->phoneName);
  report_.phones(std::move(names));
}

void Server::publishDevices() {
  report_.devices(store_.snapshot().devices);
}

}  // namespace quillo
