#pragma once
// EventPoster on a Wayland session through the compositor's remote-desktop session. A Wayland
// client cannot read the pointer, so pointer() answers nothing and the core keeps the position it
// posted; motion goes as relative moves of exactly the distance the core made. Named keys go by
// evdev keycode (by key position, from the session's layout), text by keysym for what the layout
// has. mutter drops a keysym its layout lacks without an error, so such a character goes through
// the session's clipboard and a Ctrl+V instead, or, without one, is not sent.
#include <memory>
#include <set>
#include <string>

#include "base/executor.hpp"
#include "platform/event_poster.hpp"
#include "platform/linux/x11_keymap.hpp"

namespace quillo {

// The calls of a compositor's remote-desktop session. Calls need no answer: they are sent and
// not waited for, so a burst of motion does not wait on the compositor.
class RemoteDesktopSession {
 public:
  virtual ~RemoteDesktopSession() = default;
  // False once the session or its connection is gone.
  virtual bool live() const = 0;
  virtual void motionRelative(double dx, double dy) = 0;
  // evdev button code (BTN_LEFT...).
  virtual void button(uint32_t code, bool down) = 0;
  // Smooth scroll in pixels (positive: right, down) with the compositor's axis flags.
  virtual void axis(double dx, double dy, uint32_t flags) = 0;
  virtual void keycode(uint32_t evdev, bool down) = 0;
  virtual void keysym(uint32_t sym, bool down) = 0;
  // Bounds of the active monitors in the compositor's layout.
  virtual std::vector<Rect> displays() = 0;
  // Offers text as the session's clipboard content, for a paste to take; false when the session
  // has no clipboard.
  virtual bool offerClipboard(const std::string& text) { return false; }
  // Waits, briefly, until a paste has taken the offered text, so that what is typed next does
  // not overtake it.
  virtual void awaitPaste() {}
};

class WaylandEventPoster final : public EventPoster {
 public:
  // keymap: the session's keyboard layout (X keycodes: evdev + 8). A null session posts nothing.
  WaylandEventPoster(std::unique_ptr<RemoteDesktopSession> session,
                     std::shared_ptr<const X11Keymap> keymap);

  bool available() const override { return session_ && session_->live(); }
  std::optional<Point> pointer() override { return std::nullopt; }
  std::vector<Rect> displays() override;
  void move(Point to, int64_t dx, int64_t dy, MoveKind kind) override;
  void button(Button b, bool down, Point at, int clicks) override;
  void scroll(int32_t vertical, int32_t horizontal) override;
  void key(uint16_t code, bool down, uint64_t flags) override;
  void text(uint16_t code, uint64_t flags, std::string_view character) override;
  Duration textWait(std::string_view) override { return Duration::zero(); }
  void media(int type, bool down) override;
  std::vector<std::pair<uint16_t, std::string>> layoutKeys() override;
  void watchLayout(std::function<void()>) override {}

  // Axis flags of the remote-desktop API: the source is a continuous device (pixels, not
  // wheel clicks).
  static constexpr uint32_t kAxisContinuous = 1u << 3;

 private:
  void paste(std::string_view character);

  std::unique_ptr<RemoteDesktopSession> session_;
  std::shared_ptr<const X11Keymap> keymap_;
  uint32_t mediaHeld_[32] = {};
  std::set<std::string> untypable_;  // characters already reported as not on the layout
};

}  // namespace quillo
