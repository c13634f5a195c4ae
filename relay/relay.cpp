#include "relay/relay.hpp"

#include <algorithm>
#include <cstdio>

#include "base/host.hpp"
#include "relay/relay_control.hpp"
#include "relay/relay_url.hpp"
#include "state/log.hpp"
#include "state/store.hpp"

namespace quillo {
namespace {

constexpr double kTick = 1.0;
constexpr double kNoAnswer = 15.0;  // a dial that has not proved itself by then is given up
constexpr double kPingEvery = 5.0;
constexpr double kSilence = 14.0;    // nothing heard for longer: the link is dead
constexpr double kSendGrace = 20.0;  // sends completing this recently excuse a quiet relay
constexpr double kMaxBackoff = 15.0;
constexpr double kBackoffGrowth = 1.7;
constexpr double kAfterRedial = 0.3;
constexpr double kAfterRefusal = 1.0;
constexpr double kMinAfter4000 = 5.0;  // the relay asked us to keep away a while
constexpr int kCloseBackOff = 4000;
constexpr int kCloseGoingAway = 1001;
constexpr int kRoomRefused = 403;

// Far enough back that "now minus it" exceeds every interval, near enough not to overflow.
const SteadyTime kDistantPast = SteadyTime(Duration::min() / 2);

std::string oneDecimal(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::shared_ptr<Relay> Relay::create(Executor& q, Store& store, WsFactory factory) {
  return std::shared_ptr<Relay>(new Relay(q, store, std::move(factory)));
}

Relay::Relay(Executor& q, Store& store, WsFactory factory)
    : q(q),
      store(store),
      factory(std::move(factory)),
      sealer(deriveKey(store.snapshot().token)),
      verifier(joinVerifier(store.snapshot().token)),
      dialAt(kDistantPast),
      nextDial(kDistantPast),
      lastRx(kDistantPast),
      lastSendDone(kDistantPast),
      pingAt(kDistantPast) {}

Relay::~Relay() {
  if (task) task->cancel(kCloseGoingAway);
}

void Relay::start() {
  q.post(weakly(shared_from_this(), [](Relay& r) {
    r.connect("launch");
    r.timer = r.q.every(seconds(kTick), seconds(kTick),
                        weakly(r.shared_from_this(), [](Relay& r) { r.tick(); }));
  }));
}

void Relay::redial(const std::string& reason) {
  q.post(weakly(shared_from_this(), [reason](Relay& r) { r.drop(reason, kAfterRedial); }));
}

void Relay::rekey() {
  q.post(weakly(shared_from_this(), [](Relay& r) {
    const std::string token = r.store.snapshot().token;
    r.sealer.rekey(deriveKey(token));
    r.verifier = joinVerifier(token);
    r.badKeyNote.reset();
    r.nonces.clear();
    // Phones holding the old key must not get in any more.
    r.sendVerifier();
  }));
}

void Relay::replayed() { replays.dropped(q.now()); }

void Relay::connect(const std::string& reason) {
  ++gen;
  const Store::State s = store.snapshot();
  if (!isValidHost(s.relayHost)) return;  // the tick tries again every second
  task = factory();
  if (!task) return;

  const long g = gen;
  const std::weak_ptr<Relay> w = weak_from_this();
  task->onOpen = [w, g] {
    if (auto r = w.lock()) r->opened(g);
  };
  task->onClosed = [w, g](int code) {
    if (auto r = w.lock()) r->closed(g, code);
  };
  task->onEnded = [w, g](int status, const std::string& error) {
    if (auto r = w.lock()) r->ended(g, status, error);
  };
  dialAt = q.now();
  pending = 0;
  pingOut = false;
  task->connect(macURL(s.relayHost, s.room, s.macSecret));
  receive(g);
  setCloud("CONNECTING", /*keepConnected=*/true);
  log("relay: dialing (" + reason + ")");
}

void Relay::tick() {
  const SteadyTime now = q.now();
  replays.flush(now);
  if (!task) {
    if (now >= nextDial) connect("retry");
    return;
  }
  if (!up) {
    if (now - dialAt > seconds(kNoAnswer)) drop("no answer");
    return;
  }
  if (now - pingAt >= seconds(kPingEvery)) sendPing();
  // While binary sends are still completing, silence from the relay is not held against the link.
  if (pending > 0 && now - lastSendDone < seconds(kSendGrace)) return;
  if (now - lastRx > seconds(kSilence)) drop("silent 14s");
}

void Relay::sendPing() {
  if (!task || !up) return;
  pingAt = q.now();
  pingOut = true;
  // Its completion does not matter: a dead socket shows up through the receive loop or the tick.
  task->send(false, Bytes{'p', 'i', 'n', 'g'}, nullptr);
}

void Relay::markUp() {
  if (up) return;
  const SteadyTime now = q.now();
  up = true;
  backoff = 1.0;
  lastRx = now;
  log("relay: linked after " + oneDecimal(toSeconds(now - dialAt)) + "s");
  setCloud("CONNECTED");
  if (onState) onState(true);
  sendVerifier();
  sendPing();
}

// The relay admits only phones whose join token hashes to this; it keeps the latest one.
void Relay::sendVerifier() {
  if (!task || !up) return;
  const std::string msg = R"({"t":"_verifier","h":")" + verifier + R"("})";
  task->send(false, Bytes(msg.begin(), msg.end()), nullptr);
}

void Relay::drop(const std::string& reason, std::optional<double> retryIn) {
  if (!task) return;
  ++gen;
  task->cancel(kCloseGoingAway);
  task.reset();
  const bool wasUp = up;
  up = false;
  const double delay = retryIn.value_or(backoff);
  nextDial = q.now() + seconds(delay);
  if (!retryIn) backoff = std::min(backoff * kBackoffGrowth, kMaxBackoff);
  log("relay: link down (" + reason + "), dialing again in " + oneDecimal(delay) + "s");
  if (onCloud) onCloud("OFFLINE", false);
  if (onCloudRTT) onCloudRTT(std::nullopt);
  if (wasUp && onState) onState(false);
}

void Relay::setCloud(const char* cloud, bool keepConnected) {
  if (onCloud) onCloud(cloud, keepConnected);
}

void Relay::opened(long g) {
  if (g == gen) markUp();
}

void Relay::closed(long g, int code) {
  if (g != gen) return;
  if (code == kCloseBackOff) backoff = std::max(backoff, kMinAfter4000);
  drop("closed " + std::to_string(code));
}

void Relay::ended(long g, int status, const std::string& error) {
  if (g != gen) return;
  if (status == kRoomRefused) return refused();
  drop("ended: " + (error.empty() ? std::string("no error") : error));
}

void Relay::refused() {
  log("relay: room refused (403), making a new one");
  store.update([](Store::State& s) {
    s.room = Store::newRoom();
    s.macSecret = Store::newMacSecret();
  });
  if (onRoomChanged) onRoomChanged();
  drop("refused", kAfterRefusal);
}

void Relay::receive(long g) {
  task->receive([w = weak_from_this(), g](WsMessage msg, const std::string& error) {
    auto r = w.lock();
    if (!r || r->gen != g) return;
    if (!error.empty()) return r->drop("read: " + error);
    r->lastRx = r->q.now();
    r->markUp();
    // The callbacks below may drop or replace the socket; this message then belongs to the past.
    if (r->gen != g) return;
    if (msg.binary) {
      r->frame(msg.data);
    } else {
      r->control(std::string_view(reinterpret_cast<const char*>(msg.data.data()), msg.data.size()));
    }
    if (r->gen == g && r->task) r->receive(g);
  });
}

void Relay::control(std::string_view text) {
  std::visit(Overloaded{
                 [](const CtlIgnored&) {},
                 [this](const CtlPong&) {
                   if (!pingOut) return;  // late or unasked
                   pingOut = false;
                   const auto ms =
                       std::chrono::duration_cast<std::chrono::milliseconds>(q.now() - pingAt);
                   if (onCloudRTT) onCloudRTT(static_cast<int>(ms.count()));
                 },
                 [this](const CtlPhone& p) {
                   if (onPhone) onPhone(p.id, p.on);
                 },
                 [this](const CtlPhones& p) {
                   if (onPhones) onPhones(p.ids);
                 },
             },
             parseControl(text));
}

void Relay::raw(Bytes bytes) {
  if (!task) return;
  const long g = gen;
  // A busy period starts now: the tick measures the send queue's progress from here.
  if (pending == 0) lastSendDone = q.now();
  ++pending;
  task->send(true, std::move(bytes), [w = weak_from_this(), g](const std::string& error) {
    auto r = w.lock();
    if (!r || r->gen != g) return;
    r->pending = std::max(r->pending - 1, 0);
    r->lastSendDone = r->q.now();
    if (!error.empty()) r->drop("send: " + error);
  });
}

void Relay::send(uint8_t id, const Bytes& payload) {
  if (!up) return;
  if (auto sealed = sealer.seal(id, payload)) raw(std::move(*sealed));
}

void Relay::frame(const Bytes& data) {
  if (data.size() < kMinFrame) return;
  const uint8_t id = data[0];
  if (auto plain = sealer.open(data)) {
    // Only a frame that opened is remembered: nobody without the key can fill the cache.
    if (!nonces.fresh(id, data.data() + 1)) {
      replays.dropped(q.now());
      return;
    }
    if (onMessage) onMessage(id, *plain);
    return;
  }
  if (!badKeyNote.due(id, q.now())) return;
  raw(oldKeyNotice(id));
  log("relay: phone " + std::to_string(id) + " has an old key");
}

}  // namespace quillo
