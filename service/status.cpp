#include "service/status.hpp"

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
    d_.report.output({field<int>(vol, "v"), field<bool>(vol, "muted").value_or(false),
                      field<std::string>(vol, "dev").value_or(""), field<int>(bri, "v")});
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
