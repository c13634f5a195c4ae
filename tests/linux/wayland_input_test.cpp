// PosterInput on the Wayland poster against a recording remote-desktop session: which calls the
// compositor would receive.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "base/fake/manual_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/wayland_event_poster.hpp"
#include "state/log.hpp"

namespace quillo::test {
namespace {

struct Recording final : RemoteDesktopSession {
  std::vector<std::string>* calls;
  bool up = true;
  explicit Recording(std::vector<std::string>* c) : calls(c) {}
  bool live() const override { return up; }
  void motionRelative(double dx, double dy) override {
    calls->push_back("rel " + fmt(dx) + "," + fmt(dy));
  }
  void button(uint32_t code, bool down) override {
    calls->push_back("button " + std::to_string(code) + (down ? " down" : " up"));
  }
  void axis(double dx, double dy, uint32_t flags) override {
    calls->push_back("axis " + fmt(dx) + "," + fmt(dy) + " " + std::to_string(flags));
  }
  void keycode(uint32_t evdev, bool down) override {
    calls->push_back("key " + std::to_string(evdev) + (down ? " down" : " up"));
  }
  void keysym(uint32_t sym, bool down) override {
    char name[64];
    xkb_keysym_get_name(sym, name, sizeof name);
    calls->push_back(std::string("sym ") + name + (down ? " down" : " up"));
  }
  std::vector<Rect> displays() override { return {{0, 0, 1280, 800}}; }
  bool clipboard = false;
  bool offerClipboard(const std::string& text) override {
    if (clipboard) calls->push_back("offer " + text);
    return clipboard;
  }
  void awaitPaste() override { calls->push_back("await"); }
  static std::string fmt(double v) { return std::to_string(static_cast<long long>(v)); }
};

std::shared_ptr<const X11Keymap> keymap(const char* layout = "us", const char* variant = "") {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto map = km ? X11Keymap::fromKeymap(km, [](uint32_t) { return false; }) : nullptr;
  if (km) xkb_keymap_unref(km);
  xkb_context_unref(ctx);
  return map;
}

class WaylandInput : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = std::make_unique<Recording>(&calls);
    session = s.get();
    poster = std::make_unique<WaylandEventPoster>(std::move(s), keymap());
    input = std::make_unique<PosterInput>(q, *poster);
  }
  std::vector<std::string> take() {
    q.advance(2.0);  // every paced step is due
    return std::exchange(calls, {});
  }
  std::vector<std::string> calls;
  Recording* session = nullptr;
  ManualExecutor q;
  std::unique_ptr<WaylandEventPoster> poster;
  std::unique_ptr<PosterInput> input;
};

// The compositor keeps the pointer to itself: the core's own position is the answer, the
// moves go as the exact distance made, and the edges of the display stop them.
TEST_F(WaylandInput, MovesRelativeFromTheCoresOwnPosition) {
  input->move(100, 50);
  input->move(2.4, -0.4);
  q.advance(5.0);  // long after the last move: the core still knows where it left the pointer
  input->move(-300, 0);
  input->move(5000, 5000);
  EXPECT_EQ(take(),
            (std::vector<std::string>{"rel 100,50", "rel 2,0", "rel -102,0", "rel 1279,749"}));
  EXPECT_EQ(input->position(), (Point{1279, 799}));
  input->move(10, 10);  // pinned in the corner: nothing to send
  EXPECT_TRUE(take().empty());
}

TEST_F(WaylandInput, ButtonsAndSmoothScroll) {
  input->click(Button::left, seconds(0.05), {});
  input->click(Button::right, seconds(0.05), {});
  EXPECT_EQ(take(), (std::vector<std::string>{"button 272 down", "button 272 up", "button 273 down",
                                              "button 273 up"}));
  input->scroll(0, 12.5);  // content follows the finger down: scrolls up
  input->scroll(-7, 0.5);  // the half pixel carried over makes a whole one
  EXPECT_EQ(take(), (std::vector<std::string>{"axis 0,-12 8", "axis 7,-1 8"}));
}

// Named keys go by evdev keycode, modifiers pressed first and let go last, in order.
TEST_F(WaylandInput, NamedKeysWithModifiers) {
  input->key("a", {"ctrl", "shift"}, {});
  input->key("return", {}, {});
  input->key("left", {"alt"}, {});
  EXPECT_EQ(take(),
            (std::vector<std::string>{"key 29 down", "key 42 down", "key 30 down", "key 30 up",
                                      "key 42 up", "key 29 up", "key 28 down", "key 28 up",
                                      "key 56 down", "key 105 down", "key 105 up", "key 56 up"}));
}

// Text goes as keysyms the layout has; the compositor would silently drop the others, so they
// are not sent and the log names each once.
TEST_F(WaylandInput, TextByKeysymAndWhatTheLayoutLacks) {
  std::vector<std::string> logs;
  setLogTap([&](std::string_view line) { logs.emplace_back(line); });
  input->text("aZ!", {});
  EXPECT_EQ(take(), (std::vector<std::string>{"sym a down", "sym a up", "sym Z down", "sym Z up",
                                              "sym exclam down", "sym exclam up"}));
  // e + combining acute (half a character is not typed), emoji, é twice, then what the layout has.
  input->text("e\xCC\x81\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9.", {});
  EXPECT_EQ(take(), (std::vector<std::string>{"sym period down", "sym period up"}));
  setLogTap(nullptr);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_NE(logs[0].find("\"e\xCC\x81\""), std::string::npos) << logs[0];
  EXPECT_NE(logs[1].find("\xF0\x9F\x98\x80"), std::string::npos) << logs[1];
  EXPECT_NE(logs[2].find("\xC3\xA9"), std::string::npos) << logs[2];
}

// The compositor picks the level itself: what a German layout types with AltGr goes too.
TEST_F(WaylandInput, TextAtAnyLevelOfTheLayout) {
  WaylandEventPoster de(std::make_unique<Recording>(&calls), keymap("de"));
  de.text(0, 0, "@");
  de.text(0, 0, "\xE2\x82\xAC");  // euro
  de.text(0, 0, "\xC3\xB6");      // o with diaeresis: a key of its own
  EXPECT_EQ(calls, (std::vector<std::string>{"sym at down", "sym at up", "sym EuroSign down",
                                             "sym EuroSign up", "sym odiaeresis down",
                                             "sym odiaeresis up"}));
}

// With the session's clipboard, such a character is offered whole and pasted with Ctrl and the
// key that types "v" on this layout, and what follows waits for the paste.
TEST_F(WaylandInput, TextTheLayoutLacksIsPastedWhole) {
  auto s = std::make_unique<Recording>(&calls);
  s->clipboard = true;
  WaylandEventPoster dvorak(std::move(s), keymap("us", "dvorak"));
  dvorak.text(0, 0, "e\xCC\x81");
  dvorak.text(0, 0, "v");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"offer e\xCC\x81", "key 29 down", "key 52 down", "key 52 up",
                                      "key 29 up", "await", "sym v down", "sym v up"}));
}

TEST_F(WaylandInput, SystemKeysAndLayout) {
  input->media("volup");
  input->media("play");
  EXPECT_EQ(take(),
            (std::vector<std::string>{"key 115 down", "key 115 up", "key 164 down", "key 164 up"}));
  const auto layout = poster->layoutKeys();
  EXPECT_NE(std::find(layout.begin(), layout.end(), std::pair<uint16_t, std::string>{0, "a"}),
            layout.end());
}

// Without a session (another compositor, or the session gone) nothing is sent and the phones
// are told input is off.
TEST_F(WaylandInput, NothingWithoutASession) {
  session->up = false;
  EXPECT_FALSE(input->trusted());
  input->move(10, 10);
  input->click(Button::left, seconds(0.05), {});
  input->key("a", {"cmd"}, {});
  input->text("a", {});
  EXPECT_TRUE(take().empty());
  WaylandEventPoster none(nullptr, nullptr);
  EXPECT_FALSE(none.available());
  none.move({1, 1}, 1, 1, MoveKind::moved);
  EXPECT_TRUE(none.displays().empty());
}

}  // namespace
}  // namespace quillo::test
