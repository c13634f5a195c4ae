#include "platform/linux/wayland_event_poster.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include "state/log.hpp"

namespace quillo {
namespace {

// evdev keycodes of the system key types.
uint32_t mediaKeycode(int type) {
  switch (type) {
    case 0:
      return KEY_VOLUMEUP;
    case 1:
      return KEY_VOLUMEDOWN;
    case 2:
      return KEY_BRIGHTNESSUP;
    case 3:
      return KEY_BRIGHTNESSDOWN;
    case 7:
      return KEY_MUTE;
    case 16:
      return KEY_PLAYPAUSE;
    case 17:
      return KEY_NEXTSONG;
    case 18:
      return KEY_PREVIOUSSONG;
    case 19:
      return KEY_FASTFORWARD;
    case 20:
      return KEY_REWIND;
    default:
      return 0;
  }
}

// X keycodes are evdev keycodes shifted by 8.
constexpr uint32_t kEvdevOffset = 8;

}  // namespace

WaylandEventPoster::WaylandEventPoster(std::unique_ptr<RemoteDesktopSession> session,
                                       std::shared_ptr<const X11Keymap> keymap)
    : session_(std::move(session)), keymap_(std::move(keymap)) {
  if (!keymap_) keymap_ = std::make_shared<X11Keymap>();
}

std::vector<Rect> WaylandEventPoster::displays() {
  return available() ? session_->displays() : std::vector<Rect>{};
}

void WaylandEventPoster::move(Point, int64_t dx, int64_t dy, MoveKind) {
  // The core clamped the target and says how far that is: the compositor moves by exactly that.
  if (!available() || (dx == 0 && dy == 0)) return;
  session_->motionRelative(static_cast<double>(dx), static_cast<double>(dy));
}

void WaylandEventPoster::button(Button b, bool down, Point, int) {
  // Clients count their own clicks from the timing of presses.
  if (!available()) return;
  session_->button(b == Button::right ? BTN_RIGHT : BTN_LEFT, down);
}

void WaylandEventPoster::scroll(int32_t vertical, int32_t horizontal) {
  // Pixels as they are: the compositor's axis is positive toward right and down.
  if (!available() || (vertical == 0 && horizontal == 0)) return;
  session_->axis(-static_cast<double>(horizontal), -static_cast<double>(vertical), kAxisContinuous);
}

void WaylandEventPoster::key(uint16_t code, bool down, uint64_t) {
  // Modifiers come as key events of their own: the compositor keeps their state.
  if (!available() || code >= 128) return;
  const uint32_t kc = keymap_->byCode[code];
  if (kc < kEvdevOffset) return;
  session_->keycode(kc - kEvdevOffset, down);
}

void WaylandEventPoster::text(uint16_t, uint64_t, std::string_view character) {
  // The compositor finds the key and level (Shift, AltGr) of each keysym itself. One it cannot
  // find is dropped there without an error, so a character with any such part goes whole through
  // the clipboard (half of one would be a wrong letter); without a clipboard the log says once
  // which cannot be typed.
  if (!available()) return;
  std::vector<uint32_t> syms;
  for (uint32_t cp : utf8CodePoints(character)) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
    if (sym == XKB_KEY_NoSymbol) continue;
    if (!keymap_->anyLevel.count(sym)) {
      paste(character);
      return;
    }
    syms.push_back(sym);
  }
  for (uint32_t sym : syms) {
    session_->keysym(sym, true);
    session_->keysym(sym, false);
  }
}

void WaylandEventPoster::paste(std::string_view character) {
  if (!session_->offerClipboard(std::string(character))) {
    if (untypable_.insert(std::string(character)).second)
      log("input: cannot type \"" + std::string(character) +
          "\" on this Wayland session: its keyboard layout has no key for it");
    return;
  }
  // Ctrl and the key that types "v" on this layout: the paste shortcut of GTK and Qt programs.
  const auto v = keymap_->find(XKB_KEY_v);
  const uint32_t key =
      v && !v->shift && v->keycode >= kEvdevOffset ? v->keycode - kEvdevOffset : uint32_t{KEY_V};
  session_->keycode(KEY_LEFTCTRL, true);
  session_->keycode(key, true);
  session_->keycode(key, false);
  session_->keycode(KEY_LEFTCTRL, false);
  session_->awaitPaste();
}

void WaylandEventPoster::media(int type, bool down) {
  if (!available() || type < 0 || type >= 32) return;
  uint32_t& held = mediaHeld_[type];
  if (down) {
    held = mediaKeycode(type);
    if (held) session_->keycode(held, true);
  } else if (held) {
    session_->keycode(held, false);
    held = 0;
  }
}

std::vector<std::pair<uint16_t, std::string>> WaylandEventPoster::layoutKeys() {
  return keymap_->layout;
}

}  // namespace quillo
