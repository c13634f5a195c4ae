#pragma once
// Records what would be posted, one line per event, so tests read as lists of events:
//   "move 10,20 +10,+20", "ldrag ...", "rdrag ...", "down left 10,20 n=1", "up right 5,5 n=2",
//   "scroll v=1 h=0", "key 56 down 0x20000", "text 4 0x20000 H", "media 16 down".
// Keeps a pointer that follows the moves, like the real system. Its destructor reports a button
// or key left held down: whatever posts events must let go of everything it pressed.
#include <functional>
#include <set>

#include "base/executor.hpp"
#include "platform/event_poster.hpp"

namespace quillo {

class FakeEventPoster final : public EventPoster {
 public:
  // With a clock, each event's time is recorded too (ms since the fake was made).
  explicit FakeEventPoster(const Executor* clock = nullptr);
  ~FakeEventPoster() override;

  bool available() const override { return isAvailable; }
  std::optional<Point> pointer() override;
  std::vector<Rect> displays() override;
  void move(Point to, int64_t dx, int64_t dy, MoveKind kind) override;
  void button(Button b, bool down, Point at, int clicks) override;
  void scroll(int32_t vertical, int32_t horizontal) override;
  void key(uint16_t code, bool down, uint64_t flags) override;
  void text(uint16_t code, uint64_t flags, std::string_view character) override;
  Duration textWait(std::string_view character) override {
    return waitFor ? waitFor(character) : Duration::zero();
  }
  void media(int type, bool down) override;
  std::vector<std::pair<uint16_t, std::string>> layoutKeys() override { return layout; }
  void watchLayout(std::function<void()> changed) override { watcher = std::move(changed); }

  // The events so far; clears them.
  std::vector<std::string> take();

  // What the fake reports.
  bool isAvailable = true;
  std::optional<Point> at = Point{};
  std::vector<Rect> screens;
  std::vector<std::pair<uint16_t, std::string>> layout;
  std::function<void()> watcher;
  // How long a character must wait before it can be typed (borrowed keys); none by default.
  std::function<Duration(std::string_view)> waitFor;

  // What was posted, and how often the system was asked.
  std::vector<std::string> events;
  std::vector<double> times;
  int pointerReads = 0, displayReads = 0;

  // Called by the destructor with what was left held; the default aborts.
  std::function<void(const std::string&)> onLeftHeld;

 private:
  void record(std::string line);
  const Executor* clock_;
  SteadyTime start_{};
  std::set<std::string> held_;
};

}  // namespace quillo
