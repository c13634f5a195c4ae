// The desk commands on a real X display (Xvfb with openbox and an active window) and a media
// player on a private session bus:
//  - "app": a sealed frame in to the sealed reply out, through the real service, reading the
//    front window over X and asking the bus what plays (goal: median under 1 ms);
//  - "act": a sealed frame in to the key posted through XTest (goal: under 1 ms);
//  - one MPRIS call to the player (goal: under 5 ms).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/service_rig.hpp"
#include "control/desk.hpp"
#include "control/key_steps.hpp"
#include "control/keys_out.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_desk.hpp"
#include "platform/linux/mpris_players.hpp"
#include "platform/linux/x11_front_window.hpp"
#include "tests/linux/private_bus.hpp"
// clang-format off
#include "tests/linux/x11_openbox.hpp"
// clang-format on

using namespace quillo;

namespace {

struct World {
  World() {
    if (xvfb.name().empty()) return;
    wm = std::make_unique<test::Openbox>(xvfb.name());
    client = std::make_unique<test::Client>(xvfb.name());
    if (!client->d || !client->waitForWM()) return;
    const unsigned long w = client->open("vlc", "film.mkv - VLC media player", true);
    X11FrontWindow probe(xvfb.name());
    ok = test::waitUntil([&] {
      client->activate(w);
      return probe.front().app == "vlc";
    });
    if (!bus.address().empty())
      player = bus.run("fake_mpris.py", {"bench", "Playing", "Artist", "Song"},
                       "DBUS_SESSION_BUS_ADDRESS");
  }
  test::Xvfb xvfb;
  std::unique_ptr<test::Openbox> wm;
  std::unique_ptr<test::Client> client;
  test::PrivateBus bus;
  std::unique_ptr<test::Child> player;
  bool ok = false;
};

World& world() {
  static World w;
  return w;
}

struct DeskRig : bench::ServiceRig {
  explicit DeskRig(bool withPlayer)
      : poster(createEventPoster(q)),
        input(q, *poster),
        front(world().xvfb.name()),
        players(withPlayer ? world().bus.address() : emptyBus.address()),
        keys(q, input),
        media(front, keys, &players),
        brightness(keys, nullptr, [](std::string_view, int, Duration) {}),
        magnifier(keys, nullptr, q, report),
        allWindows(keys, "GNOME"),
        desk{media, brightness, magnifier, allWindows} {
    start(input, nullptr, &desk);
    hello();
  }
  ~DeskRig() { server.reset(); }
  // Round trips of one command; checks that each gave one reply of type t.
  void run(benchmark::State& st, const std::string& msg, const char* t) {
    const Bytes f = frame(msg);
    std::vector<double> us;
    for (auto _ : st) {
      const size_t before = socket->sent;
      const auto t0 = std::chrono::steady_clock::now();
      socket->deliver(f);
      const auto t1 = std::chrono::steady_clock::now();
      if (socket->sent != before + 1) st.SkipWithError("no reply");
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    auto reply = phone->open(socket->last);
    const auto j = reply && !reply->empty()
                       ? nlohmann::json::parse(reply->begin() + 1, reply->end(), nullptr, false)
                       : nlohmann::json();
    if (j.value("t", "") != t || j.value("app", "") != "vlc")
      st.SkipWithError(("unexpected reply " + j.dump()).c_str());
    st.SetLabel(j.value("playing", "(nothing playing)"));
    bench::reportSpread(st, us);
  }
  test::PrivateBus emptyBus;
  std::unique_ptr<EventPoster> poster;
  PosterInput input;
  QueuedKeys keys;
  X11FrontWindow front;
  MprisPlayers players;
  Media media;
  Brightness brightness;
  Magnifier magnifier;
  AllWindows allWindows;
  Desk desk;
};

// The poster reads $DISPLAY.
bool ready(benchmark::State& st) {
  if (!world().ok) {
    st.SkipWithError("no X display with a window manager");
    return false;
  }
  setenv("DISPLAY", world().xvfb.name().c_str(), 1);
  return true;
}

void AppNoPlayer(benchmark::State& st) {
  if (!ready(st)) return;
  DeskRig rig(false);
  rig.run(st, R"({"t":"app"})", "app");
}
BENCHMARK(AppNoPlayer)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void AppWithPlayer(benchmark::State& st) {
  if (!ready(st)) return;
  if (!world().player) return st.SkipWithError("the fake player did not start");
  DeskRig rig(true);
  rig.run(st, R"({"t":"app"})", "app");
}
BENCHMARK(AppWithPlayer)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// VLC's space bar: the key is posted (and flushed to the server) before the reply goes out.
void ActSpace(benchmark::State& st) {
  if (!ready(st)) return;
  DeskRig rig(false);
  rig.run(st, R"({"t":"act","a":"play","p":"space"})", "app");
}
BENCHMARK(ActSpace)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void MprisCall(benchmark::State& st) {
  if (!world().player) return st.SkipWithError("the fake player did not start");
  MprisPlayers players(world().bus.address());
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!players.call(PlayerCall::next)) st.SkipWithError("the call failed");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  bench::reportSpread(st, us);
}
BENCHMARK(MprisCall)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return quillo::bench::runBenchmarks(argc, argv); }
