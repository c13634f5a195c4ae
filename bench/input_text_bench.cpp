// How long a "tx" takes on a real X server (Xvfb, started here), against the pacing floor of
// 2 ms per character (4 ms per space, tab or line break, which are key presses): 2,000 ASCII
// characters without spaces, 2,000 of prose, and 200 characters the keyboard layout lacks (typed
// on borrowed keycodes). A window on the display records what arrives; a run whose text does not
// arrive exactly, in order, is reported as an error.
#include <stdlib.h>

#include <future>

#include "base/asio_executor.hpp"
#include "bench/bench_support.hpp"
#include "control/poster_input.hpp"
#include "control/text.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "tests/linux/x11_xserver.hpp"

using namespace quillo;

namespace {

std::string gDisplay;

std::string ascii() {
  std::string s;
  for (int i = 0; s.size() < 2000; ++i) s += static_cast<char>('!' + (i * 7) % 94);  // no space
  return s;
}

std::string prose() {
  const std::string words = "The quick brown fox jumps over the lazy dog, 42 times!\n";
  std::string s;
  while (s.size() < 2000) s += words;
  return s.substr(0, 2000);
}

std::string lacking() {
  std::string s;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
    char buf[8];
    s.append(buf,
             static_cast<size_t>(xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buf, sizeof buf) - 1));
  }
  return s;
}

void Type(benchmark::State& st, const std::string& s) {
  test::Recorder rec(gDisplay);
  AsioExecutor q("ql.input");
  std::unique_ptr<X11EventPoster> poster;
  std::unique_ptr<PosterInput> input;
  q.sync([&] {
    poster = std::make_unique<X11EventPoster>(q, gDisplay);
    input = std::make_unique<PosterInput>(q, *poster);
  });
  double floorMs = 0;
  for (const auto& c : graphemes(s)) floorMs += c == " " || c == "\n" || c == "\t" ? 4 : 2;
  double ms = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    std::promise<void> done;
    q.post([&] { input->text(s, [&] { done.set_value(); }); });
    done.get_future().wait();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  if (!test::waitUntil([&] { return rec.typed().size() >= s.size(); }, std::chrono::seconds(10)) ||
      rec.typed() != s)
    st.SkipWithError("the text did not arrive exactly");
  q.sync([&] {
    input.reset();
    poster.reset();
  });
  st.counters["ms"] = ms;
  st.counters["floor_ms"] = floorMs;
  st.counters["over_floor_pct"] = (ms / floorMs - 1) * 100;
}
BENCHMARK_CAPTURE(Type, ascii_2000, ascii())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Type, prose_2000, prose())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Type, lacking_200, lacking())->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char t[] = "/tmp/quillo-bench-home-XXXXXX";
  if (const char* root = mkdtemp(t)) setenv("XDG_STATE_HOME", root, 1);
  test::Xvfb xvfb;
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  gDisplay = xvfb.name();
  return quillo::bench::runBenchmarks(argc, argv);
}
