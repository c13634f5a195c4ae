// Accuracy of the 8 ms motion tick while a gesture plays: a phone sending a stamped move 60
// times a second for 20 s (from another thread, as the network would) into the real smoother
// posting through XTest to Xvfb (started here), on the input queue. Each tick is timed against its
// schedule. Reports the median, 99th percentile and maximum lateness, how many ticks ran, and
// what each tick's own work took (on a busy machine lateness is the scheduler's; this part is
// ours). The "typing" run does the same while another phone types on the same queue, over and
// over, 2,000 characters of which half are ones the layout lacks (borrowed keycodes).
#include <stdlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "base/asio_executor.hpp"
#include "bench/bench_support.hpp"
#include "control/motion.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "tests/linux/x11_xserver.hpp"

using namespace quillo;

namespace {

std::string gDisplay;

// The input queue, with each call of a repeating timer timed against its schedule (the first
// deadline plus whole periods; a late tick does not move the later ones).
class TimedQueue final : public Executor {
 public:
  explicit TimedQueue(AsioExecutor& q) : q_(q) {}
  void post(Task fn) override { q_.post(std::move(fn)); }
  SteadyTime now() const override { return q_.now(); }
  WallTime wallNow() const override { return q_.wallNow(); }
  TimerPtr after(Duration d, Task fn) override { return q_.after(d, std::move(fn)); }
  TimerPtr every(Duration first, Duration period, Task fn) override {
    auto due = std::make_shared<SteadyTime>(q_.now() + first);
    return q_.every(first, period, [this, due, period, fn = std::move(fn)] {
      const SteadyTime start = q_.now();
      late.push_back(std::chrono::duration<double, std::micro>(start - *due).count());
      *due += period;
      fn();
      work.push_back(std::chrono::duration<double, std::micro>(q_.now() - start).count());
    });
  }
  bool isCurrent() const override { return q_.isCurrent(); }
  void pause(Duration d) override { q_.pause(d); }
  std::vector<double> late;  // us, one per tick
  std::vector<double> work;  // us each tick took itself (smoothing and posting)

 private:
  AsioExecutor& q_;
};

using bench::percentile;

// 1,000 letters, each followed by a CJK ideograph the layout lacks.
std::string halfLacking() {
  std::string s;
  for (int i = 0; i < 1000; ++i) {
    s += static_cast<char>('a' + i % 26);
    char buf[8];
    const char32_t c = 0x4E00 + i % 500;
    s.append(buf,
             static_cast<size_t>(xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buf, sizeof buf) - 1));
  }
  return s;
}

void MotionTickLateness(benchmark::State& st, bool typing) {
  AsioExecutor net("ql.input");
  TimedQueue q(net);
  std::unique_ptr<X11EventPoster> x11;
  std::unique_ptr<PosterInput> input;
  std::unique_ptr<Motion> motion;
  net.sync([&] {
    x11 = std::make_unique<X11EventPoster>(q, gDisplay);
    input = std::make_unique<PosterInput>(q, *x11);
    motion = std::make_unique<Motion>(q, *input);
  });
  std::atomic<bool> typist{typing};
  int texts = 0;
  const std::string words = halfLacking();
  std::function<void()> type = [&] {
    if (!typist) return;
    ++texts;
    input->text(words, [&] { type(); });
  };
  net.post([&] { type(); });
  for (auto _ : st) {
    // The phone: a slow circle, one sample every 1/60 s, stamped with its own clock.
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    for (int i = 0; i < 20 * 60; ++i) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      const double ts = std::chrono::duration<double, std::milli>(next - t0).count() + 5e6;
      const double a = i * 0.05;
      q.post([&, ts, a] { motion->add(6 * std::cos(a), 6 * std::sin(a), ts, false); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  typist = false;
  std::vector<double> late, work;
  net.sync([&] {
    late = q.late;
    work = q.work;
    motion.reset();
    input.reset();
    x11.reset();
  });
  st.counters["ticks"] = static_cast<double>(late.size());
  st.counters["median_late_us"] = percentile(late, 0.5);
  st.counters["p99_late_us"] = percentile(late, 0.99);
  st.counters["max_late_us"] = percentile(late, 1.0);
  // What the tick itself costs: lateness beyond this comes from the machine's scheduling.
  st.counters["work_median_us"] = percentile(work, 0.5);
  st.counters["work_p99_us"] = percentile(work, 0.99);
  if (typing) st.counters["texts_typed"] = texts;
}
BENCHMARK_CAPTURE(MotionTickLateness, gesture, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MotionTickLateness, gesture_while_typing, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The floor under the figure above, measured in the same run: the same queue and timer with an
// empty handler and no gesture. Whatever lateness this shows is the machine's, not the service's.
void BareTimerLateness(benchmark::State& st) {
  AsioExecutor net("ql.input");
  TimedQueue q(net);
  TimerPtr timer;
  net.sync(
      [&] { timer = q.every(std::chrono::milliseconds(8), std::chrono::milliseconds(8), [] {}); });
  for (auto _ : st) std::this_thread::sleep_for(std::chrono::seconds(20));
  std::vector<double> late;
  net.sync([&] {
    timer.reset();
    late = q.late;
  });
  st.counters["ticks"] = static_cast<double>(late.size());
  st.counters["median_late_us"] = percentile(late, 0.5);
  st.counters["p99_late_us"] = percentile(late, 0.99);
  st.counters["max_late_us"] = percentile(late, 1.0);
}
BENCHMARK(BareTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  test::Xvfb xvfb;
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  test::Monitors monitors(xvfb.name());
  gDisplay = xvfb.name();
  return quillo::bench::runBenchmarks(argc, argv);
}
