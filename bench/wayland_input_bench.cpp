// Pointer moves on a Wayland session: a sealed {"t":"m"} frame (no time stamp, so no playout
// delay) handed over by the socket, through the relay link, routing, the session, dispatch, the
// hop to the input queue and the pointer rules, to its remote-desktop call queued on the session
// bus connection (the call is not waited for); and the same frame to the motion event in a GTK
// window on the compositor (headless mutter, started here; GTK delivers motion on its frame
// clock, so that figure includes up to a frame of the window's own).
// Reports the median, 99th percentile and maximum of single commands, and how long a "tx" of
// 2,000 characters takes against its pacing floor.
#include <algorithm>
#include <future>
#include <thread>

#include "base/asio_executor.hpp"
#include "bench/service_rig.hpp"
#include "control/poster_input.hpp"
#include "tests/linux/mutter_desktop.hpp"

using namespace quillo;

namespace {

// Each benchmark has a compositor and window of its own: a window does not always take the
// devices of a second session.
struct Rig : bench::ServiceRig {
  Rig() {
    if (!desk.error.empty()) return;
    clock.sync([&] {
      std::string why;
      poster = desk.poster(why);
      if (poster) input = std::make_unique<PosterInput>(clock, *poster);
    });
    if (!input || !desk.settle(clock, *input)) return;
    start(*input, &clock);
    hello();
    ok = true;
  }
  ~Rig() {
    server.reset();  // before the input it uses
    clock.sync([&] {
      input.reset();
      poster.reset();
    });
  }
  test::MutterDesktop desk;
  AsioExecutor clock{"ql.input"};
  std::unique_ptr<WaylandEventPoster> poster;
  std::unique_ptr<PosterInput> input;
  bool ok = false;
};

void MoveFrameToDBusCall(benchmark::State& st) {
  Rig rig;
  if (!rig.ok)
    return st.SkipWithError(
        ("no remote-desktop session: " + rig.desk.error + rig.desk.seen).c_str());
  const Bytes right = rig.frame(R"({"t":"m","x":3,"y":1})");
  const Bytes left = rig.frame(R"({"t":"m","x":-3,"y":-1})");
  std::vector<double> us;
  size_t n = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : st) {
    next += std::chrono::microseconds(200);
    std::this_thread::sleep_until(next);
    const auto t0 = std::chrono::steady_clock::now();
    rig.socket->deliver(n++ % 2 ? left : right);
    // Timed on the input queue, right after it handed the call to the connection.
    std::chrono::steady_clock::time_point t1;
    rig.clock.sync([&] { t1 = std::chrono::steady_clock::now(); });
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  bench::reportSpread(st, us);
}
BENCHMARK(MoveFrameToDBusCall)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void MoveFrameToWindow(benchmark::State& st) {
  Rig rig;
  if (!rig.ok)
    return st.SkipWithError(
        ("no remote-desktop session: " + rig.desk.error + rig.desk.seen).c_str());
  const Bytes right = rig.frame(R"({"t":"m","x":3,"y":1})");
  const Bytes left = rig.frame(R"({"t":"m","x":-3,"y":-1})");
  std::vector<double> us;
  size_t n = 0;
  for (auto _ : st) {
    const bool r = n++ % 2 == 0;
    const std::string want = r ? "motion 13 11" : "motion 10 10";
    const auto t0 = std::chrono::steady_clock::now();
    rig.socket->deliver(r ? right : left);
    if (rig.desk.awaitLine(want) != want) return st.SkipWithError("the move did not arrive");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Apart like a phone's moves: the window sees each one on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bench::reportSpread(st, us);
}
BENCHMARK(MoveFrameToWindow)->Iterations(300)->Unit(benchmark::kMicrosecond);

// A "tx" of 2,000 ASCII characters without spaces (all on the layout) against the pacing floor
// of 2 ms per character; the window must receive exactly that text.
void TypeAscii2000(benchmark::State& st) {
  Rig rig;
  if (!rig.ok)
    return st.SkipWithError(
        ("no remote-desktop session: " + rig.desk.error + rig.desk.seen).c_str());
  std::string s;
  for (int i = 0; s.size() < 2000; ++i) s += static_cast<char>('!' + (i * 7) % 94);
  double ms = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    std::promise<void> done;
    rig.clock.post([&] { rig.input->text(s, [&] { done.set_value(); }); });
    done.get_future().wait();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  std::string typed;
  while (typed.size() < s.size()) {
    const std::string l = rig.desk.awaitLine("typed ");
    if (l.empty()) break;
    typed += static_cast<char>(std::stoi(l.substr(6)));
  }
  if (typed != s)
    st.SkipWithError(
        ("the text did not arrive exactly: " + std::to_string(typed.size()) +
         " characters, first difference at " +
         std::to_string(std::mismatch(typed.begin(), typed.end(), s.begin()).first - typed.begin()))
            .c_str());
  st.counters["ms"] = ms;
  st.counters["floor_ms"] = 2.0 * s.size();
  st.counters["over_floor_pct"] = (ms / (2.0 * s.size()) - 1) * 100;
}
BENCHMARK(TypeAscii2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char t[] = "/tmp/quillo-bench-home-XXXXXX";
  if (const char* root = mkdtemp(t)) setenv("XDG_STATE_HOME", root, 1);  // the log stays here
  return quillo::bench::runBenchmarks(argc, argv);
}
