#pragma once
// Characters the keyboard layout lacks are typed on borrowed keycodes: a keycode with no symbols
// is bound to the character's keysym for the press. A program looks the keysym up when it reads
// the event, possibly a while later, so a binding is kept for a grace time after its last use:
// the borrowed keycodes rotate, a keycode is rebound only once its grace time has passed, and
// each is given back (unbound) a while after its last use.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/executor.hpp"

// Xlib's display, without Xlib's macros (None, Bool, Status...) in every includer.
struct _XDisplay;

namespace quillo {

class X11SpareKeys {
 public:
  // borrowing is told of each keycode before it is first bound. usable says whether the display
  // still answers: calls on a lost connection block for good, so bindings are then just dropped.
  X11SpareKeys(
      _XDisplay* dpy, Executor& q, std::function<void(uint32_t)> borrowing,
      std::function<bool()> usable = [] { return true; });
  ~X11SpareKeys();  // gives every borrowed keycode back

  // The keycodes free to borrow (after a keyboard map change). Bindings still held are kept.
  void setSpares(const std::vector<uint32_t>& keycodes);
  // A keycode that types keysym now; waits for one whose grace time is over when all are
  // recent (callers that must not block ask wait() first). Nothing when there is no spare
  // keycode at all.
  std::optional<uint32_t> bind(uint32_t keysym);
  // How long until bind() could bind all of keysyms without waiting; zero: now.
  Duration wait(const std::vector<uint32_t>& keysyms) const;
  // Gives back every binding now.
  void restoreAll();

  static constexpr Duration kGrace = std::chrono::milliseconds(200);
  static constexpr Duration kKeep = std::chrono::seconds(1);

 private:
  struct Slot {
    uint32_t keycode;
    uint32_t keysym = 0;  // 0: unbound
    SteadyTime used{};
  };
  void restore(Slot& s);
  std::function<bool()> usable_;
  void restoreDue();

  _XDisplay* dpy_;
  Executor& q_;
  std::function<void(uint32_t)> borrowing_;
  std::vector<Slot> slots_;
  TimerPtr timer_;
};

}  // namespace quillo
