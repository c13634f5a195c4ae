#include "service/status.hpp"

#include <algorithm>

#include "base/fields.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr Duration kSilence = seconds(30);

// The text of one field of a state message, empty when it is missing. Only equality matters.
std::string keyPart(const json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A level 0..100 from a state message; nothing when it is missing or null.
std::optional<int> level(const json& msg) {
  const auto v = integer(field(msg, "v"));
  if (!v) return std::nullopt;
  return static_cast<int>(std::clamp<int64_t>(*v, 0, 100));
}
}  // namespace

void StatusPoll::tick() {
  const json vol = d_.audio.state();
  const json bri = d_.brightness.state();
  const std::string volKey =
      keyPart(vol, "v") + "|" + keyPart(vol, "muted") + "|" + keyPart(vol, "dev");
  const std::string briKey = keyPart(bri, "v");
  const bool volChanged = volKey != lastVolKey_;
  const bool briChanged = briKey != lastBriKey_;
  lastVolKey_ = volKey;
  lastBriKey_ = briKey;

  if (volChanged || briChanged) {
    const json& muted = field(vol, "muted");
    d_.report.output({level(vol), muted.is_boolean() && muted.get<bool>(),
                      str(field(vol, "dev")).value_or(""), level(bri)});
  }

  const SteadyTime now = d_.q.now();
  for (auto& s : d_.sessions.all()) {
    // A phone that just moved the slider itself is not told about its own change.
    if (!s->greeted() || s->quietAt(now)) continue;
    if (volChanged && !s->closed()) s->send(vol);
    if (briChanged && !s->closed()) s->send(bri);
  }

  for (auto& s : d_.sessions.all())
    if (now - s->lastRx() > kSilence) s->end("silent 30s");

  d_.admission.expire(d_.q.wallNow());
}

}  // namespace quillo
