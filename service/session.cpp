#include "service/session.hpp"

#include "control/motion.hpp"
#include "service/phone_text.hpp"
#include "service/server.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"

namespace quillo {
using json = nlohmann::json;

Session::Session(uint8_t id, Server& server)
    : id(id), server(server), since(server.q().now()), lastRx(since) {}

Session::~Session() = default;

void Session::message(const json& msg) {
  if (closed || msg.empty()) return;
  auto t = msg.find("t");
  if (t == msg.end() || !t->is_string()) return;
  lastRx = server.q().now();
  const auto& name = t->get_ref<const std::string&>();

  if (name == "hello") {
    phoneName = quillo::phoneName(msg);
    if (auto d = msg.find("dev"); d != msg.end() && d->is_string() &&
                                  validDeviceId(d->get_ref<const std::string&>()))
      dev = d->get<std::string>();
    server.knock(*this);
    return;
  }
  if (name == "get") {
    // The remote page may be fetched before admission: the phone needs it to ask.
    if (auto kind = msg.find("kind"); kind != msg.end() && kind->is_string() && *kind == "app") {
      sendPage(msg);
      return;
    }
  }
  if (greeted) dispatch(*this, server.controls(), name, msg);
}

void Session::sendPage(const json& msg) {
  auto rid = msg.find("rid");
  const int64_t r = rid == msg.end() ? 0 : jsonInteger(*rid).value_or(0);
  const PhoneApp::Built& page = server.page();
  log("phone #" + std::to_string(id) + " fetched the remote (" + page.ver + ", " +
      std::to_string(page.data.size() / 1024) + " KB)");
  sendBlob(r, &page.data, "text/html; charset=utf-8", json{{"ver", page.ver}});
}

void Session::greet() {
  const bool was = greeted;
  greeted = true;
  if (!was) log("phone linked: " + phoneName + " #" + std::to_string(id));
  server.report().event(phoneName + " linked");
  server.refreshLinked();
  send({{"t", "ready"}, {"app", server.page().ver}});
  sendInfo();
  send(server.platform().audio.state());
  send(server.platform().brightness.state());
  // The list answers on the screenshot queue; the reply goes out only if this session is still
  // the one it was asked for.
  server.platform().shots.list(
      [w = weak_from_this(), &q = server.q()](std::vector<std::string> items, int hidden) {
        q.post([w, items = std::move(items), hidden] {
          if (auto s = w.lock()) s->send({{"t", "shots"}, {"items", items}, {"hidden", hidden}});
        });
      });
}

void Session::sendInfo() {
  const std::string dir = server.store().snapshot().shotsDir;
  send({{"t", "info"},
        {"name", server.macName()},
        {"shotsDir", prettyPath(paths::expandTilde(dir))},
        {"perms",
         {{"accessibility", server.input().trusted()},
          {"docs", server.platform().shots.access() == "OK"},
          {"screen", true}}}});
}

void Session::send(const json& msg) {
  if (closed || !msg.is_object()) return;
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
  if (closed) return;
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
  for (size_t i = 0; i < n && !closed; ++i) {
    json header = {{"t", "blob"}, {"rid", rid}, {"ok", true}, {"mime", mime},
                   {"i", i},      {"n", n},     {"size", size}};
    if (extra.is_object())
      for (const auto& [k, v] : extra.items()) header[k] = v;
    const size_t from = i * kBlobPiece;
    piece(header, data->data() + from, std::min(kBlobPiece, size - from));
  }
}

void Session::sendPayload(const Bytes& payload) {
  if (RelayLink* relay = server.relay()) relay->send(id, payload);
}

Motion& Session::motion() {
  if (!motion_) motion_ = std::make_unique<Motion>(server.q(), server.input());
  return *motion_;
}

void Session::stopControl() {
  if (motion_) {
    motion_->reset();
    motion_.reset();
  }
  server.input().releaseButtons();
}

void Session::end(const std::string& reason) {
  if (closed) return;
  closed = true;
  auto keep = shared_from_this();  // the server drops its reference below
  if (motion_) {
    motion_->reset();
    motion_.reset();
  }
  if (greeted) {
    server.input().releaseButtons();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(server.q().now() - since);
    log("phone left: " + phoneName + " #" + std::to_string(id) + " after " +
        std::to_string(secs.count()) + "s (" + reason + ")");
    server.report().event(phoneName + " left");
  }
  server.ended(*this);
}

}  // namespace quillo
