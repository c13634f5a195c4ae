#include <cmath>
#include <cstdio>

#include "control_fixture.hpp"

namespace quillo::test {
namespace {

std::string where(Point p) {
  char b[64];
  std::snprintf(b, sizeof b, "%g,%g", p.x, p.y);
  return b;
}

// Two displays side by side, the second one shorter.
const std::vector<Rect> kTwo = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};

TEST(Pointer, MovesStayOnTheDisplays) {
  struct Case {
    const char* what;
    std::vector<Rect> screens;
    Point from;
    double dx, dy;
    std::string posted;
  } cases[] = {
      {"inside", kTwo, {100, 100}, 50, 50, "move 150,150 +50,+50"},
      {"across where they touch", kTwo, {1900, 500}, 100, 0, "move 2000,500 +100,+0"},
      {"into the gap below the shorter one", kTwo, {1900, 900}, 100, 0, "move 1919,900 +19,+0"},
      {"off the bottom of the shorter one", kTwo, {2000, 500}, 0, 400, "move 2000,719 +0,+219"},
      {"off the top left corner", kTwo, {100, 100}, -500, -500, "move 0,0 -100,-100"},
      {"from outside every display: the first",
       kTwo,
       {5000, 5000},
       1,
       1,
       "move 1919,1079 -3081,-3921"},
      {"deltas rounded half away from zero", kTwo, {10, 10}, 0.5, -0.5, "move 10.5,9.5 +1,-1"},
      {"no displays: unclamped", {}, {10, 10}, -30, 5000, "move -20,5010 -30,+5000"},
      {"no displays: bounded",
       {},
       {0, 0},
       1e300,
       -INFINITY,
       "move 1e+09,-1e+09 +1000000000,-1000000000"},
      {"not a number moves nothing", kTwo, {10, 10}, NAN, 1, "move 10,11 +0,+1"},
  };
  for (const auto& c : cases) {
    InputRig r;
    r.poster.screens = c.screens;
    r.poster.at = c.from;
    r.input.move(c.dx, c.dy);
    EXPECT_EQ(r.poster.take(), Events{c.posted}) << c.what;
  }
}

TEST(Pointer, OwnPositionBetweenQuickMovesThenTheSystemsAgain) {
  InputRig r;
  r.poster.at = Point{100, 100};
  r.input.move(10, 0);
  // From here on the system disagrees (a real mouse moved, say).
  for (double after : {0.1, 0.35, 0.36}) {
    r.poster.at = Point{500, 500};
    r.q.advance(after);
    r.input.move(10, 0);
  }
  // Up to 0.35 s after its own last move the object trusts it; later it asks again.
  EXPECT_EQ(r.poster.take(), (Events{"move 110,100 +10,+0", "move 120,100 +10,+0",
                                     "move 130,100 +10,+0", "move 510,500 +10,+0"}));
  EXPECT_EQ(r.poster.pointerReads, 2);
}

TEST(Pointer, DisplayListIsReadAtMostEveryThreeSecondsUnlessEmpty) {
  InputRig r;
  r.poster.screens = kTwo;
  r.input.move(1, 1);
  r.q.advance(3.0);
  r.input.move(1, 1);
  EXPECT_EQ(r.poster.displayReads, 1);
  r.q.advance(0.01);
  r.poster.screens.clear();
  r.input.move(1, 1);
  r.input.move(1, 1);
  EXPECT_EQ(r.poster.displayReads, 3);  // an empty list is asked for again
}

TEST(Pointer, ClickCounting) {
  struct Press {
    Button b;
    double after;  // seconds after the previous press
    Point at;
    int n;
  };
  struct Case {
    const char* what;
    std::vector<Press> presses;
  } cases[] = {
      {"single, double, triple, capped",
       {{Button::left, 0, {0, 0}, 1},
        {Button::left, 0.2, {0, 0}, 2},
        {Button::left, 0.44, {0, 0}, 3},
        {Button::left, 0.1, {0, 0}, 3}}},
      {"another button resets",
       {{Button::left, 0, {0, 0}, 1},
        {Button::right, 0.1, {0, 0}, 1},
        {Button::left, 0.1, {0, 0}, 1},
        {Button::left, 0.1, {0, 0}, 2}}},
      {"under 6 points on each axis counts, 6 does not",
       {{Button::left, 0, {0, 0}, 1},
        {Button::left, 0.1, {5.9, -5.9}, 2},
        {Button::left, 0.1, {11.9, -5.9}, 1},
        {Button::left, 0.1, {11.9, 0.1}, 1}}},
      {"0.45 s apart is too slow", {{Button::left, 0, {0, 0}, 1}, {Button::left, 0.45, {0, 0}, 1}}},
  };
  for (const auto& c : cases) {
    InputRig r;
    for (const auto& p : c.presses) {
      r.q.advance(p.after);
      r.poster.at = p.at;
      r.input.button(p.b, true);
      r.input.button(p.b, false);
      const std::string tail =
          (p.b == Button::left ? " left " : " right ") + where(p.at) + " n=" + std::to_string(p.n);
      // The release carries the count of its press.
      EXPECT_EQ(r.poster.take(), (Events{"down" + tail, "up" + tail})) << c.what;
    }
  }
}

TEST(Pointer, HeldButtonsMakeDragsAndAreReleasedAtTheEnd) {
  ManualExecutor q;
  FakeEventPoster poster(&q);
  poster.onLeftHeld = [](const std::string& what) { ADD_FAILURE() << what; };
  auto input = std::make_unique<PosterInput>(q, poster);
  input->button(Button::right, true);
  input->move(1, 0);
  input->button(Button::left, true);
  input->move(1, 0);
  input->button(Button::left, false);
  input->move(1, 0);
  EXPECT_TRUE(input->heldR());
  EXPECT_FALSE(input->heldL());
  EXPECT_EQ(poster.take(), (Events{"down right 0,0 n=1", "rdrag 1,0 +1,+0", "down left 1,0 n=1",
                                   "ldrag 2,0 +1,+0", "up left 2,0 n=1", "rdrag 3,0 +1,+0"}));
  input.reset();  // at exit: the right button is let go
  EXPECT_EQ(poster.take(), Events{"up right 3,0 n=1"});
}

TEST(Pointer, ScrollCarriesFractions) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> calls;  // dx, dy
    Events posted;
  } cases[] = {
      {"three times 0.4", {{0, 0.4}, {0, 0.4}, {0, 0.4}}, {"scroll v=1 h=0"}},
      {"toward zero, the rest kept",
       {{-2.7, 0}, {-0.3, 0}},
       {"scroll v=0 h=-2", "scroll v=0 h=-1"}},
      {"both axes in one event",
       {{1.5, -1.5}, {0.5, -0.5}},
       {"scroll v=-1 h=1", "scroll v=-1 h=1"}},
      {"beyond 32 bits is bounded",
       {{0, 1e300}, {0, -INFINITY}},
       {"scroll v=2147483647 h=0", "scroll v=-2147483647 h=0"}},
      {"not a number scrolls nothing", {{NAN, NAN}, {0, 1}}, {"scroll v=1 h=0"}},
  };
  for (const auto& c : cases) {
    InputRig r;
    for (auto [dx, dy] : c.calls) r.input.scroll(dx, dy);
    EXPECT_EQ(r.poster.take(), c.posted) << c.what;
  }
}

}  // namespace
}  // namespace quillo::test
