// Admission: knocks and their codes, allow, block, forget and a new pairing key.
#include <fstream>
#include <regex>
#include <sstream>

#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Admission = ServiceTest;
const std::vector<std::string> kGreeting = {"ready", "info", "vol", "bri", "shots"};

TEST_F(Admission, AKnockShowsACodeAsksOnceAndKeepsTheCodeWhilePending) {
  const std::string dev = "abcdefghijklmnopqrsT1x9";
  hello(1, dev, "Pixel");
  ASSERT_EQ(server->pending().count(dev), 1u);
  const PendingPhone entry = server->pending().at(dev);
  EXPECT_TRUE(std::regex_match(entry.code, std::regex("[0-9]{4}")));
  EXPECT_EQ(sentTo(1), std::vector<json>{(json{{"t", "approve"}, {"code", entry.code}})});
  EXPECT_EQ(logCount("phone PIXEL \u00b7 T1X9 asks to be allowed (code " + entry.code + ")"), 1);
  EXPECT_EQ(platform.attention.calls,
            (std::vector<std::string>{"raise " + entry.code, "sound Glass", "request"}));
  EXPECT_EQ(app().pending, std::vector<PendingPhone>{entry});

  // It leaves, comes back under another phone id and another name: same entry, same code.
  relay->onPhone(1, false);
  q.advance(100);
  hello(2, dev, "Renamed");
  EXPECT_EQ(server->pending().at(dev), entry);
  EXPECT_EQ(sentTo(2).back(), (json{{"t", "approve"}, {"code", entry.code}}));
  EXPECT_EQ(platform.attention.calls.size(), 3u);
  EXPECT_EQ(logCount("phone PIXEL \u00b7 T1X9 asks to be allowed (code " + entry.code + ")"), 1);
}

TEST_F(Admission, PendingRequestsExpireAfter300Seconds) {
  hello(1, devId('a'));
  const PendingPhone first = server->pending().at(devId('a'));
  relay->onPhone(1, false);
  q.advance(300);  // exactly 300 s: still pending
  EXPECT_EQ(server->pending().count(devId('a')), 1u);
  q.advance(1);
  EXPECT_TRUE(server->pending().empty());
  EXPECT_TRUE(app().pending.empty());
  hello(2, devId('a'));
  const PendingPhone second = server->pending().at(devId('a'));
  EXPECT_GT(second.since, first.since);  // a new entry with a new code
  auto lines = logLines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](auto& l) { return l.find("asks to be allowed") != std::string::npos; }),
      2);
  EXPECT_EQ(platform.attention.calls.size(), 6u);
}

TEST_F(Admission, AKnockFloodKeepsTwentyNewestAndRingsAtMostEveryFiveSeconds) {
  auto dev = [](int i) { return "flood" + std::to_string(100 + i) + "xxxxxxxxxxxxxx"; };
  for (int i = 0; i < 30; ++i) {
    hello(static_cast<uint8_t>(i + 1), dev(i));
    q.advance(1);
  }
  q.drain();
  ASSERT_EQ(server->pending().size(), 20u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(server->pending().count(dev(i)), i >= 10 ? 1u : 0u) << i;
  EXPECT_EQ(app().pending.size(), 20u);
  const auto& calls = platform.attention.calls;
  // Knocks at 0 s, 1 s ... 29 s: the bell at 0, 5, 10, 15, 20 and 25 s.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sound Glass"), 6);
  auto lines = logLines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](auto& l) { return l.find("asks to be allowed") != std::string::npos; }),
      30);
}

TEST_F(Admission, TwoPhonesWaitSideBySideOldestFirst) {
  hello(1, devId('a'), "first");
  q.advance(2);
  hello(2, devId('b'), "second");
  ASSERT_EQ(app().pending.size(), 2u);
  EXPECT_EQ(app().pending[0].name, "FIRST");
  EXPECT_EQ(app().pending[1].name, "SECOND");
}

TEST_F(Admission, AllowAdmitsTheWaitingPhoneWithoutAnotherHello) {
  hello(1, devId('a'), "Pixel");
  clearSent();
  server->allow(devId('a'));
  q.drain();
  EXPECT_EQ(sentTypes(1), kGreeting);
  const auto devices = store->snapshot().devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, devId('a'));
  EXPECT_EQ(devices[0].name, "PIXEL");
  const double expectedAdded =
      std::chrono::duration<double>(q.wallNow().time_since_epoch()).count() - kReferenceEpoch;
  EXPECT_DOUBLE_EQ(devices[0].added, expectedAdded);
  EXPECT_EQ(logCount("phone PIXEL \u00b7 AAAA allowed"), 1);
  EXPECT_EQ(logCount("phone linked: PIXEL #1"), 1);
  EXPECT_TRUE(app().pending.empty());
  EXPECT_EQ(app().devices, devices);
  EXPECT_EQ(app().phones, std::vector<std::string>{"PIXEL"});

  // Next time it connects it is admitted straight away.
  relay->onPhone(1, false);
  hello(3, devId('a'));
  EXPECT_EQ(sentTypes(3), kGreeting);

  // Allowing what nobody asked for (expired, blocked, unknown) does nothing.
  const auto lines = logLines().size();
  server->allow(devId('z'));
  q.drain();
  EXPECT_EQ(logLines().size(), lines);
  EXPECT_EQ(store->snapshot().devices.size(), 1u);
}

TEST_F(Admission, BlockRefusesForTenMinutesAndKeepsTheConnection) {
  hello(1, devId('a'), "Pixel");
  clearSent();
  server->block(devId('a'));
  q.drain();
  EXPECT_EQ(sentTo(1), std::vector<json>{(json{{"t", "denied"}})});
  EXPECT_NE(session(1), nullptr);
  EXPECT_EQ(logCount("phone PIXEL \u00b7 AAAA blocked"), 1);
  EXPECT_TRUE(app().pending.empty());

  q.advance(599);
  hello(1, devId('a'));  // it was ended as silent meanwhile; this is a new session
  EXPECT_EQ(sentTo(1).back(), (json{{"t", "denied"}}));
  q.advance(1);
  hello(1, devId('a'));
  EXPECT_EQ(sentTo(1).back()["t"], "approve");

  // A device nobody is waiting for can be blocked too; the log shows its whole id.
  server->block(devId('q'));
  q.drain();
  EXPECT_EQ(logCount("phone " + devId('q') + " blocked"), 1);
  hello(2, devId('q'));
  EXPECT_EQ(sentTo(2).back(), (json{{"t", "denied"}}));
}

TEST_F(Admission, ForgetLeavesTheConnectionOpenButNotAdmitted) {
  admit(1, devId('a'), "Pixel");
  admit(2, devId('b'), "Other");
  say(1, {{"t", "bd"}});
  poster.take();
  clearSent();
  server->forget(devId('a'));
  q.drain();
  EXPECT_EQ(sentTo(1), std::vector<json>{(json{{"t", "denied"}, {"why", "removed"}})});
  EXPECT_TRUE(sentTo(2).empty());
  ASSERT_NE(session(1), nullptr);
  EXPECT_FALSE(session(1)->greeted());
  EXPECT_EQ(poster.take(), std::vector<std::string>{"up left 0,0 n=1"});
  EXPECT_EQ(logCount("phone aaaa removed"), 1);
  EXPECT_EQ(store->snapshot().devices.size(), 1u);
  EXPECT_EQ(app().devices, store->snapshot().devices);
  EXPECT_EQ(app().phones, std::vector<std::string>{"OTHER"});
  // Saying hello again is a new knock.
  hello(1, devId('a'));
  EXPECT_EQ(sentTo(1).back()["t"], "approve");
}

TEST_F(Admission, ANewKeySaysByeThenEndsEverySession) {
  admit(1, devId('a'));
  say(2, {{"t", "hello"}});
  clearSent();
  const auto before = store->snapshot();
  server->newKey();
  q.drain();
  EXPECT_EQ(sentTo(1), std::vector<json>{(json{{"t", "bye"}, {"why", "key"}})});
  EXPECT_EQ(sentTo(2), std::vector<json>{(json{{"t", "bye"}, {"why", "key"}})});
  q.advance(0.39);
  EXPECT_EQ(store->snapshot().token, before.token);
  EXPECT_EQ(server->sessions().size(), 2u);
  q.advance(0.01);
  const auto after = store->snapshot();
  EXPECT_NE(after.token, before.token);
  EXPECT_EQ(after.token.size(), 22u);
  EXPECT_EQ(after.token.find_first_not_of(Store::kAlphabet), std::string::npos);
  EXPECT_EQ(after.devices, before.devices);
  EXPECT_EQ(relay->rekeys, 1);
  EXPECT_TRUE(server->sessions().empty());
  EXPECT_EQ(logCount("phone left: PIXEL #1 after 0s (new key)"), 1);
  EXPECT_EQ(logLines().back(), "new pairing key");
  EXPECT_EQ(app().pairURL, server->pairURL());
  std::ifstream in(dir / "dev" / "pair.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, server->pairURL());
  EXPECT_NE(line.find("#k=" + after.token), std::string::npos);
}

}  // namespace
}  // namespace quillo::test
