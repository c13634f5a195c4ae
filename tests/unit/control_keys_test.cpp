#include "base/fields.hpp"
#include "control/text.hpp"
#include "control_fixture.hpp"

namespace quillo::test {
namespace {

using json = nlohmann::json;

TEST(Keys, KeySequencesWithModifiersInOrderAndReverse) {
  struct Case {
    const char* name;
    std::vector<std::string> mods;
    Events posted;
    std::vector<double> at;  // ms
  } cases[] = {
      {"A", {}, {"key 0 down 0x0", "key 0 up 0x0"}, {0, 4}},  // case adds no Shift in key
      {"left",
       {"shift"},
       {"key 56 down 0x20000", "key 123 down 0xa20000", "key 123 up 0xa20000", "key 56 up 0x0"},
       {0, 4, 8, 12}},
      {"c",
       {"cmd", "shift"},
       {"key 55 down 0x100000", "key 56 down 0x120000", "key 8 down 0x120000", "key 8 up 0x120000",
        "key 56 up 0x100000", "key 55 up 0x0"},
       {0, 4, 8, 12, 16, 20}},
      {"c", {"Cmd", "option"}, {"key 8 down 0x0", "key 8 up 0x0"}, {0, 4}},
      {"Return",
       {"alt", "alt"},
       {"key 58 down 0x80000", "key 58 down 0x80000", "key 36 down 0x80000", "key 36 up 0x80000",
        "key 58 up 0x0", "key 58 up 0x0"},
       {0, 4, 8, 12, 16, 20}},
      {"F5", {}, {"key 96 down 0x800000", "key 96 up 0x800000"}, {0, 4}},
      {"f13", {"cmd"}, {}, {}},
      {"!", {}, {}, {}},  // neither the layout nor the US map has it as a key
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) {
    InputRig r;
    r.input.key(c.name, c.mods, {});
    r.q.advance(1.0);
    EXPECT_EQ(r.poster.events, c.posted) << c.name;
    EXPECT_EQ(r.poster.times, c.at) << c.name;
  }
}

TEST(Keys, LayoutWinsOverUSAndLowestCodeKeepsACharacter) {
  InputRig r;
  // A German-like layout: the key at the US "y" position types z, and two keys type "a".
  r.poster.layout = {{16, "z"}, {6, "y"}, {12, "a"}, {0, "A"}, {36, "\r"}, {50, ""}};
  r.poster.watcher();                                // the layout changed
  for (const char* k : {"z", "a", "return", "q"}) {  // return: a named key wins over any character
    r.input.key(k, {}, {});                          // q: not in this layout, the US map
    r.q.advance(1.0);
  }
  EXPECT_EQ(r.poster.take(),
            (Events{"key 16 down 0x0", "key 16 up 0x0", "key 0 down 0x0", "key 0 up 0x0",
                    "key 36 down 0x0", "key 36 up 0x0", "key 12 down 0x0", "key 12 up 0x0"}));
}

TEST(Keys, TextOnePairPerCharacter) {
  struct Case {
    const char* what;
    std::string s;
    Events posted;
  } cases[] = {
      {"capital, plain, unknown to both maps, line feed",
       "Hi!\n",
       {"text 4 0x20000 H", "text 34 0x0 i", "text 0 0x0 !", "key 36 down 0x0", "key 36 up 0x0"}},
      {"tab, space, carriage return, a CR LF pair",
       "\t \r\r\n",
       {"key 48 down 0x0", "key 48 up 0x0", "key 49 down 0x0", "key 49 up 0x0", "key 36 down 0x0",
        "key 36 up 0x0", "key 36 down 0x0", "key 36 up 0x0"}},
      {"emoji", "😀", {"text 0 0x0 😀"}},
      {"emoji with a skin tone, a family",
       "👍🏽👨‍👩‍👧",
       {"text 0 0x0 👍🏽", "text 0 0x0 👨‍👩‍👧"}},
      {"a flag", "🇩🇪", {"text 0 0x0 🇩🇪"}},
      {"a letter with a combining accent", "e\u0301x", {"text 0 0x0 e\u0301", "text 7 0x0 x"}},
      {"accented capital unknown to the maps", "É", {"text 0 0x0 É"}},
      {"ill-formed bytes", "a\xff", {"text 0 0x0 a", "text 0 0x0 \uFFFD"}},
  };
  for (const auto& c : cases) {
    InputRig r;
    r.input.text(c.s, {});
    r.q.advance(1.0);
    EXPECT_EQ(r.poster.events, c.posted) << c.what;
  }
}

TEST(Keys, TextPacing) {
  InputRig r;
  bool done = false;
  r.input.text("ab\nc", [&] { done = true; });
  r.q.advance(0.009);
  EXPECT_FALSE(done);  // the pause after the last character belongs to the text
  r.q.advance(0.001);
  EXPECT_TRUE(done);
  // 2 ms after each character, 4 ms inside the Return key's press.
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 2, 4, 8, 8}));
}

// A queue whose timers fire late, as real ones do.
struct FiringLate final : Executor {
  FiringLate(ManualExecutor& m, double overMs)
      : m(m),
        over(std::chrono::duration_cast<Duration>(
            std::chrono::duration<double, std::milli>(overMs))) {}
  void post(Task fn) override { m.post(std::move(fn)); }
  SteadyTime now() const override { return m.now(); }
  WallTime wallNow() const override { return m.wallNow(); }
  TimerPtr after(Duration d, Task fn) override { return m.after(d + over, std::move(fn)); }
  TimerPtr every(Duration f, Duration p, Task fn) override { return m.every(f, p, std::move(fn)); }
  bool isCurrent() const override { return true; }
  void pause(Duration d) override { m.pause(d); }
  ManualExecutor& m;
  Duration over;
};

TEST(Keys, LatenessIsNotAddedToEveryCharacter) {
  struct Case {
    double over;  // ms each timer fires late
    std::vector<double> at;
  } cases[] = {
      {0.3, {0, 2.3, 4.3, 6.3}},  // on the 2 ms schedule after the first
      {1.5, {0, 3.5, 6, 8.5}},    // never less than half a step between characters
      {3, {0, 5, 10, 15}},        // a whole step behind: no burst to catch up
  };
  for (const auto& c : cases) {
    ManualExecutor m;
    FiringLate q(m, c.over);
    FakeEventPoster poster(&m);
    PosterInput input(q, poster);
    input.text("abcd", {});
    m.advance(1.0);
    ASSERT_EQ(poster.times.size(), c.at.size());
    for (size_t i = 0; i < c.at.size(); ++i)
      EXPECT_NEAR(poster.times[i], c.at[i], 1e-6) << c.over << " #" << i;
  }
}

TEST(Keys, ACharacterWaitsOnATimerForItsBorrowedKey) {
  InputRig r;
  const SteadyTime free = r.q.now() + seconds(0.050);
  r.poster.waitFor = [&](std::string_view c) {
    return c == "€" && r.q.now() < free ? free - r.q.now() : Duration::zero();
  };
  r.input.text("a€b", {});
  r.q.advance(0.010);
  r.input.move(1, 1);  // the queue is not blocked meanwhile
  r.q.advance(1.0);
  EXPECT_EQ(r.poster.events,
            (Events{"text 0 0x0 a", "move 1,1 +1,+1", "text 0 0x0 €", "text 11 0x0 b"}));
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 10, 50, 52}));
}

TEST(Keys, OtherSequencesWaitWhileOneHoldsAKey) {
  InputRig r;
  r.input.text("abc", {});
  r.q.advance(0.001);
  r.input.key("v", {"cmd"}, {});  // letters typed inside it would be Cmd shortcuts
  r.q.advance(1.0);
  EXPECT_EQ(r.poster.events,
            (Events{"text 0 0x0 a", "key 55 down 0x100000", "key 9 down 0x100000",
                    "key 9 up 0x100000", "key 55 up 0x0", "text 11 0x0 b", "text 8 0x0 c"}));
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 1, 5, 9, 13, 13, 15}));
}

TEST(Keys, MediaStepsAreSpacedAndNamesChecked) {
  InputRig r;
  int done = 0;
  r.input.mediaSteps("briup", 3, seconds(0.015), [&] { ++done; });
  r.input.mediaSteps("eject", 3, seconds(0.015), [&] { ++done; });
  r.q.advance(1.0);
  EXPECT_EQ(r.poster.events, (Events{"media 2 down", "media 2 up", "media 2 down", "media 2 up",
                                     "media 2 down", "media 2 up"}));
  EXPECT_EQ(r.poster.times, (std::vector<double>{0, 0, 15, 15, 30, 30}));
  EXPECT_EQ(done, 2);
}

TEST(Keys, GoingAwayMidChordLetsGoOfWhatItHolds) {
  ManualExecutor q;
  FakeEventPoster poster(&q);
  poster.onLeftHeld = [](const std::string& what) { ADD_FAILURE() << what; };
  {
    PosterInput input(q, poster);
    input.key("c", {"cmd", "shift"}, {});
    input.click(Button::left, seconds(0.008), {});
    q.advance(0.005);
  }
  EXPECT_EQ(poster.events, (Events{"key 55 down 0x100000", "key 56 down 0x120000",
                                   "key 56 up 0x100000", "key 55 up 0x0"}));
}

TEST(Keys, MediaKeys) {
  InputRig r;
  r.input.media("play");
  r.input.media("next");
  r.input.media("Play");
  r.input.media("eject");
  EXPECT_EQ(r.poster.take(),
            (Events{"media 16 down", "media 16 up", "media 17 down", "media 17 up"}));
  EXPECT_EQ(r.q.now(), ManualExecutor().now());  // down and up without a pause
}

TEST(Keys, Num) {
  struct Case {
    json v;
    double want;
  } cases[] = {
      {" 5", 0},     {"5", 5},
      {"5 ", 0},     {2.5, 2.5},
      {json(), 0},   {"-2.5", -2.5},
      {"+5", 5},     {"+-5", 0},
      {"1e3", 1000}, {".5", 0.5},
      {"1e", 0},     {"", 0},
      {"inf", 0},    {"nan", 0},
      {"0x10", 0},   {"1e999", 0},
      {true, 0},     {json::array({1}), 0},
      {-7, -7},      {uint64_t(18446744073709551615ull), 18446744073709551615.0},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.v), c.want) << c.v.dump();
}

TEST(Keys, CharactersAreGraphemeClusters) {
  EXPECT_EQ(graphemes("a🇩🇪e\u0301👍🏽"),
            (std::vector<std::string>{"a", "🇩🇪", "e\u0301", "👍🏽"}));
  EXPECT_EQ(firstCharacters("a🇩🇪e\u0301👍🏽", 3), "a🇩🇪e\u0301");
  EXPECT_EQ(firstCharacters("ab", 5), "ab");
  EXPECT_EQ(lowerCase("ÀB"), "àb");
}

}  // namespace
}  // namespace quillo::test
