#pragma once
// The single poster of synthetic pointer and keyboard events. Remembers what it holds down so
// that everything can be released when a phone goes away and at exit. Lives on the input queue:
// every method is called there. Paced work (keys, text, a click's hold) goes out in timed steps
// on that queue, never by blocking it; `done` runs on the queue once the last event is posted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "platform/event_poster.hpp"

namespace quillo {

class Input {
 public:
  virtual ~Input() = default;

  // Whether synthetic events can be posted at all (display reachable, XTest present). Fixed once
  // made, so it may be read from any thread.
  virtual bool trusted() const = 0;
  // The pointer position in global display coordinates, top-left origin.
  virtual Point position() = 0;

  // Moves the pointer by (dx, dy) points, kept on the displays.
  virtual void move(double dx, double dy) = 0;
  // Scrolls by (dx, dy) pixels; fractions carry over to the next call.
  virtual void scroll(double dx, double dy) = 0;
  // Press or release; counts clicks and keeps track of held buttons.
  virtual void button(Button b, bool down) = 0;
  // Lets go of the left, then the right button if held.
  virtual void releaseButtons() = 0;
  // A press, held for `hold`, then the release.
  virtual void click(Button b, Duration hold, Task done) = 0;

  // A named key ("return", "f5") or one character, with modifier names ("cmd", "shift"...).
  virtual void key(std::string_view name, const std::vector<std::string>& mods, Task done) = 0;
  // The events of one logical key code with modifiers, pressed and released in order.
  virtual void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad,
                     Task done) = 0;
  // Types s, one user-perceived character at a time.
  virtual void text(std::string_view s, Task done) = 0;
  // A system key by name ("play", "next", "volup"...); unknown names post nothing.
  virtual void media(std::string_view name) = 0;
  // The system key `count` times, `gap` apart (stepping brightness or volume by key presses).
  virtual void mediaSteps(std::string_view name, int count, Duration gap, Task done) = 0;
};

}  // namespace quillo
