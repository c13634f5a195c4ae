#pragma once
// The single poster of synthetic pointer and keyboard events. Remembers what it holds down so
// that everything can be released when a phone goes away and at exit.
#include <string>

namespace quillo {

enum class Button { left, right };

struct Point {
  double x = 0, y = 0;
};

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
};

}  // namespace quillo
