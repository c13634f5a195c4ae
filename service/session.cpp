#include "service/session.hpp"

#include "base/fields.hpp"
#include "control/input_lane.hpp"
#include "relay/replay_guard.hpp"
#include "service/phone_text.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

Session::Session(uint8_t id, SessionHost& host)
    : id_(id),
      host_(host),
      inputQ_(host.controls().inputQ),
      since_(host.q().now()),
      lastRx_(since_) {}

Session::~Session() {
  // The lane and its smoother belong to the input queue: the last reference goes there.
  if (lane_) inputQ_.post([lane = std::move(lane_)] {});
}

void Session::message(const json& msg) {
  if (closed_ || msg.empty()) return;
  auto t = msg.find("t");
  if (t == msg.end() || !t->is_string()) return;
  lastRx_ = host_.q().now();
  const auto& name = t->get_ref<const std::string&>();

  if (name == "hello") {
    name_ = phoneName(msg);
    if (auto d = msg.find("dev");
        d != msg.end() && d->is_string() && validDeviceId(d->get_ref<const std::string&>()))
      dev_ = d->get<std::string>();
    // Without a device id the phone cannot be admitted; it is told the computer is locked.
    if (!dev_)
      send({{"t", "ready"}, {"app", host_.page().ver}, {"locked", true}, {"sid", newSid()}});
    else
      host_.knock(*this);
    return;
  }
  if (name == "get") {
    // The remote page may be fetched before admission: the phone needs it to ask.
    if (auto kind = msg.find("kind"); kind != msg.end() && kind->is_string() && *kind == "app") {
      sendPage(msg);
      return;
    }
  }
  if (!greeted_) return;
  if (!fresh(msg)) {
    host_.replayed();
    return;
  }
  if (!shotCommand(shared_from_this(), host_.shotCommands(), name, msg))
    dispatch(*this, host_.controls(), name, msg);
}

bool Session::fresh(const json& msg) {
  // A relay could send a captured command again: only this session's id with a counter above
  // the last accepted one acts. A gap is a lost frame, not an attack.
  const auto sid = str(field(msg, "sid"));
  const auto n = integer(field(msg, "n"));
  if (!sid || *sid != sid_ || !n || *n <= lastN_) return false;
  lastN_ = *n;
  return true;
}

const std::string& Session::newSid() {
  sid_ = newSessionId();
  lastN_ = 0;
  return sid_;
}

void Session::sendPage(const json& msg) {
  const int64_t r = integer(field(msg, "rid")).value_or(0);
  const PhoneApp::Built& page = host_.page();
  log("phone #" + std::to_string(id_) + " fetched the remote (" + page.ver + ", " +
      std::to_string(page.data.size() / 1024) + " KB)");
  sendBlob(r, &page.data, "text/html; charset=utf-8", json{{"ver", page.ver}});
}

void Session::greet() {
  const bool was = greeted_;
  greeted_ = true;
  if (!was) log("phone linked: " + name_ + " #" + std::to_string(id_));
  host_.controls().report.event(name_ + " linked");
  host_.linkedChanged();
  send({{"t", "ready"}, {"app", host_.page().ver}, {"sid", newSid()}});
  sendInfo();
  for (const json& m : host_.status()) send(m);
  // The list comes later; it goes out only if this session is still there then.
  host_.shots([w = weak_from_this()](json msg) {
    if (auto s = w.lock()) s->send(msg);
  });
}

void Session::sendInfo() { send(host_.info()); }

std::function<void(json)> Session::sendLater() {
  Executor& q = host_.q();
  return [&q, weak = weak_from_this()](json msg) {
    q.post([weak, msg = std::move(msg)] {
      if (auto s = weak.lock()) s->send(msg);
    });
  };
}

void Session::send(const json& msg) {
  if (closed_ || !msg.is_object()) return;
  std::string text;
  try {
    text = msg.dump();
  } catch (const json::exception&) {
    return;  // not valid UTF-8: nothing is sent
  }
  Bytes payload;
  payload.reserve(1 + text.size());
  payload.push_back(0x00);
  payload.insert(payload.end(), text.begin(), text.end());
  sendPayload(payload);
}

void Session::sendBlob(int64_t rid, const Bytes* data, const std::string& mime, const json& extra) {
  if (closed_) return;
  auto piece = [&](const json& header, const uint8_t* body, size_t len) {
    std::string h;
    try {
      h = header.dump();
    } catch (const json::exception&) {
      return;  // a header that cannot be written is skipped
    }
    const auto n = static_cast<uint32_t>(h.size());
    Bytes payload;
    payload.reserve(5 + h.size() + len);
    payload.push_back(0x01);
    for (int shift : {24, 16, 8, 0}) payload.push_back(static_cast<uint8_t>(n >> shift));
    payload.insert(payload.end(), h.begin(), h.end());
    payload.insert(payload.end(), body, body + len);
    sendPayload(payload);
  };
  if (!data || data->empty()) {
    piece({{"t", "blob"}, {"rid", rid}, {"ok", false}}, nullptr, 0);
    return;
  }
  const size_t size = data->size();
  const size_t n = (size + kBlobPiece - 1) / kBlobPiece;
  for (size_t i = 0; i < n && !closed_; ++i) {
    json header = {{"t", "blob"}, {"rid", rid}, {"ok", true},  {"mime", mime},
                   {"i", i},      {"n", n},     {"size", size}};
    if (extra.is_object())
      for (const auto& [k, v] : extra.items()) header[k] = v;
    const size_t from = i * kBlobPiece;
    piece(header, data->data() + from, std::min(kBlobPiece, size - from));
  }
}

void Session::sendPayload(const Bytes& payload) { host_.deliver(id_, payload); }

InputLane& Session::input() {
  if (!lane_) lane_ = InputLane::create(inputQ_, host_.controls().input);
  return *lane_;
}

void Session::stopControl() { input().stop(); }

void Session::unlink() {
  if (!greeted_) return;
  stopControl();
  greeted_ = false;
  send({{"t", "denied"}, {"why", "removed"}});
  host_.linkedChanged();
}

void Session::end(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  auto keep = shared_from_this();  // the server drops its reference below
  if (greeted_) {
    stopControl();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(host_.q().now() - since_);
    log("phone left: " + name_ + " #" + std::to_string(id_) + " after " +
        std::to_string(secs.count()) + "s (" + reason + ")");
    host_.controls().report.event(name_ + " left");
  }
  host_.ended(*this);
}

}  // namespace quillo
