#include "platform/linux/x11_spare_keys.hpp"

#include <X11/Xlib.h>

#include <algorithm>

namespace quillo {

X11SpareKeys::X11SpareKeys(Display* dpy, Executor& q, std::function<void(uint32_t)> borrowing,
                           std::function<bool()> usable)
    : usable_(std::move(usable)), dpy_(dpy), q_(q), borrowing_(std::move(borrowing)) {}

X11SpareKeys::~X11SpareKeys() {
  timer_.reset();
  restoreAll();
}

void X11SpareKeys::setSpares(const std::vector<uint32_t>& keycodes) {
  std::vector<Slot> next;
  for (uint32_t kc : keycodes) {
    auto held =
        std::find_if(slots_.begin(), slots_.end(), [kc](const Slot& s) { return s.keycode == kc; });
    next.push_back(held == slots_.end() ? Slot{kc} : *held);
  }
  for (Slot& s : slots_)  // still bound, but the new map does not call it free: let it go now
    if (s.keysym && std::none_of(next.begin(), next.end(),
                                 [&](const Slot& n) { return n.keycode == s.keycode; }))
      restore(s);
  slots_ = std::move(next);
}

std::optional<uint32_t> X11SpareKeys::bind(uint32_t keysym) {
  if (slots_.empty()) return std::nullopt;
  auto same =
      std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keysym == keysym; });
  Slot* slot = same != slots_.end() ? &*same : nullptr;
  if (!slot) {
    slot = &*std::min_element(slots_.begin(), slots_.end(),
                              [](const Slot& a, const Slot& b) { return a.used < b.used; });
    const Duration wait = slot->used + kGrace - q_.now();
    if (wait > Duration::zero()) q_.pause(wait);
    borrowing_(slot->keycode);
    KeySym syms[2] = {keysym, keysym};  // the same with Shift or Caps Lock
    XChangeKeyboardMapping(dpy_, static_cast<int>(slot->keycode), 2, syms, 1);
    slot->keysym = keysym;
  }
  slot->used = q_.now();
  if (!timer_) timer_ = q_.after(kKeep, [this] { restoreDue(); });
  return slot->keycode;
}

Duration X11SpareKeys::wait(const std::vector<uint32_t>& keysyms) const {
  // The keysyms not bound yet take the least recently used keycodes, one each, in that order.
  size_t need = 0;
  for (size_t i = 0; i < keysyms.size(); ++i) {
    const bool bound = std::any_of(slots_.begin(), slots_.end(),
                                   [&](const Slot& s) { return s.keysym == keysyms[i]; });
    const bool repeated =
        std::find(keysyms.begin(), keysyms.begin() + i, keysyms[i]) != keysyms.begin() + i;
    if (!bound && !repeated) ++need;
  }
  if (need == 0 || slots_.empty()) return Duration::zero();
  std::vector<SteadyTime> used;
  for (const Slot& s : slots_) used.push_back(s.used);
  std::sort(used.begin(), used.end());
  const SteadyTime last = used[std::min(need, used.size()) - 1];
  return std::max(Duration::zero(), last + kGrace - q_.now());
}

void X11SpareKeys::restore(Slot& s) {
  if (!usable_()) {  // the server that held the binding is gone, and the binding with it
    s.keysym = 0;
    return;
  }
  // Only if it still holds what this process put there: a new keyboard map may own it now.
  int per = 0;
  KeySym* now = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(s.keycode), 1, &per);
  if (now && per > 0 && now[0] == s.keysym) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy_, static_cast<int>(s.keycode), 1, &none, 1);
  }
  if (now) XFree(now);
  s.keysym = 0;
}

void X11SpareKeys::restoreDue() {
  timer_.reset();
  const SteadyTime now = q_.now();
  std::optional<SteadyTime> next;
  for (Slot& s : slots_) {
    if (!s.keysym) continue;
    if (now - s.used >= kKeep)
      restore(s);
    else if (!next || s.used + kKeep < *next)
      next = s.used + kKeep;
  }
  if (next) timer_ = q_.after(*next - now, [this] { restoreDue(); });
  XFlush(dpy_);
}

void X11SpareKeys::restoreAll() {
  for (Slot& s : slots_)
    if (s.keysym) restore(s);
  if (usable_()) XSync(dpy_, False);
}

}  // namespace quillo
