#pragma once
// Posting synthetic pointer and keyboard events into the system's event stream. No rules live
// here: clamping, click counting, scroll accumulation, key lookup and pacing are the core's
// (control/input.hpp). Keys are named by logical key codes and flag masks (the macOS virtual key
// codes and event flags); each backend translates them to its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

class Executor;

enum class Button { left, right };

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Global display coordinates: origin at the top-left of the main display, y down, in points.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  // Minimum edges inclusive, maximum edges exclusive.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

// What a pointer move is while buttons are held.
enum class MoveKind { moved, leftDragged, rightDragged };

class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // False when nothing can be posted (no display, no injection extension): every post is then
  // dropped and the readers report nothing.
  virtual bool available() const = 0;
  // The system's pointer position, if it can be read.
  virtual std::optional<Point> pointer() = 0;
  // Bounds of the active displays, in the system's order.
  virtual std::vector<Rect> displays() = 0;

  // Pointer to an absolute position; (dx, dy) is the movement actually made, rounded.
  virtual void move(Point to, int64_t dx, int64_t dy, MoveKind kind) = 0;
  // A button press or release at a position, with its click count.
  virtual void button(Button b, bool down, Point at, int clicks) = 0;
  // Continuous pixel scroll: vertical, horizontal (positive: up, left).
  virtual void scroll(int32_t vertical, int32_t horizontal) = 0;

  // One key event for a logical key code with the event flags it carries.
  virtual void key(uint16_t code, bool down, uint64_t flags) = 0;
  // One user-perceived character (UTF-8): a key down and up for code and flags carrying it.
  virtual void text(uint16_t code, uint64_t flags, std::string_view character) = 0;
  // How long until text() can type character without waiting (for a borrowed key whose last
  // use is too recent to rebind it); zero: now. Lets the caller wait on a timer instead.
  virtual std::chrono::steady_clock::duration textWait(std::string_view character) = 0;
  // A system key (volume, brightness, media transport) by its system key type.
  virtual void media(int type, bool down) = 0;

  // The characters the current layout types without modifiers: for each logical key code from 0
  // to 127 that gives one, in increasing code order, the code and the character.
  virtual std::vector<std::pair<uint16_t, std::string>> layoutKeys() = 0;
  // Calls changed, from any thread, after the keyboard layout changed; an empty function stops
  // it. When this returns, no earlier function is running or will be called.
  virtual void watchLayout(std::function<void()> changed) = 0;
};

// The platform's poster; events are posted from q (its queue), which also runs its timers. Never
// null: when the system cannot take events it returns one that is not available().
std::unique_ptr<EventPoster> createEventPoster(Executor& q);

}  // namespace quillo
