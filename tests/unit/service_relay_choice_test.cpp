// Choosing another relay: the own-relay and typed-address setups as the window and the control
// interface drive them, with stand-ins for Cloudflare and the probe.
#include "service/control.hpp"
#include "service/relay_choice.hpp"
#include "service_fixture.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;

class RelayChoiceTest : public ServiceTest {
 protected:
  RelayChoice& choice() { return *server->relayChoice(); }
  std::string host() { return store->snapshot().relayHost; }

  // Sends a request line; returns the progress lines and the answer.
  std::pair<std::vector<std::string>, json> ask(const std::string& line) {
    std::string error;
    auto r = parseControlLine(line, error);
    EXPECT_TRUE(r) << line << ": " << error;
    std::vector<std::string> progress;
    json answer;
    server->control(
        *r, [&](json a) { answer = std::move(a); },
        [&](json p) { progress.push_back(p.at("progress").get<std::string>()); });
    q.drain();
    return {progress, answer};
  }
};

TEST_F(RelayChoiceTest, OwnRelayShowsEachStepThenMovesThePhones) {
  admit(1, devId('a'));
  deploy = [](const std::string& token, const RelaySetup::Progress& progress) {
    EXPECT_EQ(token, " the-token\n") << "the setup gets the token as pasted";
    progress("CHECKING THE KEY…");
    progress("WAITING FOR QUILLO.QL-X.WORKERS.DEV…");
    return std::string("quillo.ql-x.workers.dev");
  };
  std::vector<std::string> seen;
  std::optional<std::pair<bool, std::string>> outcome;
  ASSERT_TRUE(choice().makeOwnRelay(
      " the-token\n", [&](const std::string& s) { seen.push_back(s); },
      [&](bool ok, const std::string& s) {
        outcome = {ok, s};
      }));

  // Nothing else starts while it runs; a text that is no address is still answered.
  EXPECT_TRUE(choice().busy());
  EXPECT_FALSE(choice().makeOwnRelay("other"));
  EXPECT_FALSE(choice().useAddress("relay.example.com"));
  EXPECT_FALSE(choice().useShared());
  EXPECT_TRUE(choice().useAddress("no_address"));
  EXPECT_EQ(app().setupStatus, "✗ That isn't an address.");

  clearSent();
  q.drain();
  const std::string done = "DONE: YOUR OWN RELAY. SCAN THE NEW QR CODE WITH EACH PHONE.";
  EXPECT_EQ(seen, (std::vector<std::string>{"STARTING…", "CHECKING THE KEY…",
                                            "WAITING FOR QUILLO.QL-X.WORKERS.DEV…"}));
  EXPECT_EQ(outcome, std::make_pair(true, done));
  EXPECT_FALSE(app().setupBusy);
  EXPECT_EQ(app().setupStatus, done);
  ASSERT_EQ(sentTypes(1), std::vector<std::string>{"moved"});
  EXPECT_EQ(sentTo(1)[0]["url"].get<std::string>().rfind("https://quillo.ql-x.workers.dev/", 0),
            0u);
  q.advance(1.0);
  EXPECT_EQ(host(), "quillo.ql-x.workers.dev");
  EXPECT_EQ(app().relayHost, "quillo.ql-x.workers.dev");
}

TEST_F(RelayChoiceTest, FailedDeploymentIsShownAndLoggedAndChangesNothing) {
  const std::string before = host();
  deploy = [](const std::string&, const RelaySetup::Progress& progress) -> std::string {
    progress("CHECKING THE KEY…");
    throw RelaySetup::Failure("Cloudflare answered 500");
  };
  auto [progress, answer] = ask("relay deploy 123456789012345678901234");
  EXPECT_EQ(progress, (std::vector<std::string>{"STARTING…", "CHECKING THE KEY…"}));
  EXPECT_EQ(answer, (json{{"ok", false}, {"error", "Cloudflare answered 500"}}));
  EXPECT_EQ(app().setupStatus, "✗ Cloudflare answered 500");
  EXPECT_FALSE(app().setupBusy);
  EXPECT_EQ(logCount("own relay: Cloudflare answered 500"), 1);
  q.advance(1.0);
  EXPECT_EQ(host(), before);
  EXPECT_FALSE(choice().busy()) << "the next setup may start";
}

TEST_F(RelayChoiceTest, TypedAddressIsUsedOnlyWhenOurRelayAnswersThere) {
  std::vector<std::string> probed;
  answers = [&](const std::string& h) {
    probed.push_back(h);
    return h == "good.example.com";
  };
  struct Case {
    const char* line;
    std::vector<std::string> progress;
    json answer;
  };
  const Case cases[] = {
      {"relay use no_host.example.com", {}, {{"ok", false}, {"error", "That isn't an address."}}},
      {"relay use dead.example.com",
       {"CHECKING DEAD.EXAMPLE.COM…"},
       {{"ok", false}, {"error", "No Quillo relay answers at dead.example.com."}}},
      {"relay use https://GOOD.example.com/?r=1",
       {"CHECKING GOOD.EXAMPLE.COM…"},
       {{"ok", true}, {"status", "DONE. SCAN THE NEW QR CODE WITH EACH PHONE."}}},
  };
  for (const auto& c : cases) {
    auto [progress, answer] = ask(c.line);
    EXPECT_EQ(progress, c.progress) << c.line;
    EXPECT_EQ(answer, c.answer) << c.line;
  }
  EXPECT_EQ(probed, (std::vector<std::string>{"dead.example.com", "good.example.com"}));
  q.advance(1.0);
  EXPECT_EQ(host(), "good.example.com");

  auto [_, status] = ask("relay");
  EXPECT_EQ(status, (json{{"ok", true},
                          {"host", "good.example.com"},
                          {"shared", false},
                          {"link", ""},
                          {"busy", false}}));
  EXPECT_EQ(ask("relay shared").second, (json{{"ok", true}, {"host", kDefaultRelayHost}}));
  q.advance(1.0);
  EXPECT_EQ(ask("relay").second["shared"], true);
}

TEST(RelayChoiceLine, RelayRequests) {
  using Verb = ControlRequest::Verb;
  struct Case {
    const char* line;
    std::optional<Verb> verb;
    std::string arg;
  };
  const Case cases[] = {
      {"relay", Verb::relay, ""},
      {"relay shared", Verb::relayShared, ""},
      {"relay use relay.example.com", Verb::relayUse, "relay.example.com"},
      {"relay deploy  tok en ", Verb::relayDeploy, " tok en "},
      {"relay deploy", Verb::relayDeploy, ""},
      {"relay use", std::nullopt, ""},
      {"relay shared now", std::nullopt, ""},
      {"relay move x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto r = parseControlLine(c.line, error);
    ASSERT_EQ(r.has_value(), c.verb.has_value()) << c.line << ": " << error;
    if (!r) continue;
    EXPECT_EQ(r->verb, *c.verb) << c.line;
    EXPECT_EQ(r->arg, c.arg) << c.line;
  }
}

}  // namespace
}  // namespace quillo::test
