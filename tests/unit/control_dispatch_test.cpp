#include <mutex>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "control/dispatch.hpp"
#include "control/motion.hpp"
#include "control_fixture.hpp"
#include "platform/fake/no_login_item.hpp"
#include "state/log.hpp"

namespace quillo::test {
namespace {

using json = nlohmann::json;

// A session as dispatch sees it: records what it is told.
struct FakeSession final : SessionPort {
  FakeSession(Executor& q, Input& input) : q(q), input(input) {}
  const std::string& name() const override { return phone; }
  void send(const json& msg) override { sent.push_back(msg); }
  void sendInfo() override { ++infos; }
  void sendBlob(int64_t, const Bytes*, const std::string&, const json&) override {}
  Motion& motion() override {
    if (!smoother) smoother = std::make_unique<Motion>(q, input);
    return *smoother;
  }
  void setQuietUntil(SteadyTime t) override { quietUntil = t; }
  void setWantsMeter(bool on) override { meter = on; }

  Executor& q;
  Input& input;
  std::string phone = "PIXEL";
  std::vector<json> sent;
  int infos = 0;
  std::optional<bool> meter;
  std::optional<SteadyTime> quietUntil;
  std::unique_ptr<Motion> smoother;
};

struct DispatchTest : ::testing::Test {
  DispatchTest() {
    setLogTap([this](const std::string& line) {
      std::lock_guard lk(logMutex);
      logs.push_back(line);
    });
  }
  ~DispatchTest() override { setLogTap(nullptr); }
  void run(const json& msg) { dispatch(session, controls, msg.value("t", ""), msg); }

  InputRig r;
  ManualExecutor mainQ;
  NoLoginItem login;
  AppModel model{mainQ, login};
  ModelReport report{model};
  Controls controls{r.q, r.input, report};
  FakeSession session{r.q, r.input};
  std::mutex logMutex;
  std::vector<std::string> logs;
};

TEST_F(DispatchTest, PointerButtonAndKeyCommands) {
  struct Case {
    json msg;
    Events posted;
  } cases[] = {
      {{{"t", "m"}, {"x", 3}, {"y", "4"}}, {"move 3,4 +3,+4"}},
      {{{"t", "m"}, {"x", " 5"}, {"y", true}}, {"move 0,0 +0,+0"}},
      {{{"t", "m"}, {"x", 1}, {"y", 0}, {"ts", "1000"}},
       {"move 1,0 +1,+0"}},                                  // a string is no time
      {{{"t", "m"}, {"x", 1}, {"y", 0}, {"ts", 1000}}, {}},  // queued
      {{{"t", "s"}, {"x", 0}, {"y", 2.5}}, {"scroll v=2 h=0"}},
      {{{"t", "c"}}, {"down left 0,0 n=1", "up left 0,0 n=1"}},
      {{{"t", "c"}, {"b", "right"}}, {"down right 0,0 n=1", "up right 0,0 n=1"}},
      {{{"t", "bd"}, {"b", "Right"}}, {"down left 0,0 n=1"}},
      {{{"t", "bu"}, {"b", 1}}, {"up left 0,0 n=1"}},
      {{{"t", "k"}, {"k", "c"}, {"mods", {"cmd"}}},
       {"key 55 down 0x100000", "key 8 down 0x100000", "key 8 up 0x100000", "key 55 up 0x0"}},
      {{{"t", "k"}, {"k", "a"}, {"mods", "cmd"}}, {"key 0 down 0x0", "key 0 up 0x0"}},
      {{{"t", "k"}, {"k", "a"}, {"mods", {"cmd", 3}}}, {"key 0 down 0x0", "key 0 up 0x0"}},
      {{{"t", "k"}}, {}},
      {{{"t", "k"}, {"k", 5}}, {}},
      {{{"t", "tx"}, {"s", "Ab"}}, {"text 0 0x20000 A", "text 11 0x0 b"}},
      {{{"t", "tx"}}, {}},
      {{{"t", "tx"}, {"s", {"a"}}}, {}},
      {{{"t", "media"}, {"k", "prev"}}, {"media 18 down", "media 18 up"}},
      {{{"t", "media"}, {"k", "play"}}, {}},
      {{{"t", "media"}}, {}},
      {{{"t", "M"}, {"x", 1}}, {}},
      {{{"t", "zoom"}}, {}},
  };
  for (const auto& c : cases) {
    InputRig rig;
    FakeSession s(rig.q, rig.input);
    Controls ctl{rig.q, rig.input, report};
    dispatch(s, ctl, c.msg["t"], c.msg);
    EXPECT_EQ(rig.poster.events, c.posted) << c.msg.dump();
  }
}

TEST_F(DispatchTest, ClickHoldsTheButton8msAfterPendingMotion) {
  run({{"t", "m"}, {"x", 16}, {"y", 0}, {"ts", 1000}});
  run({{"t", "c"}});
  EXPECT_EQ(r.poster.events,
            (Events{"move 16,0 +16,+0", "down left 16,0 n=1", "up left 16,0 n=1"}));
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 0, 8}));
}

TEST_F(DispatchTest, TextIsCutAt2000Characters) {
  std::string s;
  for (int i = 0; i < 2500; ++i) s += "é";
  run({{"t", "tx"}, {"s", s}});
  EXPECT_EQ(r.poster.events.size(), 2000u);
}

TEST_F(DispatchTest, PingAnswersWithThePointerThenRecordsTheRoundTrip) {
  r.poster.at = Point{12.9, -3.7};
  run({{"t", "ping"}, {"rtt", 42.9}});
  run({{"t", "ping"}, {"rtt", "7"}});
  EXPECT_EQ(session.sent, (std::vector<json>{{{"t", "pong"}, {"x", 12}, {"y", -3}},
                                             {{"t", "pong"}, {"x", 12}, {"y", -3}}}));
  mainQ.drain();
  EXPECT_EQ(model.state().rtt, 42);
  r.poster.at.reset();  // unreadable: 0,0
  run({{"t", "ping"}});
  EXPECT_EQ(session.sent.back(), (json{{"t", "pong"}, {"x", 0}, {"y", 0}}));
}

TEST_F(DispatchTest, InfoAndMeter) {
  run({{"t", "info"}});
  EXPECT_EQ(session.infos, 1);
  for (auto [on, want] : std::vector<std::pair<json, bool>>{
           {true, true}, {"true", false}, {json(), false}, {1, false}, {false, false}}) {
    json msg = {{"t", "meter"}};
    if (!on.is_null()) msg["on"] = on;
    run(msg);
    EXPECT_EQ(session.meter, want) << msg.dump();
  }
  EXPECT_TRUE(session.sent.empty());
}

TEST_F(DispatchTest, DiagLogsTheLast30NotesOnOneLineFiltered) {
  json ev = json::array();
  for (int i = 1; i <= 31; ++i) ev.push_back("n" + std::to_string(i));
  run({{"t", "diag"}, {"ev", ev}});
  run({{"t", "diag"}, {"ev", json::array()}});
  run({{"t", "diag"}});
  run({{"t", "diag"}, {"ev", {"a", 1}}});
  // Line breaks, terminal escapes and direction overrides cannot reach the log; notes are capped.
  run({{"t", "diag"},
       {"ev", {"tap", "x\nfake line\r", "\x1b[2J\u202Eabc", std::string(500, 'a')}}});
  std::string want = "phone PIXEL notes: n2";
  for (int i = 3; i <= 31; ++i) want += " | n" + std::to_string(i);
  std::lock_guard lk(logMutex);
  EXPECT_EQ(
      logs,
      (Events{want, "phone PIXEL notes: tap | x\uFFFDfake line\uFFFD | \uFFFD[2J\uFFFDabc | " +
                        std::string(200, 'a')}));
}

}  // namespace
}  // namespace quillo::test
