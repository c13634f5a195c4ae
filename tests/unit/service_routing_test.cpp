// The server core: which payloads make sessions, the relay's reports, moving relays, broadcasts,
// wake-ups and network changes.
#include <fstream>
#include <sstream>

#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;

Bytes bytes(std::initializer_list<uint8_t> head, const std::string& tail = "") {
  Bytes b(head);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Routing = ServiceTest;

TEST_F(Routing, OnlyKindZeroWithAJsonObjectMakesASession) {
  struct Case {
    const char* what;
    Bytes payload;
    bool session;
  } cases[] = {
      {"empty", {}, false},
      {"only the kind byte", bytes({0x00}), false},
      {"blob kind", bytes({0x01}, R"({"t":"hello"})"), false},
      {"unknown kind", bytes({0x7f}, R"({"t":"hello"})"), false},
      {"array", bytes({0x00}, "[1,2]"), false},
      {"string fragment", bytes({0x00}, "\"hello\""), false},
      {"truncated object", bytes({0x00}, R"({"t":"hel)"), false},
      {"trailing garbage", bytes({0x00}, R"({"t":"m"} x)"), false},
      {"bad UTF-8", bytes({0x00, '{', '"', 't', '"', ':', '"', 0xff, '"', '}'}), false},
      {"empty object", bytes({0x00}, "{}"), true},
      {"a command before hello", bytes({0x00}, R"({"t":"m","x":1,"y":2})"), true},
  };
  uint8_t id = 1;
  for (const auto& c : cases) {
    relay->onMessage(id, c.payload);
    q.drain();
    EXPECT_EQ(session(id) != nullptr, c.session) << c.what;
    EXPECT_TRUE(sentTypes(id).empty()) << c.what;
    ++id;
  }
}

TEST_F(Routing, BeforeAdmissionOnlyHelloAndThePageAreAnswered) {
  for (json m : {json{{"t", "info"}}, json{{"t", "ping"}}, json{{"t", "vol"}, {"a", "get"}},
                 json{{"t", "get"}, {"kind", "thumb"}, {"rid", 1}}, json{{"t", "list"}},
                 json{{"t", 5}}, json{{"x", 1}}})
    say(4, m);
  EXPECT_TRUE(sentTypes(4).empty());
  say(4, {{"t", "get"}, {"kind", "app"}, {"rid", 2}});
  EXPECT_EQ(sentTypes(4), std::vector<std::string>{"blob"});
  say(4, {{"t", "hello"}, {"dev", devId('a')}});
  EXPECT_EQ(sentTypes(4).back(), "approve");
  EXPECT_FALSE(session(4)->greeted());
  // Once allowed, the same commands are carried out.
  server->allow(devId('a'));
  q.drain();
  clearSent();
  say(4, {{"t", "info"}});
  say(4, {{"t", "ping"}});
  EXPECT_EQ(sentTypes(4), (std::vector<std::string>{"info", "pong"}));
}

TEST_F(Routing, CommandsActOnlyWithTheSessionIdAndARisingCount) {
  admit(1, devId('a'));
  const std::string first = *relay->latestSid(1);
  clearSent();
  auto asIs = [&](uint8_t id, const json& msg) {
    relay->deliverAsIs(id, msg);
    q.drain();
  };
  auto ping = [](json sid, json n) { return json{{"t", "ping"}, {"sid", sid}, {"n", n}}; };
  struct Case {
    const char* name;
    json msg;
    bool acts;
  };
  const std::vector<Case> cases = {
      {"first command", ping(first, 1), true},
      {"the same count again", ping(first, 1), false},
      {"a gap is a lost frame", ping(first, 5), true},
      {"below the last", ping(first, 4), false},
      {"no session id", json{{"t", "ping"}, {"n", 9}}, false},
      {"no count", json{{"t", "ping"}, {"sid", first}}, false},
      {"count as text", ping(first, "9"), false},
      {"another session id", ping("AAAAAAAAAAAAAAAAAAAAAA", 9), false},
      {"after the drops", ping(first, 6), true},
  };
  int drops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = relay->sent.size();
    asIs(1, c.msg);
    EXPECT_EQ(relay->sent.size() - before, c.acts ? 1u : 0u);
    drops += c.acts ? 0 : 1;
    EXPECT_EQ(relay->replays, drops);
  }

  // A new "hello" greets again: a new session id and count, and the earlier session's commands
  // are stale.
  say(1, {{"t", "hello"}, {"dev", devId('a')}});
  const std::string second = *relay->latestSid(1);
  ASSERT_NE(second, first);
  clearSent();
  asIs(1, ping(first, 7));
  EXPECT_TRUE(sentTypes(1).empty());
  asIs(1, ping(second, 1));
  EXPECT_EQ(sentTypes(1), std::vector<std::string>{"pong"});
  // "hello" and the page need neither.
  clearSent();
  asIs(1, {{"t", "get"}, {"kind", "app"}, {"rid", 3}});
  EXPECT_EQ(sentTypes(1), std::vector<std::string>{"blob"});
}

TEST_F(Routing, RelayReportsEndSessionsWithTheirReasons) {
  admit(1, devId('a'), "one");
  admit(2, devId('b'), "two");
  say(3, {{"t", "hello"}});  // not admitted: ends without a log line
  relay->onPhone(1, true);
  EXPECT_NE(session(1), nullptr);
  relay->onPhone(1, false);
  EXPECT_EQ(session(1), nullptr);
  EXPECT_EQ(logCount("phone left: ONE #1 after 0s (left the relay)"), 1);

  relay->onPhones({2});
  EXPECT_NE(session(2), nullptr);
  EXPECT_EQ(session(3), nullptr);
  relay->onPhones({});
  EXPECT_TRUE(server->sessions().empty());
  EXPECT_EQ(logCount("phone left: TWO #2 after 0s (gone)"), 1);

  admit(7, devId('c'), "seven");
  relay->onState(true);
  EXPECT_NE(session(7), nullptr);
  relay->onState(false);
  EXPECT_TRUE(server->sessions().empty());
  EXPECT_EQ(logCount("phone left: SEVEN #7 after 0s (relay link down)"), 1);
  EXPECT_TRUE(app().phones.empty());
}

TEST_F(Routing, EndedLeavesANewerSessionWithTheSameIdAlone) {
  say(9, {{"t", "hello"}});
  auto old = server->sessions().at(9);
  old->end("gone");
  say(9, {{"t", "hello"}});
  Session* newer = session(9);
  ASSERT_NE(newer, nullptr);
  ASSERT_NE(newer, old.get());
  server->ended(*old);
  EXPECT_EQ(session(9), newer);
}

TEST_F(Routing, UseRelayWarnsAdmittedPhonesThenMovesAfterPointEightSeconds) {
  admit(1, devId('a'));
  hello(2, devId('b'));  // waiting for admission: no "moved", just dropped later
  clearSent();
  const auto before = store->snapshot();
  server->useRelay("127.0.0.1:9999");
  q.drain();
  const std::string url = "http://127.0.0.1:9999/?r=" + before.room + "#k=" + before.token;
  ASSERT_EQ(sentTo(1).size(), 1u);
  EXPECT_EQ(sentTo(1)[0], (json{{"t", "moved"}, {"url", url}}));
  EXPECT_TRUE(sentTo(2).empty());

  q.advance(0.79);
  EXPECT_EQ(store->snapshot().relayHost, before.relayHost);
  EXPECT_EQ(server->sessions().size(), 2u);
  q.advance(0.01);
  EXPECT_EQ(store->snapshot().relayHost, "127.0.0.1:9999");
  EXPECT_EQ(logCount("relay is now 127.0.0.1:9999"), 1);
  EXPECT_EQ(logCount("phone left: PIXEL #1 after 0s (relay moved)"), 1);
  EXPECT_TRUE(server->sessions().empty());
  EXPECT_EQ(relay->redials, std::vector<std::string>{"relay moved"});
  EXPECT_EQ(slurp(dir / "dev" / "pair.txt"), url + "\n");
  EXPECT_EQ(app().relayHost, "127.0.0.1:9999");
  EXPECT_EQ(app().pairURL, url);
}

TEST_F(Routing, BroadcastReachesOnlyAdmittedOpenSessions) {
  admit(1, devId('a'));
  say(2, {{"t", "hello"}});
  clearSent();
  server->broadcast({{"t", "shots"}, {"items", json::array()}, {"hidden", 0}});
  q.drain();
  EXPECT_EQ(sentTypes(1), std::vector<std::string>{"shots"});
  EXPECT_TRUE(sentTypes(2).empty());
  // The screenshot list reports changes through the same path.
  platform.shots.onListChange({"c.png"}, 0);
  q.drain();
  EXPECT_EQ(sentTo(1).back(), (json{{"t", "shots"}, {"items", {"c.png"}}, {"hidden", 0}}));
}

TEST_F(Routing, ANewRoomRewritesThePairingFileAndSaysSo) {
  store->update([](Store::State& st) { st.room = Store::newRoom(); });
  server->roomChanged();
  q.drain();
  EXPECT_EQ(slurp(dir / "dev" / "pair.txt"), server->pairURL() + "\n");
  EXPECT_EQ(app().pairURL, server->pairURL());
  EXPECT_NE(app().lastEvent.find("NEW QR CODE"), std::string::npos) << app().lastEvent;
}

TEST_F(Routing, StartPublishesDevicesWritesThePairingFileAndStartsTheLink) {
  EXPECT_TRUE(relay->started);
  EXPECT_EQ(slurp(dir / "dev" / "pair.txt"), server->pairURL() + "\n");
  const auto s = store->snapshot();
  EXPECT_EQ(server->pairURL(), "https://" + s.relayHost + "/?r=" + s.room + "#k=" + s.token);
  EXPECT_EQ(s.room.find_first_not_of(Store::kAlphabet), std::string::npos);
  EXPECT_EQ(s.token.find_first_not_of(Store::kAlphabet), std::string::npos);
}

TEST_F(Routing, WakeLogsAndRedials) {
  platform.wake.onWake();
  q.drain();
  EXPECT_EQ(logCount("mac woke up"), 1);
  EXPECT_EQ(relay->redials, std::vector<std::string>{"wake"});
}

TEST_F(Routing, NetworkChangesRedialOnlyWhenAUsablePathFollowsAnother) {
  using S = NetworkPath::Status;
  struct Step {
    NetworkPath path;
    const char* logged;  // nullptr: no line
    bool redial;
  } steps[] = {
      {{S::satisfied, {"eth0"}}, "network: satisfied|eth0", false},  // first report: log only
      {{S::satisfied, {"eth0"}}, nullptr, false},
      {{S::unsatisfied, {}}, "network: unsatisfied|", false},
      {{S::satisfied, {"wlan0", "eth0"}}, "network: satisfied|wlan0,eth0", true},
  };
  size_t redials = 0;
  for (const auto& s : steps) {
    const size_t lines = logLines().size();
    platform.path.onPath(s.path);
    q.drain();
    if (s.logged)
      EXPECT_EQ(logLines().back(), s.logged);
    else
      EXPECT_EQ(logLines().size(), lines);
    redials += s.redial;
    EXPECT_EQ(relay->redials.size(), redials);
  }
  EXPECT_EQ(relay->redials.back(), "network change");
}

TEST_F(Routing, ServerGoneCallbacksDoNothing) {
  auto wake = platform.wake.onWake;
  auto path = platform.path.onPath;
  server.reset();
  wake();
  path({NetworkPath::Status::satisfied, {"eth0"}});
  EXPECT_EQ(q.drain(), 0);
}

}  // namespace
}  // namespace quillo::test
