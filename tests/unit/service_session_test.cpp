// One phone's session: "hello" rules, the greeting, blob pieces, sending and ending.
#include <regex>

#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Sessions = ServiceTest;

TEST_F(Sessions, HelloTakesNameAndDeviceIdByTheRules) {
  const std::string long40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    json hello;
    std::string name;
    bool hasDev;
  } cases[] = {
      {{{"t", "hello"}, {"name", "Pixel 8"}, {"dev", std::string(16, 'a')}}, "PIXEL 8", true},
      {{{"t", "hello"}, {"name", long40}, {"dev", std::string(64, '7')}},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
       true},
      {{{"t", "hello"}, {"dev", std::string(15, 'a')}}, "PHONE", false},
      {{{"t", "hello"}, {"name", 42}, {"dev", std::string(65, 'a')}}, "PHONE", false},
      {{{"t", "hello"}, {"name", "straße"}, {"dev", "abcdefghijklmnop-"}}, "STRASSE", false},
      {{{"t", "hello"}, {"dev", "ÄÖÜäöüßçñéèêëïîôû"}}, "PHONE", true},  // letters of any script
      {{{"t", "hello"}, {"dev", "١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦"}}, "PHONE", true},   // Arabic-Indic digits
      {{{"t", "hello"}, {"dev", "abcdefghijklmnop\u0301"}}, "PHONE", false},  // a combining mark
      {{{"t", "hello"}, {"dev", 1234567890123456789}}, "PHONE", false},
      // Terminal escapes and bidi overrides never reach the log, the terminal or the window.
      {{{"t", "hello"}, {"name", "Pix\x1b[2J\u202eel\u0085"}}, "PIX\uFFFD[2J\uFFFDEL\uFFFD", false},
      // 31 flags: the cut counts characters, not bytes or code points.
      {{{"t", "hello"},
        {"name",
         [] {
           std::string s;
           for (int i = 0; i < 31; ++i) s += "🇫🇷";
           return s;
         }()}},
       [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "🇫🇷";
         return s;
       }(),
       false},
  };
  uint8_t id = 1;
  for (const auto& c : cases) {
    say(id, c.hello);
    ASSERT_NE(session(id), nullptr);
    EXPECT_EQ(session(id)->name(), c.name) << c.hello.dump();
    EXPECT_EQ(session(id)->dev().has_value(), c.hasDev) << c.hello.dump();
    // Without a usable device id a phone can never be admitted.
    const json expected =
        c.hasDev ? json{{"t", "approve"}, {"code", server->pending().at(*session(id)->dev()).code}}
                 : json{{"t", "ready"}, {"app", "0123456789ab"}, {"locked", true}};
    json got = sentTo(id).back();
    if (!c.hasDev) {
      EXPECT_EQ(got["sid"].get<std::string>().size(), 22u);
      got.erase("sid");
    }
    EXPECT_EQ(got, expected) << c.hello.dump();
    ++id;
  }
}

TEST_F(Sessions, ALaterHelloWithoutAUsableIdKeepsTheEarlierOne) {
  hello(1, devId('a'));
  say(1, {{"t", "hello"}, {"dev", "short"}});
  EXPECT_EQ(session(1)->dev(), devId('a'));
}

TEST_F(Sessions, GreetingSendsReadyInfoVolBriShotsInOrderAndLogsOnce) {
  platform.name.value = "";  // no computer name: phones are told "Mac"
  makeServer();
  admit(1, devId('a'));
  const auto sent = sentTo(1);
  ASSERT_EQ(sentTypes(1), (std::vector<std::string>{"ready", "info", "vol", "bri", "shots"}));
  EXPECT_EQ(sent[0], (json{{"t", "ready"}, {"app", "0123456789ab"}, {"sid", sent[0]["sid"]}}));
  EXPECT_TRUE(std::regex_match(sent[0]["sid"].get<std::string>(), std::regex("[A-Za-z0-9_-]{22}")));
  EXPECT_EQ(sent[1],
            (json{{"t", "info"},
                  {"name", "Mac"},
                  {"shotsDir", "~/Pictures/Screenshots"},
                  {"perms", {{"accessibility", true}, {"docs", true}, {"screen", true}}}}));
  EXPECT_EQ(sent[2], (json{{"t", "vol"}, {"muted", false}, {"dev", "Speakers"}, {"v", 40}}));
  EXPECT_EQ(sent[3], platform.brightness.value);
  EXPECT_EQ(sent[4], (json{{"t", "shots"}, {"items", {"b.png", "a.png"}}, {"hidden", 1}}));
  EXPECT_EQ(app().phones, std::vector<std::string>{"PIXEL"});
  EXPECT_EQ(app().lastEvent, "PIXEL LINKED");

  clearSent();
  hello(1, devId('a'));
  EXPECT_EQ(sentTypes(1), (std::vector<std::string>{"ready", "info", "vol", "bri", "shots"}));
  EXPECT_EQ(logCount("phone linked: PIXEL #1"), 1);
}

TEST_F(Sessions, InfoReportsPermissionsAsTheyAre) {
  poster.isAvailable = false;
  platform.shots.folder = "BLOCKED";
  admit(1, devId('a'));
  EXPECT_EQ(sentTo(1)[1]["perms"],
            (json{{"accessibility", false}, {"docs", false}, {"screen", true}}));
}

TEST_F(Sessions, TheScreenshotListAnswerIsDroppedWhenTheSessionHasEnded) {
  platform.shots.hold = true;
  admit(1, devId('a'));
  admit(2, devId('b'));
  session(1)->end("gone");
  platform.shots.answer();  // answers arrive from the screenshot queue
  q.drain();
  EXPECT_EQ(sentTypes(1).back(), "bri");
  EXPECT_EQ(sentTypes(2).back(), "shots");
}

TEST_F(Sessions, ThePageIsServedBeforeAdmissionWithItsVersion) {
  struct Case {
    json rid;
    int64_t expected;
  } cases[] = {{7, 7}, {json(), 0}, {"7", 0}, {7.0, 7}, {7.5, 7}, {true, 0}, {-3, -3}, {-3.9, -3}};
  uint8_t id = 1;
  for (const auto& c : cases) {
    json get = {{"t", "get"}, {"kind", "app"}};
    if (!c.rid.is_null()) get["rid"] = c.rid;
    say(id, get);
    auto headers = sentTo(id);
    ASSERT_EQ(headers.size(), 1u);  // 102,405 bytes: one piece
    EXPECT_EQ(headers[0], (json{{"t", "blob"},
                                {"rid", c.expected},
                                {"ok", true},
                                {"mime", "text/html; charset=utf-8"},
                                {"i", 0},
                                {"n", 1},
                                {"size", page.data.size()},
                                {"ver", "0123456789ab"}}))
        << c.rid.dump();
    EXPECT_EQ(
        logCount("phone #" + std::to_string(id) + " fetched the remote (0123456789ab, 100 KB)"), 1);
    ++id;
  }
  page = {};
  say(id, {{"t", "get"}, {"kind", "app"}, {"rid", 3}});
  EXPECT_EQ(sentTo(id), std::vector<json>{(json{{"t", "blob"}, {"rid", 3}, {"ok", false}})});
}

TEST_F(Sessions, BlobsGoInPiecesOfAtMost409600Bytes) {
  say(1, {{"t", "hello"}});
  Session& s = *session(1);
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  } cases[] = {{1, {1}}, {409600, {409600}}, {409601, {409600, 1}}, {819201, {409600, 409600, 1}}};
  for (const auto& c : cases) {
    clearSent();
    Bytes data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    s.sendBlob(5, &data, "image/png", {{"ok", "yes"}, {"mime", "x/y"}, {"w", 3}});
    ASSERT_EQ(relay->sent.size(), c.pieces.size()) << c.size;
    Bytes joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& p = relay->sent[i].payload;
      EXPECT_EQ(p[0], 0x01);
      const size_t hl = (size_t{p[1]} << 24) | (size_t{p[2]} << 16) | (size_t{p[3]} << 8) | p[4];
      EXPECT_EQ(p.size() - 5 - hl, c.pieces[i]);
      joined.insert(joined.end(), p.begin() + 5 + static_cast<long>(hl), p.end());
      // The caller's fields win over the generated ones.
      EXPECT_EQ(FakeRelayLink::decode(relay->sent[i]), (json{{"t", "blob"},
                                                             {"rid", 5},
                                                             {"ok", "yes"},
                                                             {"mime", "x/y"},
                                                             {"i", i},
                                                             {"n", c.pieces.size()},
                                                             {"size", c.size},
                                                             {"w", 3}}));
    }
    EXPECT_EQ(joined, data);
  }
  const Bytes empty;
  for (const Bytes* missing : {static_cast<const Bytes*>(nullptr), &empty}) {
    clearSent();
    s.sendBlob(6, missing, "image/png", {{"w", 3}});
    ASSERT_EQ(relay->sent.size(), 1u);
    EXPECT_EQ(relay->sent[0].payload.size(),
              5 + std::string(R"({"ok":false,"rid":6,"t":"blob"})").size());
    EXPECT_EQ(FakeRelayLink::decode(relay->sent[0]),
              (json{{"t", "blob"}, {"rid", 6}, {"ok", false}}));
  }
}

TEST_F(Sessions, EndingReleasesButtonsLogsOnceAndStopsSending) {
  admit(1, devId('a'));
  say(1, {{"t", "bd"}});
  say(1, {{"t", "bd"}, {"b", "right"}});
  poster.take();
  q.advance(12.5);
  say(1, {{"t", "x"}});  // keeps it from going silent
  auto keep = server->sessions().at(1);
  keep->end("gone");
  keep->end("gone again");
  q.drain();
  EXPECT_EQ(poster.take(), (std::vector<std::string>{"up left 0,0 n=1", "up right 0,0 n=1"}));
  EXPECT_EQ(logCount("phone left: PIXEL #1 after 12s (gone)"), 1);
  EXPECT_EQ(app().lastEvent, "PIXEL LEFT");
  EXPECT_EQ(session(1), nullptr);
  clearSent();
  keep->send({{"t", "info"}});
  keep->message({{"t", "hello"}, {"dev", devId('a')}});
  EXPECT_TRUE(relay->sent.empty());
}

// Each phone's commands reach the input in the order sent, a text holding back only its own
// phone's later commands: another phone is answered and moves in between.
TEST_F(Sessions, CommandsReachTheInputInOrderPerPhone) {
  admit(1, devId('a'));
  admit(2, devId('b'));
  clearSent();
  say(1, {{"t", "tx"}, {"s", "abc"}});
  say(1, {{"t", "k"}, {"k", "return"}});
  say(2, {{"t", "ping"}});
  say(2, {{"t", "m"}, {"x", 3}, {"y", 4}});
  EXPECT_EQ(sentTo(2), std::vector<json>{(json{{"t", "pong"}, {"x", 0}, {"y", 0}})});
  q.advance(0.020);
  EXPECT_EQ(poster.take(),
            (std::vector<std::string>{"text 0 0x0 a", "move 3,4 +3,+4", "text 11 0x0 b",
                                      "text 8 0x0 c", "key 36 down 0x0", "key 36 up 0x0"}));
}

TEST_F(Sessions, EndingAPhoneThatWasNeverAdmittedIsQuiet) {
  admit(2, devId('b'));
  say(2, {{"t", "bd"}});  // another phone's held button stays held
  poster.take();
  hello(1, devId('a'));
  const auto lines = logLines().size();
  const auto event = app().lastEvent;
  session(1)->end("gone");
  EXPECT_EQ(logLines().size(), lines);
  EXPECT_EQ(app().lastEvent, event);
  q.drain();
  EXPECT_TRUE(poster.take().empty());
}

TEST_F(Sessions, TextThatCannotBeWrittenAsJsonIsNotSent) {
  say(1, {{"t", "hello"}});
  clearSent();
  session(1)->send({{"t", "x"}, {"bad", std::string("\xff\xfe")}});
  session(1)->send(json::array({1, 2}));
  EXPECT_TRUE(relay->sent.empty());
}

}  // namespace
}  // namespace quillo::test
