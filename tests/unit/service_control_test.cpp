// The local control interface: request lines, bounded input, and the answers of each request.
#include "service/control.hpp"
#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using Verb = ControlRequest::Verb;

TEST(ControlLine, ParsesVerbsAndChecksArguments) {
  const std::string dev = devId('a');
  struct Case {
    std::string line;
    std::optional<Verb> verb;
    std::string arg;
  } cases[] = {
      {"allow 0042", Verb::allow, "0042"},
      {"allow " + dev, Verb::allow, dev},
      {"block 9999\r", Verb::block, "9999"},
      {"forget " + dev, Verb::forget, dev},
      {"phones", Verb::phones, ""},
      {"new-key", Verb::newKey, ""},
      {"pair", Verb::pair, ""},
      {"forget 0042", std::nullopt, ""},  // forgetting needs the device id
      {"allow 042", std::nullopt, ""},
      {"allow 00421", std::nullopt, ""},
      {"allow", std::nullopt, ""},
      {"allow ", std::nullopt, ""},
      {"allow " + dev + " extra", std::nullopt, ""},
      {"phones now", std::nullopt, ""},
      {"ALLOW 0042", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"rm -rf", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto r = parseControlLine(c.line, error);
    EXPECT_EQ(r.has_value(), c.verb.has_value()) << c.line;
    if (r && c.verb) {
      EXPECT_EQ(r->verb, *c.verb) << c.line;
      EXPECT_EQ(r->arg, c.arg) << c.line;
    }
    if (!r) EXPECT_FALSE(error.empty()) << c.line;
  }
}

TEST(ControlLine, LineBufferCutsLinesAndRefusesOverlongOnes) {
  LineBuffer b(8);
  EXPECT_TRUE(b.push("pho"));
  EXPECT_EQ(b.next(), std::nullopt);
  EXPECT_TRUE(b.push("nes\npair\nall"));
  EXPECT_EQ(b.next(), "phones");
  EXPECT_EQ(b.next(), "pair");
  EXPECT_EQ(b.next(), std::nullopt);
  EXPECT_TRUE(b.push("ow 1"));  // "allow 1": 7 bytes so far
  EXPECT_FALSE(b.push("23"));   // 9 bytes without a line feed
  EXPECT_FALSE(b.push("\n"));

  LineBuffer c(4);
  EXPECT_TRUE(c.push("ok\n"));
  EXPECT_EQ(c.next(), "ok");
  EXPECT_FALSE(c.push("toolong\n"));  // a whole line over the limit in one read
}

class Control : public ServiceTest {
 protected:
  json ask(const std::string& line) {
    std::string error;
    auto r = parseControlLine(line, error);
    if (!r) return {{"ok", false}, {"error", error}};
    json answer;
    server->control(*r, [&](json a) { answer = std::move(a); });
    q.drain();
    return answer;
  }
};

TEST_F(Control, AllowByCodeAdmitsTheWaitingPhone) {
  hello(1, devId('a'), "Pixel");
  const std::string code = server->pending().at(devId('a')).code;
  const std::string wrong = code == "0000" ? "0001" : "0000";
  EXPECT_EQ(ask("allow " + wrong),
            (json{{"ok", false}, {"error", "no phone is waiting with code " + wrong}}));
  EXPECT_EQ(ask("allow " + devId('b'))["ok"], false);
  clearSent();
  EXPECT_EQ(ask("allow " + code), (json{{"ok", true}, {"id", devId('a')}, {"name", "PIXEL"}}));
  EXPECT_EQ(sentTypes(1), (std::vector<std::string>{"ready", "info", "vol", "bri", "shots"}));
  EXPECT_EQ(ask("allow " + code)["ok"], false);  // nobody waits with it any more
}

TEST_F(Control, BlockByCodeOrIdButNotAnAllowedPhone) {
  hello(1, devId('a'));
  const std::string code = server->pending().at(devId('a')).code;
  EXPECT_EQ(ask("block " + code), (json{{"ok", true}, {"id", devId('a')}, {"name", "PIXEL"}}));
  EXPECT_EQ(sentTo(1).back(), (json{{"t", "denied"}}));
  EXPECT_EQ(ask("block " + devId('c')), (json{{"ok", true}, {"id", devId('c')}, {"name", ""}}));
  EXPECT_TRUE(server->isBlocked(devId('c')));
  admit(2, devId('d'));
  EXPECT_EQ(ask("block " + devId('d'))["ok"], false);
  EXPECT_FALSE(server->isBlocked(devId('d')));
}

TEST_F(Control, ForgetOnlyWhatIsAllowed) {
  admit(1, devId('a'));
  EXPECT_EQ(ask("forget " + devId('b')),
            (json{{"ok", false}, {"error", "no allowed phone has device id " + devId('b')}}));
  EXPECT_EQ(ask("forget " + devId('a')),
            (json{{"ok", true}, {"id", devId('a')}, {"name", "PIXEL"}}));
  EXPECT_TRUE(store->snapshot().devices.empty());
  EXPECT_EQ(sentTo(1).back(), (json{{"t", "denied"}, {"why", "removed"}}));
}

TEST_F(Control, PhonesListsAllowedPendingAndLinked) {
  admit(1, devId('a'), "one");
  hello(2, devId('b'), "two");
  const json r = ask("phones");
  ASSERT_EQ(r["ok"], true);
  ASSERT_EQ(r["allowed"].size(), 1u);
  EXPECT_EQ(r["allowed"][0]["id"], devId('a'));
  ASSERT_EQ(r["pending"].size(), 1u);
  EXPECT_EQ(r["pending"][0]["name"], "TWO");
  EXPECT_EQ(r["pending"][0]["code"], server->pending().at(devId('b')).code);
  EXPECT_EQ(r["linked"], (json{{{"phone", 1}, {"name", "ONE"}, {"id", devId('a')}}}));
}

TEST_F(Control, NewKeyAnswersWithTheNewAddressOnceItIsInPlace) {
  const std::string old = server->pairURL();
  json answer;
  server->control({Verb::newKey, ""}, [&](json a) { answer = std::move(a); });
  q.drain();
  EXPECT_TRUE(answer.is_null());
  q.advance(0.4);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["url"], server->pairURL());
  EXPECT_NE(answer["url"], old);
  EXPECT_EQ(ask("pair"), (json{{"ok", true}, {"url", server->pairURL()}}));
}

}  // namespace
}  // namespace quillo::test
