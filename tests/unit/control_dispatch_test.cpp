#include <mutex>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "control/dispatch.hpp"
#include "control/fake/fake_session_port.hpp"
#include "control_fixture.hpp"
#include "platform/fake/no_login_item.hpp"
#include "state/log.hpp"

namespace quillo::test {
namespace {

using json = nlohmann::json;

struct DispatchTest : ::testing::Test {
  DispatchTest() {
    setLogTap([this](const std::string& line) {
      std::lock_guard lk(logMutex);
      logs.push_back(line);
    });
  }
  ~DispatchTest() override { setLogTap(nullptr); }
  // Dispatches msg and runs what it handed to the input queue, up to its first timed step.
  void run(const json& msg) {
    dispatch(session, controls, msg.value("t", ""), msg);
    r.q.drain();
  }

  InputRig r;
  ManualExecutor mainQ;
  NoLoginItem login;
  AppModel model{mainQ, login};
  ModelReport report{model};
  Controls controls{r.q, r.q, r.input, report};
  std::shared_ptr<FakeSessionPort> phone = std::make_shared<FakeSessionPort>(r.q, r.input);
  FakeSessionPort& session = *phone;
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
    auto s = std::make_shared<FakeSessionPort>(rig.q, rig.input);
    Controls ctl{rig.q, rig.q, rig.input, report};
    dispatch(*s, ctl, c.msg["t"], c.msg);
    rig.q.advance(0.012);  // a chord's last step; a stamped move plays out later
    EXPECT_EQ(rig.poster.events, c.posted) << c.msg.dump();
  }
}

TEST_F(DispatchTest, ClickHoldsTheButton8msAfterPendingMotion) {
  run({{"t", "m"}, {"x", 16}, {"y", 0}, {"ts", 1000}});
  run({{"t", "c"}});
  r.q.advance(0.008);
  EXPECT_EQ(r.poster.events,
            (Events{"move 16,0 +16,+0", "down left 16,0 n=1", "up left 16,0 n=1"}));
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 0, 8}));
}

TEST_F(DispatchTest, TextIsCutAt2000Characters) {
  std::string s;
  for (int i = 0; i < 2500; ++i) s += "é";
  run({{"t", "tx"}, {"s", s}});
  r.q.advance(5.0);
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

TEST_F(DispatchTest, DiagLogsTheLast30NotesOnOneLine) {
  json ev = json::array();
  for (int i = 1; i <= 31; ++i) ev.push_back("n" + std::to_string(i));
  run({{"t", "diag"}, {"ev", ev}});
  run({{"t", "diag"}, {"ev", json::array()}});
  run({{"t", "diag"}});
  run({{"t", "diag"}, {"ev", {"a", 1}}});
  run({{"t", "diag"}, {"ev", {"tap", "x\nfake line\r"}}});
  std::string want = "phone PIXEL notes: n2";
  for (int i = 3; i <= 31; ++i) want += " | n" + std::to_string(i);
  std::lock_guard lk(logMutex);
  EXPECT_EQ(logs, (Events{want, "phone PIXEL notes: tap | x fake line "}));
}

}  // namespace
}  // namespace quillo::test
