#pragma once
// A relay link for tests: records what the server sends and lets the test play the relay's part
// (phones joining and leaving, opened payloads, link state).
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/relay_link.hpp"

namespace quillo {

class FakeRelayLink final : public RelayLink {
 public:
  struct Sent {
    uint8_t id;
    Bytes payload;
  };

  void start() override { started = true; }
  void redial(const std::string& reason) override { redials.push_back(reason); }
  void rekey() override { ++rekeys; }
  void send(uint8_t id, const Bytes& payload) override {
    sent.push_back({id, payload});
    const auto m = decode(sent.back());
    if (m.is_object() && m.contains("t") && m["t"] == "ready" && m.contains("sid") &&
        m["sid"].is_string())
      sids[id] = m["sid"].get<std::string>();
  }
  void replayed() override { ++replays; }

  // The phone side: a JSON message as the relay hands it over after opening. Like the page, a
  // command carries the latest "ready"'s session id and the next count, unless it has a "sid".
  void deliver(uint8_t id, nlohmann::json msg) {
    auto text = [&](const char* k) {
      return msg.is_object() && msg.contains(k) && msg[k].is_string() ? msg[k].get<std::string>()
                                                                      : std::string();
    };
    const std::string t = text("t");
    const bool exempt = t == "hello" || (t == "get" && text("kind") == "app");
    if (!exempt && msg.is_object() && !msg.contains("sid")) {
      if (auto sid = latestSid(id)) {
        auto& [current, n] = counts[id];
        if (current != *sid) current = *sid, n = 0;
        msg["sid"] = *sid;
        msg["n"] = ++n;
      }
    }
    deliverAsIs(id, msg);
  }
  // Exactly msg, as a replaying relay would.
  void deliverAsIs(uint8_t id, const nlohmann::json& msg) {
    std::string text = msg.dump();
    Bytes payload{0x00};
    payload.insert(payload.end(), text.begin(), text.end());
    onMessage(id, payload);
  }

  // The "t" of every JSON message sent to id (blob pieces show as "blob"), oldest first.
  std::vector<std::string> types(uint8_t id) const {
    std::vector<std::string> out;
    for (const auto& s : sent)
      if (s.id == id) out.push_back(decode(s).value("t", ""));
    return out;
  }
  // The JSON of a sent payload: the message, or a blob piece's header.
  static nlohmann::json decode(const Sent& s) {
    const Bytes& p = s.payload;
    if (p.empty()) return {};
    if (p[0] == 0x00) return nlohmann::json::parse(p.begin() + 1, p.end(), nullptr, false);
    if (p[0] == 0x01 && p.size() >= 5) {
      const size_t n = (size_t{p[1]} << 24) | (size_t{p[2]} << 16) | (size_t{p[3]} << 8) | p[4];
      if (5 + n <= p.size())
        return nlohmann::json::parse(p.begin() + 5, p.begin() + 5 + static_cast<long>(n), nullptr,
                                     false);
    }
    return {};
  }
  // The messages sent to id, decoded, oldest first.
  std::vector<nlohmann::json> to(uint8_t id) const {
    std::vector<nlohmann::json> out;
    for (const auto& s : sent)
      if (s.id == id) out.push_back(decode(s));
    return out;
  }

  // The "sid" of the last "ready" sent to id.
  std::optional<std::string> latestSid(uint8_t id) const {
    auto it = sids.find(id);
    if (it == sids.end()) return std::nullopt;
    return it->second;
  }

  bool started = false;
  int rekeys = 0;
  int replays = 0;
  std::map<uint8_t, std::string> sids;  // of the last "ready" to each id (kept by clearSent)
  std::map<uint8_t, std::pair<std::string, int64_t>> counts;
  std::vector<std::string> redials;
  std::vector<Sent> sent;
};

}  // namespace quillo
