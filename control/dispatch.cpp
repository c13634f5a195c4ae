#include "control/dispatch.hpp"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "base/fields.hpp"
#include "control/input_lane.hpp"
#include "control/motion.hpp"
#include "control/text.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {

constexpr size_t kMaxText = 2000;  // characters of one "tx"
constexpr size_t kDiagNotes = 30;  // the phone's latest notes that make it into the log
constexpr Duration kClickHold = std::chrono::milliseconds(8);
// Status pushes would fight the phone's own slider while it moves.
constexpr Duration kSliderQuiet = seconds(1.5);

struct Command {
  SessionPort& session;
  Controls& controls;
  const json& msg;
  const json& operator[](std::string_view key) const { return field(msg, key); }
};

Button buttonOf(const Command& c) { return str(c["b"]) == "right" ? Button::right : Button::left; }

// Pointer deltas go through the session's smoother, which plays them out on its own tick.
void pointer(const Command& c, bool scroll) {
  c.session.input().run([x = num(c["x"]), y = num(c["y"]), ts = real(c["ts"]), scroll](
                            Input&, Motion& m) { m.add(x, y, ts, scroll); });
}

// Button events come after every movement received before them.
void click(const Command& c) {
  c.session.input().then([b = buttonOf(c)](Input& in, Motion& m, Task done) {
    m.flush();
    in.click(b, kClickHold, std::move(done));
  });
}

void buttonDown(const Command& c, bool down) {
  c.session.input().run([b = buttonOf(c), down](Input& in, Motion& m) {
    m.flush();
    in.button(b, down);
  });
}

void key(const Command& c) {
  auto k = str(c["k"]);
  if (!k) return;
  c.session.input().then([k = *k, mods = strings(c["mods"]).value_or(std::vector<std::string>{})](
                             Input& in, Motion&, Task done) { in.key(k, mods, std::move(done)); });
}

void typeText(const Command& c) {
  auto s = str(c["s"]);
  if (!s) return;
  c.session.input().then([s = firstCharacters(*s, kMaxText)](Input& in, Motion&, Task done) {
    in.text(s, std::move(done));
  });
}

void media(const Command& c) {
  auto k = str(c["k"]);
  if (k == "next" || k == "prev")
    c.session.input().run([k = *k](Input& in, Motion&) { in.media(k); });
}

int64_t truncated(double v) {
  return std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -9e18, 9e18)) : 0;
}

void ping(const Command& c) {
  // The pointer is read on the input queue without waiting for this phone's queued commands (a
  // long text); the answer goes out from the server queue.
  c.session.input().read([w = c.session.weakPort(), &q = c.controls.q](Input& in) {
    const Point p = in.position();
    q.post([w, p] {
      if (auto s = w.lock()) s->send({{"t", "pong"}, {"x", truncated(p.x)}, {"y", truncated(p.y)}});
    });
  });
  if (auto rtt = integer(c["rtt"])) {
    const int ms = static_cast<int>(std::clamp<int64_t>(*rtt, INT32_MIN, INT32_MAX));
    c.controls.report.phoneRTT(ms);
  }
}

void vol(const Command& c) {
  if (!c.controls.audio) return;
  const std::string a = str(c["a"]).value_or("get");
  std::optional<double> v;
  if (c.msg.is_object() && c.msg.contains("v")) v = num(c["v"]);
  if (a != "get") c.session.setQuietUntil(c.controls.q.now() + kSliderQuiet);
  c.session.send(c.controls.audio->handle(a, v));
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
      {"vol", vol},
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
