#include "control/dispatch.hpp"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "base/fields.hpp"
#include "control/motion.hpp"
#include "control/text.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {

constexpr size_t kMaxText = 2000;  // characters of one "tx"
constexpr size_t kDiagNotes = 30;  // the phone's latest notes that make it into the log
constexpr Duration kClickHold = std::chrono::milliseconds(8);

struct Command {
  SessionPort& session;
  Controls& controls;
  const json& msg;
  const json& operator[](std::string_view key) const { return field(msg, key); }
};

Button buttonOf(const Command& c) { return str(c["b"]) == "right" ? Button::right : Button::left; }

// Pointer deltas go through the session's smoother, which plays them out on its own tick.
void pointer(const Command& c, bool scroll) {
  c.session.motion().add(num(c["x"]), num(c["y"]), real(c["ts"]), scroll);
}

// Button events come after every movement received before them.
void click(const Command& c) {
  const Button b = buttonOf(c);
  c.session.motion().flush();
  c.controls.input.button(b, true);
  c.controls.q.pause(kClickHold);
  c.controls.input.button(b, false);
}

void buttonDown(const Command& c, bool down) {
  const Button b = buttonOf(c);
  c.session.motion().flush();
  c.controls.input.button(b, down);
}

void key(const Command& c) {
  auto k = str(c["k"]);
  if (!k) return;
  c.controls.input.key(*k, strings(c["mods"]).value_or(std::vector<std::string>{}));
}

void typeText(const Command& c) {
  auto s = str(c["s"]);
  if (!s) return;
  c.controls.input.text(firstCharacters(*s, kMaxText));
}

void media(const Command& c) {
  auto k = str(c["k"]);
  if (k == "next" || k == "prev") c.controls.input.media(*k);
}

int64_t truncated(double v) {
  return std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -9e18, 9e18)) : 0;
}

void ping(const Command& c) {
  const Point p = c.controls.input.position();
  c.session.send({{"t", "pong"}, {"x", truncated(p.x)}, {"y", truncated(p.y)}});
  if (auto rtt = integer(c["rtt"])) {
    const int ms = static_cast<int>(std::clamp<int64_t>(*rtt, INT32_MIN, INT32_MAX));
    c.controls.report.phoneRTT(ms);
  }
}

void meter(const Command& c) {
  const json& on = c["on"];
  c.session.setWantsMeter(on.is_boolean() && on.get<bool>());
}

void diag(const Command& c) {
  auto ev = strings(c["ev"]);
  if (!ev || ev->empty()) return;
  std::string line = "phone " + c.session.name() + " notes: ";
  const size_t from = ev->size() > kDiagNotes ? ev->size() - kDiagNotes : 0;
  for (size_t i = from; i < ev->size(); ++i) {
    if (i > from) line += " | ";
    line += (*ev)[i];
  }
  // The notes are the phone's words: they may not break the log into lines of their own.
  for (char& ch : line)
    if (ch == '\n' || ch == '\r') ch = ' ';
  log(line);
}

using Handler = void (*)(const Command&);

const std::unordered_map<std::string_view, Handler>& table() {
  static const std::unordered_map<std::string_view, Handler> t{
      {"m", [](const Command& c) { pointer(c, false); }},
      {"s", [](const Command& c) { pointer(c, true); }},
      {"c", click},
      {"bd", [](const Command& c) { buttonDown(c, true); }},
      {"bu", [](const Command& c) { buttonDown(c, false); }},
      {"k", key},
      {"tx", typeText},
      {"media", media},
      {"ping", ping},
      {"info", [](const Command& c) { c.session.sendInfo(); }},
      {"meter", meter},
      {"diag", diag},
  };
  return t;
}

}  // namespace

void dispatch(SessionPort& session, Controls& controls, const std::string& t, const json& msg) {
  auto it = table().find(t);
  if (it == table().end()) return;
  it->second(Command{session, controls, msg});
}

}  // namespace quillo
