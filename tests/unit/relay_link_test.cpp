// The relay link's state machine, driven by a manual clock and a scripted socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "platform/fake/no_login_item.hpp"
#include "relay/relay.hpp"
#include "relay/relay_control.hpp"
#include "state/log.hpp"
#include "state/store.hpp"
#include "tests/unit/temp_dir.hpp"

namespace quillo {
namespace {
namespace fs = std::filesystem;

using test::TempDir;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Plays the socket: records what the link asks of it, and delivers the events the test scripts,
// through the queue like the real one.
class ScriptedSocket final : public WsSocket {
 public:
  explicit ScriptedSocket(Executor& q) : q_(q) {}
  ~ScriptedSocket() override {
    EXPECT_LE(receives, 1 + delivered) << "more than one receive outstanding";
  }

  struct Out {
    bool binary;
    Bytes data;
    Sent done;
  };

  void connect(const std::string& u) override { url = u; }
  void receive(Received done) override {
    EXPECT_FALSE(reader) << "second receive while one is outstanding";
    reader = std::move(done);
    ++receives;
  }
  void send(bool binary, Bytes data, Sent done) override {
    out.push_back({binary, std::move(data), std::move(done)});
  }
  void cancel(int code) override { cancelCode = code; }

  void open() {
    q_.post([f = onOpen] { f(); });
  }
  void close(int code) {
    q_.post([f = onClosed, code] { f(code); });
  }
  void end(int status, std::string error) {
    q_.post([f = onEnded, status, error] { f(status, error); });
  }
  void message(bool binary, Bytes data) {
    ASSERT_TRUE(reader) << "nobody is reading";
    ++delivered;
    q_.post([f = std::exchange(reader, nullptr), m = WsMessage{binary, std::move(data)}]() mutable {
      f(std::move(m), "");
    });
  }
  void textIn(std::string_view s) { message(false, bytes(s)); }
  void readError(std::string error) {
    ASSERT_TRUE(reader);
    q_.post([f = std::exchange(reader, nullptr), error] { f({}, error); });
  }
  // Completes the oldest binary send still waiting.
  void sendDone(std::string error = "") {
    for (auto& o : out)
      if (o.binary && o.done) {
        q_.post([f = std::exchange(o.done, nullptr), error] { f(error); });
        return;
      }
    ADD_FAILURE() << "no binary send waiting";
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (auto& o : out)
      if (!o.binary) t.push_back(text(o.data));
    return t;
  }
  std::vector<Bytes> binaries() const {
    std::vector<Bytes> b;
    for (auto& o : out)
      if (o.binary) b.push_back(o.data);
    return b;
  }

  std::string url;
  Received reader;
  int receives = 0;
  int delivered = 0;
  int cancelCode = 0;
  std::vector<Out> out;

 private:
  Executor& q_;
};

class RelayLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    setLogTap([this](const std::string& m) {
      if (m.rfind("relay: ", 0) == 0) logs.push_back(m);
    });
    store.update([](Store::State& s) { s.relayHost = "relay.example.net"; });
    relay = Relay::create(q, store, [this] {
      sockets.push_back(std::make_shared<ScriptedSocket>(q));
      return sockets.back();
    });
    relay->onState = [this](bool up) { states.push_back(up); };
    relay->onCloud = [this](const std::string& c, bool keep) { report.link(c, keep); };
    relay->onCloudRTT = [this](std::optional<int> ms) { report.linkRTT(ms); };
    relay->onPhone = [this](uint8_t id, bool on) { phone.emplace_back(id, on); };
    relay->onPhones = [this](const std::vector<uint8_t>& ids) { lists.push_back(ids); };
    relay->onMessage = [this](uint8_t id, const Bytes& b) { messages.emplace_back(id, b); };
    relay->onRoomChanged = [this] { ++roomChanges; };
  }
  void TearDown() override { setLogTap(nullptr); }

  ScriptedSocket& sock() { return *sockets.back(); }
  const AppState& app() { return model.state(); }
  std::string lastLog() { return logs.empty() ? "" : logs.back(); }
  std::string verifierMessage() {
    return R"({"t":"_verifier","h":")" + joinVerifier(store.snapshot().token) + R"("})";
  }
  // Seconds since the test started, on the manual clock.
  double at() { return toSeconds(q.now() - t0); }
  void advanceTo(double t) { q.advance(seconds(t) - (q.now() - t0)); }
  // Ticks fall on whole seconds after start().
  void nextTick() { advanceTo(std::floor(at()) + 1); }

  // Starts and brings the link up at t (the open report arrives then).
  void upAt(double t) {
    relay->start();
    q.drain();
    advanceTo(t);
    sock().open();
    q.drain();
  }

  // Advances a tick at a time until the log says the link went down; returns that line.
  std::string runUntilDown(double limit = 60) {
    const size_t seen = logs.size();
    for (double end = at() + limit; at() < end;) {
      nextTick();
      for (size_t i = seen; i < logs.size(); ++i)
        if (logs[i].find("link down") != std::string::npos) return logs[i];
    }
    return "";
  }

  ManualExecutor q;
  SteadyTime t0 = q.now();
  TempDir dir;
  Store store{dir.path};
  NoLoginItem login;
  AppModel model{q, login};
  ModelReport report{model};
  std::vector<std::shared_ptr<ScriptedSocket>> sockets;
  std::shared_ptr<Relay> relay;
  std::vector<std::string> logs;
  std::vector<bool> states;
  std::vector<std::pair<uint8_t, bool>> phone;
  std::vector<std::vector<uint8_t>> lists;
  std::vector<std::pair<uint8_t, Bytes>> messages;
  int roomChanges = 0;
};

TEST_F(RelayLinkTest, DialsTheStoredRoomAndShowsConnecting) {
  const Store::State s = store.snapshot();
  relay->start();
  q.drain();
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sock().url, "wss://relay.example.net/ws/mac?r=" + s.room + "&m=" + s.macSecret);
  EXPECT_EQ(sock().receives, 1);
  EXPECT_EQ(lastLog(), "relay: dialing (launch)");
  EXPECT_EQ(app().cloud, "CONNECTING");
}

TEST_F(RelayLinkTest, UnansweredDialsBackOffAsLogged) {
  relay->start();
  q.drain();
  std::vector<std::string> downs;
  std::vector<double> dials{0};
  for (int i = 0; i < 8; ++i) {
    downs.push_back(runUntilDown());
    EXPECT_EQ(app().cloud, "OFFLINE");
    const size_t n = sockets.size();
    while (sockets.size() == n) nextTick();
    dials.push_back(at());
    EXPECT_EQ(lastLog(), "relay: dialing (retry)");
  }
  const char* delays[] = {"1.0", "1.7", "2.9", "4.9", "8.4", "14.2", "15.0", "15.0"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(downs[i],
              std::string("relay: link down (no answer), dialing again in ") + delays[i] + "s");
  // Given up once more than 15 s passed since the dial; redialled on the first tick at or after
  // the back-off: 0 -> down 16 -> dial 17 -> down 33 -> +1.7 = 34.7 -> dial 35.
  EXPECT_EQ(dials[1], 17);
  EXPECT_EQ(dials[2], 35);
  EXPECT_EQ(sockets[0]->cancelCode, 1001);
  EXPECT_TRUE(states.empty()) << "a link that never came up reports no state";
}

TEST_F(RelayLinkTest, OpenOrAnyFirstMessageBringsTheLinkUp) {
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    relay->start();
    q.drain();
    q.advance(0.5);
    if (how == 0) sock().open();
    if (how == 1) sock().textIn("not json at all");
    if (how == 2) sock().message(true, Bytes(3, 0));
    q.drain();
    EXPECT_EQ(lastLog(), "relay: linked after 0.5s");
    EXPECT_EQ(app().cloud, "CONNECTED");
    EXPECT_EQ(states, std::vector<bool>{true});
    EXPECT_EQ(sock().texts(), (std::vector<std::string>{verifierMessage(), "ping"}))
        << "the join verifier, then the first ping, at once";
    sock().open();
    q.drain();
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(sock().receives, how == 0 ? 1 : 2) << "the loop asks for the next message";
    relay.reset();
    states.clear();
    SetUp();
  }
}

TEST_F(RelayLinkTest, PingsEveryFiveSecondsAndMeasuresTheRoundTrip) {
  upAt(0.5);
  q.advance(0.0429);
  sock().textIn("pong");
  q.drain();
  EXPECT_EQ(app().cloudRTT, 42);
  sock().textIn("pong");  // nobody asked
  q.advance(2.0);
  EXPECT_EQ(app().cloudRTT, 42);

  // A relay that answers every ping keeps the link up indefinitely.
  for (int i = 0; i < 60; ++i) {
    const size_t n = sock().texts().size();
    q.advance(1.0);
    if (sock().texts().size() > n) {
      sock().textIn("pong");
      q.drain();
    }
  }
  EXPECT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sock().texts().size(), 14u) << "verifier; pings at 0.5 s, then on ticks 6, 11, ..., 61";
  EXPECT_EQ(app().cloud, "CONNECTED");
}

TEST_F(RelayLinkTest, SilenceDropsTheLinkAfterFourteenSeconds) {
  upAt(0.5);
  EXPECT_EQ(runUntilDown(), "relay: link down (silent 14s), dialing again in 1.0s");
  EXPECT_EQ(at(), 15) << "first tick more than 14 s after the last message";
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_EQ(app().cloud, "OFFLINE");
  EXPECT_EQ(app().cloudRTT, std::nullopt);
}

TEST_F(RelayLinkTest, SendsStillCompletingExcuseASilentRelay) {
  upAt(0.5);
  relay->send(7, bytes("piece"));
  // A long transfer: one piece always in flight, one completing every 5 s, the relay silent.
  for (int i = 0; i < 8; ++i) {
    q.advance(5.0);
    relay->send(7, bytes("piece"));
    sock().sendDone();
    q.drain();
  }
  EXPECT_EQ(sockets.size(), 1u);
  EXPECT_EQ(relay->pendingSends(), 1);
  const double lastDone = at();  // 40.5
  // Then the queue sticks: after 20 s without progress the silence rule applies again.
  EXPECT_EQ(runUntilDown(), "relay: link down (silent 14s), dialing again in 1.0s");
  EXPECT_EQ(at(), 61) << "first tick 20 s after " << lastDone;
}

TEST_F(RelayLinkTest, RedialDropsALiveSocketAndKeepsTheBackoff) {
  upAt(0.5);
  q.advance(0.3);
  relay->redial("wake");
  q.drain();
  EXPECT_EQ(lastLog(), "relay: link down (wake), dialing again in 0.3s");
  EXPECT_EQ(sock().cancelCode, 1001);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));

  relay->redial("network");  // waiting: nothing to drop, nothing logged
  q.drain();
  EXPECT_EQ(lastLog(), "relay: link down (wake), dialing again in 0.3s");
  advanceTo(1.5);
  EXPECT_EQ(sockets.size(), 1u) << "the tick at 1.0 s is too early";
  advanceTo(2.0);
  EXPECT_EQ(sockets.size(), 2u);
  EXPECT_EQ(lastLog(), "relay: dialing (retry)");
  EXPECT_EQ(runUntilDown(), "relay: link down (no answer), dialing again in 1.0s");
}

TEST_F(RelayLinkTest, CloseCodeSetsTheNextDelay) {
  upAt(0.5);
  sock().close(4000);
  q.drain();
  EXPECT_EQ(lastLog(), "relay: link down (closed 4000), dialing again in 5.0s");
  while (sockets.size() == 1) nextTick();
  EXPECT_EQ(at(), 6);
  sock().close(1000);
  q.drain();
  EXPECT_EQ(lastLog(), "relay: link down (closed 1000), dialing again in 8.5s");
  EXPECT_EQ(states, (std::vector<bool>{true, false})) << "the second socket never came up";
}

TEST_F(RelayLinkTest, RefusedRoomIsReplacedSavedAndDialledAfterOneSecond) {
  const Store::State before = store.snapshot();
  relay->start();
  q.drain();
  sock().end(403, "bad server response");
  q.drain();
  const Store::State after = Store(dir.path).snapshot();  // as saved on disk
  EXPECT_NE(after.room, before.room);
  EXPECT_NE(after.macSecret, before.macSecret);
  EXPECT_EQ(after.room.size(), 32u);
  EXPECT_EQ(after.macSecret.size(), 44u);
  EXPECT_EQ(after.token, before.token);
  EXPECT_EQ(roomChanges, 1);
  EXPECT_EQ(logs, (std::vector<std::string>{"relay: dialing (launch)",
                                            "relay: room refused (403), making a new one",
                                            "relay: link down (refused), dialing again in 1.0s"}));
  q.advance(1.0);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sock().url, "wss://relay.example.net/ws/mac?r=" + after.room + "&m=" + after.macSecret);
  EXPECT_EQ(runUntilDown(), "relay: link down (no answer), dialing again in 1.0s")
      << "back-off not grown";
}

TEST_F(RelayLinkTest, FailuresAreLoggedWithTheirReasons) {
  struct Case {
    std::function<void(ScriptedSocket&)> fail;
    std::string line;
  } cases[] = {
      {[](ScriptedSocket& s) { s.end(0, "Connection refused"); }, "ended: Connection refused"},
      {[](ScriptedSocket& s) { s.end(0, ""); }, "ended: no error"},
      {[](ScriptedSocket& s) { s.end(502, "bad server response"); }, "ended: bad server response"},
      {[](ScriptedSocket& s) { s.readError("Connection reset by peer"); },
       "read: Connection reset by peer"},
      {[](ScriptedSocket& s) { s.sendDone("Broken pipe"); }, "send: Broken pipe"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    upAt(at() + 0.5);
    relay->send(1, bytes("x"));
    c.fail(sock());
    q.drain();
    EXPECT_EQ(lastLog(), "relay: link down (" + c.line + "), dialing again in 1.0s");
    EXPECT_EQ(sock().receives, 1) << "no read after a failure";
    relay.reset();
    SetUp();
  }
}

TEST_F(RelayLinkTest, LateReportsOfADroppedSocketChangeNothing) {
  upAt(0.5);
  relay->send(3, bytes("old"));
  ScriptedSocket& old = sock();
  relay->redial("network");
  q.advance(1.0);
  ASSERT_EQ(sockets.size(), 2u);
  sock().open();
  q.drain();
  relay->send(3, bytes("new"));
  ASSERT_EQ(relay->pendingSends(), 1);
  const auto logged = logs;
  const auto room = store.snapshot().room;

  old.sendDone("Broken pipe");
  old.open();
  old.close(4000);
  old.end(403, "refused");
  old.message(false, bytes(R"({"t":"_phones","ids":[1]})"));
  q.drain();

  EXPECT_EQ(relay->pendingSends(), 1);
  EXPECT_EQ(logs, logged);
  EXPECT_EQ(store.snapshot().room, room);
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(sock().cancelCode, 0);
  EXPECT_EQ(relay->backoffSeconds(), 1.0);
}

TEST(RelayControl, FieldRules) {
  using P = CtlPhone;
  using L = CtlPhones;
  const std::pair<const char*, Control> cases[] = {
      {"pong", CtlPong{}},
      {"pong ", CtlIgnored{}},
      {R"({"t":"_phone","id":7,"on":true})", P{7, true}},
      {R"({"t":"_phone","id":7})", P{7, false}},
      {R"({"t":"_phone","id":7,"on":"yes"})", P{7, false}},
      {R"({"t":"_phone","id":7,"on":1})", P{7, false}},
      {R"({"t":"_phone","id":255.9,"on":true})", P{255, true}},
      {R"({"t":"_phone","id":0,"on":true})", CtlIgnored{}},
      {R"({"t":"_phone","id":256,"on":true})", CtlIgnored{}},
      {R"({"t":"_phone","id":-1,"on":true})", CtlIgnored{}},
      {R"({"t":"_phone","id":1e300,"on":true})", CtlIgnored{}},
      {R"({"t":"_phone","id":"7","on":true})", CtlIgnored{}},
      {R"({"t":"_phone","id":true,"on":true})", CtlIgnored{}},
      {R"({"t":"_phone","on":true})", CtlIgnored{}},
      {R"({"t":"_phones","ids":[3, 0, 300, 9]})", L{{3, 9}}},
      {R"({"t":"_phones","ids":[5,5,1]})", L{{5, 5, 1}}},
      {R"({"t":"_phones","ids":[]})", L{}},
      {R"({"t":"_phones"})", L{}},
      {R"({"t":"_phones","ids":"3"})", L{}},
      {R"({"t":"_phones","ids":[3,"4"]})", L{}},
      {R"({"t":"_phones","ids":[3,null]})", L{}},
      {R"({"t":"_mac","on":true})", CtlIgnored{}},
      {R"({"t":7})", CtlIgnored{}},
      {R"({"id":7})", CtlIgnored{}},
      {R"([{"t":"_phones","ids":[3]}])", CtlIgnored{}},
      {R"({"t":"_phone","id":7,"on":true} x)", CtlIgnored{}},
      {"{\"t\":\"_phone\xff\",\"id\":7}", CtlIgnored{}},
      {"", CtlIgnored{}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseControl(in), want) << in;
}

TEST_F(RelayLinkTest, ControlMessagesReachTheOwner) {
  upAt(0.5);
  for (const char* m :
       {R"({"t":"_phone","id":4,"on":true})", R"({"t":"_phone","id":0,"on":true})",
        R"({"t":"_phones","ids":[4,9]})", R"({"t":"_phones"})", R"({"t":"_phone","id":4})"}) {
    sock().textIn(m);
    q.drain();
  }
  EXPECT_EQ(phone, (std::vector<std::pair<uint8_t, bool>>{{4, true}, {4, false}}));
  EXPECT_EQ(lists, (std::vector<std::vector<uint8_t>>{{4, 9}, {}}));
}

TEST_F(RelayLinkTest, FramesOpenOrEarnAThrottledOldKeyNotice) {
  Sealer phoneSide(deriveKey(store.snapshot().token));
  Sealer stale(deriveKey("an older pairing key..."));
  upAt(0.5);
  auto in = [&](Bytes frame, double dt = 0) {
    q.advance(dt);
    sock().message(true, std::move(frame));
    q.drain();
  };
  auto notices = [&] { return sock().binaries(); };

  in(Bytes(28, 5));  // too short for a frame: not even a notice
  in(*phoneSide.seal(5, Bytes{}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (std::pair<uint8_t, Bytes>{5, {}}));

  in(*stale.seal(5, bytes("hi")));
  EXPECT_EQ(notices(), std::vector<Bytes>{oldKeyNotice(5)});
  EXPECT_EQ(lastLog(), "relay: phone 5 has an old key");
  in(*stale.seal(6, bytes("hi")), 0.5);  // another phone has its own throttle
  in(*stale.seal(5, bytes("hi")), 1.0);
  in(*stale.seal(5, bytes("hi")), 1.5);  // exactly 3.0 s after the first
  EXPECT_EQ(notices(), (std::vector<Bytes>{oldKeyNotice(5), oldKeyNotice(6)}));
  in(*stale.seal(5, bytes("hi")), 0.1);
  EXPECT_EQ(notices().size(), 3u);

  relay->rekey();
  in(*stale.seal(5, bytes("hi")), 0.1);
  EXPECT_EQ(notices().size(), 4u) << "a new key forgets the throttle";
  EXPECT_EQ(messages.size(), 1u);
  // Notices are counted as sends in flight like any frame.
  EXPECT_EQ(relay->pendingSends(), 4);
}

TEST_F(RelayLinkTest, EveryLinkUpAndEveryNewKeySendsTheJoinVerifier) {
  upAt(0.5);
  const std::string first = verifierMessage();
  EXPECT_EQ(sock().texts().front(), first);

  store.update([](Store::State& s) { s.token = Store::newToken(); });
  relay->rekey();
  q.drain();
  ASSERT_NE(verifierMessage(), first);
  EXPECT_EQ(sock().texts().back(), verifierMessage()) << "the relay learns the new key at once";

  relay->redial("test");
  q.drain();
  advanceTo(2);
  sock().open();
  q.drain();
  EXPECT_EQ(sock().texts().front(), verifierMessage()) << "a new socket states it again";
}

TEST_F(RelayLinkTest, AFrameSeenBeforeUnderTheKeyIsDroppedAndCountedOnceAMinute) {
  Sealer phoneSide(deriveKey(store.snapshot().token));
  upAt(0.5);
  auto in = [&](const Bytes& frame) {
    sock().message(true, frame);
    q.drain();
  };
  auto dropLines = [&] {
    return std::count_if(logs.begin(), logs.end(),
                         [](auto& l) { return l.find("replayed frames") != std::string::npos; });
  };
  const Bytes tx = *phoneSide.seal(3, bytes("type this"));
  in(tx);
  in(tx);
  ASSERT_EQ(messages.size(), 1u) << "the same sealed frame acts once";
  EXPECT_EQ(lastLog(), "relay: dropped 1 replayed frames");
  // More replays within the minute are told together when it is over.
  in(tx);
  relay->replayed();  // a stale command the server dropped
  EXPECT_EQ(dropLines(), 1);
  while (at() < 61) nextTick();  // the first line went out at 0.5 s
  EXPECT_EQ(dropLines(), 2);
  EXPECT_EQ(lastLog(), "relay: dropped 2 replayed frames");

  // A new key starts a new cache: a frame sealed under it with a reused nonce opens once.
  store.update([](Store::State& s) { s.token = Store::newToken(); });
  relay->rekey();
  q.drain();
  Sealer fresh(deriveKey(store.snapshot().token));
  const uint8_t nonce[kNonceLen] = {};
  const Bytes again = *fresh.sealWithNonce(3, nonce, bytes("x").data(), 1);
  in(again);
  in(again);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(dropLines(), 2) << "the next drop waits for the minute";
}

TEST_F(RelayLinkTest, SendSealsForOnePhoneOnlyWhileUp) {
  relay->start();
  q.drain();
  relay->send(9, bytes("early"));
  EXPECT_TRUE(sock().out.empty()) << "nothing sent or queued while the link is down";
  q.advance(0.5);
  sock().open();
  q.drain();
  relay->send(9, bytes("hello"));
  relay->send(9, bytes("hello"));
  const auto frames = sock().binaries();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0], frames[1]) << "fresh nonce per frame";
  Sealer phoneSide(deriveKey(store.snapshot().token));
  for (const auto& f : frames) {
    EXPECT_EQ(f[0], 9);
    EXPECT_EQ(phoneSide.open(f), bytes("hello"));
  }
  EXPECT_EQ(relay->pendingSends(), 2);
}

TEST_F(RelayLinkTest, NoUsableHostMeansNoSocketAndARetryEverySecond) {
  store.update([](Store::State& s) { s.relayHost = ""; });
  relay->start();
  q.advance(3.0);
  EXPECT_TRUE(sockets.empty());
  store.update([](Store::State& s) { s.relayHost = "127.0.0.1:8787"; });
  q.advance(1.0);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sock().url.rfind("ws://127.0.0.1:8787/ws/mac?r=", 0), 0u) << sock().url;
}

}  // namespace
}  // namespace quillo
