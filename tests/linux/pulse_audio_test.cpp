// The volume slider and the level meter against a real sound server: what pactl shows after each
// action, changes made elsewhere reaching the cached state, a server that comes and goes, and
// the peak of a tone of known amplitude.
#include <gtest/gtest.h>

#include <regex>

#include "control/audio.hpp"
#include "platform/linux/pulse_output.hpp"
#include "service/meter.hpp"
#include "tests/linux/pulse_server.hpp"

namespace quillo::test {
namespace {
using json = nlohmann::json;
using namespace std::chrono_literals;

json vol(json v, bool muted, const std::string& dev = "Quillo") {
  return {{"t", "vol"}, {"muted", muted}, {"dev", dev}, {"v", std::move(v)}};
}

// The channel volumes pactl shows for the sink, in percent.
std::vector<int> percents(PulseServer& pulse) {
  const std::string out = pulse.pactl("get-sink-volume " + pulse.sink());
  std::vector<int> p;
  static const std::regex pct(R"((\d+)%)");
  for (std::sregex_iterator it(out.begin(), out.end(), pct), end; it != end; ++it)
    p.push_back(std::stoi((*it)[1]));
  return p;
}
bool pactlMuted(PulseServer& pulse) {
  return pulse.pactl("get-sink-mute " + pulse.sink()).find("yes") != std::string::npos;
}
size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(PulseAudio, ActionsShowInPactlAndChangesMadeThereShowInTheState) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << "pulseaudio did not start";
  PulseOutput out;
  std::vector<std::string> keys;
  Audio audio(out, [&keys](const std::string& k) { keys.push_back(k); });
  EXPECT_EQ(audio.state(), vol(100, false));

  struct Step {
    std::string a;
    std::optional<double> v;
    int pct;
    bool muted;
  } steps[] = {
      {"set", 30, 30, false},   {"up", {}, 36, false},    {"down", {}, 30, false},
      {"set", 0, 0, true},      {"set", 150, 100, false}, {"mute", {}, 100, true},
      {"mute", {}, 100, false},
  };
  for (const auto& s : steps) {
    const json reply = audio.handle(s.a, s.v);
    EXPECT_EQ(reply, vol(s.pct, s.muted)) << s.a;
    EXPECT_EQ(percents(pulse), (std::vector<int>{s.pct, s.pct})) << s.a;
    EXPECT_EQ(pactlMuted(pulse), s.muted) << s.a;
  }
  EXPECT_TRUE(keys.empty());

  pulse.pactl("set-sink-volume " + pulse.sink() + " 55%");
  EXPECT_TRUE(eventually([&] { return audio.state()["v"] == 55; }));
  pulse.pactl("set-sink-mute " + pulse.sink() + " 1");
  EXPECT_TRUE(eventually([&] { return audio.state()["muted"] == true; }));

  // An unbalanced sink keeps its balance: the average moves, the ratio stays.
  pulse.pactl("set-sink-volume " + pulse.sink() + " 40% 80%");
  EXPECT_TRUE(eventually([&] { return audio.state()["v"] == 60; }));
  audio.handle("set", 30);
  EXPECT_EQ(percents(pulse), (std::vector<int>{20, 40}));

  // A new default output is followed.
  pulse.pactl(
      "load-module module-null-sink sink_name=other sink_properties=device.description=Other");
  pulse.pactl("set-default-sink other");
  EXPECT_TRUE(eventually([&] { return audio.state() == vol(100, false, "Other"); }));
}

TEST(PulseAudio, WithoutAServerTheKeysStandInUntilOneComes) {
  PulseServer pulse;
  pulse.stop();
  PulseOutput out;
  std::vector<std::string> keys;
  Audio audio(out, [&keys](const std::string& k) { keys.push_back(k); });
  EXPECT_EQ(audio.handle("up", {}), vol(nullptr, false, ""));
  EXPECT_EQ(keys, std::vector<std::string>{"volup"});
  EXPECT_FALSE(out.soundLevels());
  EXPECT_EQ(out.meter(""), nullptr);

  ASSERT_TRUE(pulse.start());
  EXPECT_TRUE(eventually([&] { return audio.state() == vol(100, false); }));
  EXPECT_TRUE(out.soundLevels());
  pulse.stop();
  EXPECT_TRUE(eventually([&] { return audio.state() == vol(nullptr, false, ""); }));
  ASSERT_TRUE(pulse.start());  // and back again
  EXPECT_TRUE(eventually([&] { return audio.state() == vol(100, false); }));
}

TEST(PulseAudio, TheMeterReadsTheToneThatPlaysAndEndsWithItsSink) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << "pulseaudio did not start";
  PulseOutput out;
  const std::string dev = out.defaultDevice();
  ASSERT_EQ(dev, pulse.sink());
  EXPECT_EQ(lines(pulse.pactl("list short source-outputs")), 0u);

  auto meter = out.meter(dev);
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(lines(pulse.pactl("list short source-outputs")), 1u);
  EXPECT_FALSE(out.isRunning(dev));  // the meter itself plays nothing

  struct Tone {
    double amplitude;
  } tones[] = {{0.5}, {0.05}};
  for (const auto& t : tones) {
    const double want = (20 * std::log10(t.amplitude) + 60) / 60;
    Child play({"paplay", "--device=" + dev, pulse.tone(t.amplitude, 8).string()});
    ASSERT_TRUE(eventually([&] { return out.isRunning(dev); })) << t.amplitude;
    // The null sink's first data may come late: read like the meter tick does until enough
    // levels have come in.
    std::vector<double> levels;
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    while (levels.size() < 10 && std::chrono::steady_clock::now() < deadline) {
      if (float p = meter->take(); p > 0) levels.push_back(meterLevel(p));
      std::this_thread::sleep_for(std::chrono::nanoseconds(LevelMeter::kPeriod));
    }
    ASSERT_EQ(levels.size(), 10u) << t.amplitude;
    std::sort(levels.begin(), levels.end());
    EXPECT_NEAR(levels[5], want, 0.02) << t.amplitude;
  }
  EXPECT_TRUE(eventually([&] { return !out.isRunning(dev); }));  // paplay was stopped

  pulse.pactl("unload-module module-null-sink");
  EXPECT_TRUE(eventually([&] { return meter->broken(); }));
  meter.reset();
  EXPECT_EQ(lines(pulse.pactl("list short source-outputs")), 0u);
}

}  // namespace
}  // namespace quillo::test
