// PosterInput on the XTest poster against a real X server: what a program on the display
// receives.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>

#include "base/asio_executor.hpp"
#include "control/brightness.hpp"
#include "control/key_steps.hpp"
#include "control/keys_out.hpp"
#include "control/magnifier.hpp"
#include "control/poster_input.hpp"
#include "control/report.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "state/log.hpp"
#include "x11_xserver.hpp"  // last: Xlib's macros (None, Bool) trip up the headers above

namespace quillo::test {
namespace {

struct Env {
  Xvfb xvfb;
  std::unique_ptr<Monitors> monitors;
  std::unique_ptr<Recorder> recorder;
  std::vector<KeySym> mapBefore;
  AsioExecutor q{"ql.input"};
  std::unique_ptr<X11EventPoster> poster;
  std::unique_ptr<PosterInput> input;
};

class X11Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new Env;
    ASSERT_FALSE(env->xvfb.name().empty()) << "Xvfb did not start";
    env->monitors = std::make_unique<Monitors>(env->xvfb.name());
    env->recorder = std::make_unique<Recorder>(env->xvfb.name());
    env->mapBefore = keyboardMap(env->xvfb.name());
    env->q.sync([] {
      env->poster = std::make_unique<X11EventPoster>(env->q, env->xvfb.name());
      env->input = std::make_unique<PosterInput>(env->q, *env->poster);
    });
  }
  static void TearDownTestSuite() {
    if (env->poster)
      env->q.sync([] {
        env->input.reset();
        env->poster.reset();
      });
    delete env;
    env = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(env->poster && env->poster->available());
    ASSERT_TRUE(env->recorder->ok());
    rec().take();
  }

  static Recorder& rec() { return *env->recorder; }
  static PosterInput& input() { return *env->input; }
  static void on(const std::function<void()>& fn) { env->q.sync(fn); }
  // Starts paced work on the queue and waits until it says it is done.
  static void paced(const std::function<void(Task)>& fn) {
    std::promise<void> done;
    env->q.post([&] { fn([&] { done.set_value(); }); });
    done.get_future().wait();
  }
  static Point pointer() {
    Point p;
    on([&] { p = env->poster->pointer().value_or(Point{-1, -1}); });
    return p;
  }
  // The keysyms of the key presses received so far.
  static std::vector<unsigned long> presses(bool plain = true) {
    std::vector<unsigned long> out;
    for (const auto& r : rec().events())
      if (r.type == KeyPress) out.push_back(plain ? r.plain : r.keysym);
    return out;
  }

  static Env* env;
};
Env* X11Input::env = nullptr;

TEST_F(X11Input, DisplaysAreTheMonitors) {
  std::vector<Rect> d;
  on([&] { d = env->poster->displays(); });
  EXPECT_EQ(d, (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}));
}

TEST_F(X11Input, MovesLandWhereExpectedAndStayOnTheMonitors) {
  struct Step {
    double dx, dy;
    Point want;
  } steps[] = {
      {100, 0, {1919, 900}},                             // the right monitor is not that tall
      {-300, -800, {1619, 100}}, {400, 0, {2019, 100}},  // crosses where they touch
      {0, 5000, {2019, 719}},    {5000, 0, {3199, 719}},
      {-9000, -9000, {1920, 0}},  // stays on the monitor it is on
  };
  const Point start = pointer();
  on([&] { input().move(1900 - start.x, 900 - start.y); });
  for (const auto& s : steps) {
    on([&] { input().move(s.dx, s.dy); });
    EXPECT_EQ(pointer(), s.want) << s.dx << "," << s.dy;
    ASSERT_TRUE(waitUntil([&] {
      auto ev = rec().events();
      return !ev.empty() && ev.back().type == MotionNotify && ev.back().x == s.want.x &&
             ev.back().y == s.want.y;
    })) << "the window saw the move to "
        << s.want.x << "," << s.want.y;
  }
}

TEST_F(X11Input, ClicksDoubleClicksAndDrags) {
  on([&] {
    input().button(Button::left, true);
    input().button(Button::left, false);
    env->q.pause(std::chrono::milliseconds(60));
    input().button(Button::left, true);
    input().button(Button::left, false);
    input().button(Button::right, true);
    input().button(Button::right, false);
    input().button(Button::left, true);
    input().move(10, 0);
    input().button(Button::left, false);
  });
  ASSERT_TRUE(waitUntil([] { return rec().count(ButtonRelease) == 4; }));
  std::vector<std::pair<int, unsigned>> got;
  std::vector<unsigned long> pressTimes;
  Received motion{};
  for (const auto& r : rec().events()) {
    if (r.type == ButtonPress || r.type == ButtonRelease) got.emplace_back(r.type, r.button);
    if (r.type == ButtonPress) pressTimes.push_back(r.time);
    if (r.type == MotionNotify) motion = r;
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 1},
                                                        {ButtonRelease, 1},
                                                        {ButtonPress, 1},
                                                        {ButtonRelease, 1},
                                                        {ButtonPress, 3},
                                                        {ButtonRelease, 3},
                                                        {ButtonPress, 1},
                                                        {ButtonRelease, 1}}));
  // Close enough in time for any toolkit to count a double click.
  EXPECT_LT(pressTimes[1] - pressTimes[0], 400u);
  EXPECT_TRUE(motion.state & Button1Mask) << "a drag";
}

TEST_F(X11Input, PixelScrollBecomesWheelClicksWithTheRemainderKept) {
  on([] {
    input().scroll(0, 100);   // 2 clicks up, 20 px kept
    input().scroll(0, 20);    // 40: one more
    input().scroll(0, -41);   // one down, -1 kept
    input().scroll(-80, 0);   // two to the right
    input().scroll(39.9, 0);  // nothing yet
  });
  ASSERT_TRUE(waitUntil([] { return rec().count(ButtonRelease) == 6; }));
  std::vector<unsigned> buttons;
  for (const auto& r : rec().events())
    if (r.type == ButtonPress) buttons.push_back(r.button);
  EXPECT_EQ(buttons, (std::vector<unsigned>{4, 4, 4, 5, 7, 7}));
}

TEST_F(X11Input, KeysWithModifiersArriveAsTheirKeysyms) {
  paced([](Task done) { input().key("c", {"ctrl", "shift"}, std::move(done)); });
  paced([](Task done) { input().key("A", {"cmd"}, std::move(done)); });
  paced([](Task done) { input().key("f5", {}, std::move(done)); });
  paced([](Task done) { input().key("left", {"alt"}, std::move(done)); });
  paced([](Task done) { input().key("return", {}, std::move(done)); });
  ASSERT_TRUE(waitUntil([] { return rec().count(KeyRelease) == 9; }));
  EXPECT_EQ(presses(), (std::vector<unsigned long>{XK_Control_L, XK_Shift_L, XK_c, XK_Super_L, XK_a,
                                                   XK_F5, XK_Alt_L, XK_Left, XK_Return}));
  std::vector<std::pair<unsigned long, unsigned>> order;
  for (const auto& r : rec().events())
    if (r.plain == XK_c || r.plain == XK_a)
      order.emplace_back(r.plain, r.state & (ControlMask | ShiftMask | Mod4Mask));
  EXPECT_EQ(order, (std::vector<std::pair<unsigned long, unsigned>>{{XK_c, ControlMask | ShiftMask},
                                                                    {XK_c, ControlMask | ShiftMask},
                                                                    {XK_a, Mod4Mask},
                                                                    {XK_a, Mod4Mask}}));
  std::vector<unsigned long> releases;
  for (const auto& r : rec().events())
    if (r.type == KeyRelease) releases.push_back(r.plain);
  EXPECT_EQ(std::vector<unsigned long>(releases.begin(), releases.begin() + 3),
            (std::vector<unsigned long>{XK_c, XK_Shift_L, XK_Control_L}));
}

TEST_F(X11Input, MediaKeysAreXF86Keysyms) {
  on([] {
    input().media("play");
    input().media("volup");
    input().media("next");
  });
  ASSERT_TRUE(waitUntil([] { return rec().count(KeyRelease) == 3; }));
  EXPECT_EQ(presses(false), (std::vector<unsigned long>{XF86XK_AudioPlay, XF86XK_AudioRaiseVolume,
                                                        XF86XK_AudioNext}));
}

TEST_F(X11Input, TextArrivesExactlyAndTheKeyboardMapIsGivenBack) {
  const std::string s = "Hi! Straße, 5 € é\tx😀 e\u0301 🇩🇪👍🏽 ~Q\n";
  paced([&](Task done) { input().text(s, std::move(done)); });
  ASSERT_TRUE(waitUntil([&] { return rec().typed().size() >= s.size(); })) << rec().typed();
  EXPECT_EQ(rec().typed(), s);
  // Borrowed keycodes go back a second after their last use.
  EXPECT_TRUE(waitUntil([&] { return keyboardMap(env->xvfb.name()) == env->mapBefore; },
                        std::chrono::seconds(3)));
}

TEST_F(X11Input, TextIgnoresCapsLockAndNumLockAndLeavesThemOn) {
  const std::string display = env->xvfb.name();
  const unsigned locks = LockMask | Mod2Mask;  // Num Lock is Mod2 in Xvfb's default map
  auto lockState = [&](std::optional<unsigned> set) {
    Display* d = XOpenDisplay(display.c_str());
    if (set) XkbLockModifiers(d, XkbUseCoreKbd, locks, *set);
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    XCloseDisplay(d);
    return st.locked_mods & locks;
  };
  ASSERT_EQ(lockState(locks), locks);
  const std::string s = "Hello WORLD 1.5*2/3-4+5 é É\n";
  paced([&](Task done) { input().text(s, std::move(done)); });
  EXPECT_TRUE(waitUntil([&] { return rec().typed() == s; })) << rec().typed();
  EXPECT_EQ(lockState(std::nullopt), locks);
  EXPECT_EQ(lockState(0u), 0u);
}

TEST_F(X11Input, TwoHundredCharactersTheLayoutLacks) {
  std::string s;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
    char buf[8];
    s.append(buf,
             static_cast<size_t>(xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buf, sizeof buf) - 1));
  }
  paced([&](Task done) { input().text(s, std::move(done)); });
  ASSERT_TRUE(waitUntil([&] { return rec().count(KeyRelease) == 200; }));
  EXPECT_EQ(rec().typed(), s);
}

TEST_F(X11Input, NonUSLayoutTypesWhatItsKeysSay) {
  const std::string display = env->xvfb.name();
  auto layoutHas = [](uint16_t code, const std::string& ch) {
    std::vector<std::pair<uint16_t, std::string>> keys;
    on([&] { keys = env->poster->layoutKeys(); });
    return std::find(keys.begin(), keys.end(), std::make_pair(code, ch)) != keys.end();
  };
  ASSERT_EQ(std::system(("setxkbmap -display " + display + " de").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return layoutHas(16, "z"); })) << "the new layout was not read";
  // The input hears of it right after the reading: "z" is then the key at the US "y" place.
  ASSERT_TRUE(waitUntil([&] {
    rec().take();
    paced([](Task done) { input().key("z", {}, std::move(done)); });
    return waitUntil([] { return rec().count(KeyRelease) == 1; }) &&
           presses() == std::vector<unsigned long>{XK_z};
  }));
  rec().take();
  paced([](Task done) { input().text("zyß€Ü", std::move(done)); });
  EXPECT_TRUE(waitUntil([] { return rec().typed() == "zyß€Ü"; })) << rec().typed();

  ASSERT_EQ(std::system(("setxkbmap -display " + display + " us").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return layoutHas(6, "z"); }));
}

TEST_F(X11Input, NoDisplayMakesInputInert) {
  std::vector<std::string> logs;
  std::mutex m;
  setLogTap([&](const std::string& line) {
    std::lock_guard lk(m);
    logs.push_back(line);
  });
  AsioExecutor q("ql.test");
  q.sync([&] {
    X11EventPoster poster(q, ":987");
    PosterInput in(q, poster);
    EXPECT_FALSE(in.trusted());
    EXPECT_EQ(in.position(), Point{});
    in.move(10, 10);
    in.button(Button::left, true);
    in.key("a", {"cmd"}, {});
    in.text("é", {});
    in.media("play");
  });
  setLogTap(nullptr);
  EXPECT_EQ(logs, std::vector<std::string>{
                      "input: cannot open X display \":987\": pointer and keys are off"});
}

// Another program changing the keyboard map (or the server switching between the real keyboard
// and the synthetic one) makes the poster read the map again while a borrowed keycode is still
// bound: the binding must stay until its time is up, or a program that reads its key late types
// nothing.
TEST(X11Poster, BorrowedKeycodesOutliveAReloadOfTheMap) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  const std::string display = xvfb.name();
  AsioExecutor q("ql.test");
  std::unique_ptr<X11EventPoster> poster;
  std::atomic<int> readings{0};
  q.sync([&] {
    poster = std::make_unique<X11EventPoster>(q, display);
    poster->watchLayout([&] { ++readings; });
    poster->text(0, 0, "一");
  });
  auto bound = [&](KeySym sym) {
    auto map = keyboardMap(display);
    return std::find(map.begin(), map.end(), sym) != map.end();
  };
  ASSERT_TRUE(bound(0x1004E00));
  // The first synthetic key already made the server switch keyboards; settle, then change an
  // unrelated key from another program.
  waitUntil([&] { return readings > 0; }, std::chrono::milliseconds(500));
  const int before = readings;
  ASSERT_EQ(std::system(("xmodmap -display " + display + " -e 'keycode 248 = F35'").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return readings > before; }));
  q.sync([&] { poster->text(0, 0, "丁"); });  // takes up the new reading
  EXPECT_TRUE(bound(0x1004E00)) << "given back before its time";
  EXPECT_TRUE(bound(0x1004E01));
  ASSERT_EQ(std::system(("xmodmap -display " + display + " -e 'keycode 248 ='").c_str()), 0);
  q.sync([&] { poster.reset(); });
  EXPECT_FALSE(bound(0x1004E00));
}

TEST(X11Poster, LosingTheDisplayTurnsInputOffWithoutEndingTheProcess) {
  std::vector<std::string> logs;
  std::mutex m;
  setLogTap([&](const std::string& line) {
    std::lock_guard lk(m);
    logs.push_back(line);
  });
  auto xvfb = std::make_unique<Xvfb>();
  ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
  AsioExecutor q("ql.test");
  std::unique_ptr<X11EventPoster> poster;
  std::unique_ptr<PosterInput> in;
  q.sync([&] {
    poster = std::make_unique<X11EventPoster>(q, xvfb->name());
    in = std::make_unique<PosterInput>(q, *poster);
    in->text("é", {});  // a borrowed keycode is still bound when the server goes
    in->button(Button::left, true);
  });
  const std::string name = xvfb->name();
  xvfb.reset();
  q.sync([&] {
    in->position();
    in->move(10, 10);
    in->key("a", {"cmd"}, {});
    in->text("ü", {});
    EXPECT_FALSE(in->trusted());
    in.reset();
    poster.reset();
  });
  setLogTap(nullptr);
  EXPECT_EQ(logs, std::vector<std::string>{"input: lost X display \"" + name +
                                           "\": pointer and keys are off"});
}

// The desk's shortcuts as a program with the focus receives them, and the brightness keys of key
// mode played out 15 ms apart while the queue stays free.
TEST_F(X11Input, DeskShortcutsAndPacedBrightnessKeys) {
  struct NoReport final : Report {
    void event(const std::string&) override {}
    void phoneRTT(int) override {}
    void zoomWorked(bool) override {}
  } report;
  AsioExecutor check("ql.desk");
  QueuedKeys keys(env->q, input());
  Magnifier magnifier(keys, nullptr, check, report);
  std::atomic<bool> checked{false};
  std::unique_ptr<KeySteps> steps;
  std::unique_ptr<Brightness> brightness;
  on([&] {
    steps = std::make_unique<KeySteps>(env->q, keys);
    brightness = std::make_unique<Brightness>(
        keys, nullptr, [&](std::string_view n, int c, Duration gap) { steps->post(n, c, gap); });
    magnifier.run("in", [&](bool, bool) { checked = true; });
    AllWindows(keys, "GNOME").run("toggle");
    AllWindows(keys, "GNOME").run("hide");
  });
  ASSERT_TRUE(waitUntil([] { return presses().size() >= 5; }));
  const auto zoom = rec().take();
  auto equal = std::find_if(zoom.begin(), zoom.end(), [](const Received& r) {
    return r.type == KeyPress && r.plain == XK_equal;
  });
  ASSERT_NE(equal, zoom.end());
  EXPECT_TRUE((equal->state & Mod1Mask) && (equal->state & Mod4Mask)) << equal->state;
  std::vector<unsigned long> rest;
  for (auto it = equal + 1; it != zoom.end(); ++it)
    if (it->type == KeyPress) rest.push_back(it->plain);
  EXPECT_EQ(rest, (std::vector<unsigned long>{XK_Super_L, XK_Escape}));

  nlohmann::json reply;
  on([&] { reply = brightness->handle("set", 80); });
  EXPECT_EQ(reply, (nlohmann::json{{"t", "bri"}, {"v", 81}, {"keys", true}}));
  ASSERT_TRUE(waitUntil([] { return presses().size() >= 5; }));
  std::vector<unsigned long> times;
  for (const auto& r : rec().events())
    if (r.type == KeyPress) {
      EXPECT_EQ(r.plain, XF86XK_MonBrightnessUp);
      times.push_back(r.time);
    }
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 14u);
  on([&] {
    brightness.reset();
    steps.reset();
  });
  EXPECT_TRUE(waitUntil([&] { return checked.load(); }));
  check.stop();
}

}  // namespace
}  // namespace quillo::test
