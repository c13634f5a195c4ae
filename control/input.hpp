#pragma once
// The single poster of synthetic pointer and keyboard events. Remembers what it holds down so
// that everything can be released when a phone goes away and at exit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_poster.hpp"

namespace quillo {

class Input {
 public:
  virtual ~Input() = default;
  // Press or release; counts clicks and keeps track of held buttons.
  virtual void button(Button b, bool down) = 0;
  virtual bool heldL() const = 0;
  virtual bool heldR() const = 0;
  // Releases the left, then the right button if held.
  void releaseButtons() {
    if (heldL()) button(Button::left, false);
    if (heldR()) button(Button::right, false);
  }
  // Whether synthetic events can be posted at all (display reachable, XTest present).
  virtual bool trusted() const = 0;
  // The pointer position in global display coordinates, top-left origin.
  virtual Point position() = 0;

  // The rest of what the commands ask for. A stand-in that only tracks buttons posts nothing.
  // Moves the pointer by (dx, dy) points, kept on the displays.
  virtual void move(double dx, double dy) {}
  // Scrolls by (dx, dy) pixels; fractions carry over to the next call.
  virtual void scroll(double dx, double dy) {}
  // A named key ("return", "f5") or one character, with modifier names ("cmd", "shift"...).
  virtual void key(std::string_view name, const std::vector<std::string>& mods) {}
  // The events of one logical key code with modifiers, pressed and released in order.
  virtual void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad) {}
  // Types s, one user-perceived character at a time.
  virtual void text(std::string_view s) {}
  // A system key by name ("play", "next", "volup"...); unknown names post nothing.
  virtual void media(std::string_view name) {}
};

}  // namespace quillo
