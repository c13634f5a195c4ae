// Screenshot figures on a private Xvfb (started here, 1920x1080, painted with a busy pattern):
//   - "shot" to the file landing in the folder (the folder watch noticed it), median and p99;
//   - a 720 px thumbnail of a 4032x3024 JPEG, beside ImageMagick's convert on the same file;
//   - "list" of a folder of 1,000 images, alone and while 20 thumbnails are being made.
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <vips/vips.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "base/asio_executor.hpp"
#include "base/work_pool.hpp"
#include "bench/bench_support.hpp"
#include "platform/fake/fake_shots_platform.hpp"
#include "platform/linux/inotify_folder_watch.hpp"
#include "platform/linux/vips_image_encoder.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "shots/shots.hpp"
#include "state/store.hpp"
#include "tests/linux/x11_xserver.hpp"
#include "tests/unit/temp_dir.hpp"

using namespace quillo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string gDisplay;
fs::path gRoot;

// CPU time of this process, and of its finished children, in ms: what a loaded machine does not
// inflate the way it inflates wall time.
double cpuMs(bool children = false) {
  if (children) {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  }
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct NoReport final : Report {
  void event(const std::string&) override {}
  void phoneRTT(int) override {}
  void zoomWorked(bool) override {}
};

// A desktop-like screen: flat areas, bands of colour and many small "glyph" rectangles.
void paint(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  const Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  unsigned seed = 7;
  auto rnd = [&] { return seed = seed * 1103515245 + 12345, (seed >> 8) & 0xffffff; };
  XSetForeground(dpy, gc, 0x2e3440);
  XFillRectangle(dpy, root, gc, 0, 0, 1920, 1080);
  for (int i = 0; i < 40; ++i) {
    XSetForeground(dpy, gc, rnd());
    XFillRectangle(dpy, root, gc, static_cast<int>(rnd() % 1700), static_cast<int>(rnd() % 900),
                   200 + rnd() % 400, 100 + rnd() % 300);
  }
  for (int i = 0; i < 30000; ++i) {
    XSetForeground(dpy, gc, rnd() & 0x7f7f7f);
    XFillRectangle(dpy, root, gc, static_cast<int>(rnd() % 1920), static_cast<int>(rnd() % 1080),
                   1 + rnd() % 6, 2 + rnd() % 9);
  }
  XSync(dpy, False);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
}

// A photo-like 4032x3024 JPEG: smooth gradients with fine noise, as a phone camera writes them.
fs::path photo() {
  const fs::path file = gRoot / "photo.jpg";
  if (fs::exists(file)) return file;
  VipsImage *xyz, *x, *y, *noise, *r, *g, *b, *rgb, *u8;
  vips_xyz(&xyz, 4032, 3024, nullptr);
  vips_extract_band(xyz, &x, 0, nullptr);
  vips_extract_band(xyz, &y, 1, nullptr);
  vips_gaussnoise(&noise, 4032, 3024, "sigma", 12.0, "mean", 0.0, nullptr);
  vips_linear1(x, &r, 255.0 / 4032, 0, nullptr);
  vips_linear1(y, &g, 255.0 / 3024, 0, nullptr);
  vips_add(r, noise, &b, nullptr);
  VipsImage* parts[] = {r, g, b};
  vips_bandjoin(parts, &rgb, 3, nullptr);
  vips_cast_uchar(rgb, &u8, nullptr);
  vips_jpegsave(u8, file.c_str(), "Q", 92, nullptr);
  for (VipsImage* i : {xyz, x, y, noise, r, g, b, rgb, u8}) g_object_unref(i);
  return file;
}

struct Rig {
  explicit Rig(const fs::path& folder) : store(gRoot / ("config-" + folder.filename().string())) {
    store.update([&](Store::State& s) { s.shotsDir = folder.string(); });
    shots = Shots::create({q,
                           [this](Task t) { work.post(std::move(t)); },
                           store,
                           report,
                           {capture, watch, encoder, files, settings},
                           [] { return true; }});
    shots->start();
  }
  ~Rig() {
    watch.stop();
    q.stop();
  }
  Store store;
  AsioExecutor q{"ql.shots"};
  WorkPool work{2};
  NoReport report;
  X11ScreenCapture capture{gDisplay};
  InotifyFolderWatch watch;
  VipsImageEncoder encoder;
  FakeFileManager files;
  FakeScreenshotSettings settings;
  std::shared_ptr<Shots> shots;
};

void ShotToFile(benchmark::State& st) {
  const fs::path folder = gRoot / "shots";
  fs::remove_all(folder);
  Rig rig(folder);
  std::mutex m;
  std::condition_variable cv;
  size_t seen = 0;
  rig.shots->onListChange = [&](std::vector<std::string>, int) {
    std::lock_guard lk(m);
    seen = Shots::scan(folder).size();
    cv.notify_all();
  };
  std::vector<double> ms;
  size_t want = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    rig.shots->take([](auto, std::string) {});
    ++want;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return seen >= want; });
    ms.push_back(msSince(t0));
  }
  st.counters["median_ms"] = bench::percentile(ms, 0.5);
  st.counters["p99_ms"] = bench::percentile(ms, 0.99);
  st.counters["png_kb"] =
      static_cast<double>(fs::file_size(folder / Shots::scan(folder)[0])) / 1024;
}
BENCHMARK(ShotToFile)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void Thumbnail(benchmark::State& st) {
  const fs::path file = photo();
  VipsImageEncoder encoder;
  std::vector<double> ms, cpu;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    const double c0 = cpuMs();
    auto jpeg = encoder.jpeg(file, 720, 85);
    cpu.push_back(cpuMs() - c0);
    ms.push_back(msSince(t0));
    if (!jpeg) st.SkipWithError("no thumbnail");
  }
  std::vector<double> convert, convertCpu;
  // ImageMagick's own binary, not whatever wrapper may come first on PATH.
  const std::string convertBin = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  const std::string cmd = convertBin + " '" + file.string() + "' -thumbnail 720x720 '" +
                          (gRoot / "convert.jpg").string() + "' 2>/dev/null";
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    const double c0 = cpuMs(true);
    if (std::system(cmd.c_str()) != 0) break;
    convertCpu.push_back(cpuMs(true) - c0);
    convert.push_back(msSince(t0));
  }
  st.counters["median_ms"] = bench::percentile(ms, 0.5);
  st.counters["cpu_median_ms"] = bench::percentile(cpu, 0.5);
  if (!convert.empty()) {
    st.counters["convert_median_ms"] = bench::percentile(convert, 0.5);
    st.counters["convert_cpu_median_ms"] = bench::percentile(convertCpu, 0.5);
    st.counters["times_faster"] = bench::percentile(convert, 0.5) / bench::percentile(ms, 0.5);
  }
}
BENCHMARK(Thumbnail)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void List(benchmark::State& st, bool busy) {
  const fs::path folder = gRoot / "thousand";
  if (!fs::exists(folder)) {
    fs::create_directories(folder);
    for (int i = 0; i < 1000; ++i)
      std::ofstream(folder / ("s" + std::to_string(i) + ".png")) << "x";
    for (int i = 0; i < 20; ++i)
      fs::copy_file(photo(), folder / ("p" + std::to_string(i) + ".jpg"));
  }
  Rig rig(folder);
  std::atomic<int> thumbs{0};
  if (busy)
    for (int i = 0; i < 20; ++i)
      rig.shots->file("thumb", "p" + std::to_string(i) + ".jpg",
                      [&](auto, std::string) { ++thumbs; });
  std::vector<double> ms;
  for (auto _ : st) {
    std::promise<void> done;
    const auto t0 = Clock::now();
    rig.shots->list([&](std::vector<std::string>, int) { done.set_value(); });
    done.get_future().wait();
    ms.push_back(msSince(t0));
    if (busy && thumbs == 20) break;  // only the time while thumbnails are being made counts
  }
  st.counters["median_ms"] = bench::percentile(ms, 0.5);
  st.counters["p99_ms"] = bench::percentile(ms, 0.99);
  st.counters["lists"] = static_cast<double>(ms.size());
}
BENCHMARK_CAPTURE(List, folder_of_1000, false)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(List, while_20_thumbnails, true)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  test::TempDir root("quillo-bench-shots");
  gRoot = root.path;
  setenv("XDG_STATE_HOME", root.path.c_str(), 1);
  test::Xvfb xvfb("1920x1080x24");
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  gDisplay = xvfb.name();
  paint(gDisplay);
  VipsImageEncoder init;  // starts libvips before the fixtures are made
  return quillo::bench::runBenchmarks(argc, argv);
}
