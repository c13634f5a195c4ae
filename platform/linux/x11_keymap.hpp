#pragma once
// One reading of the X keyboard map (XKB, group 1): which X keycode sits where the logical key
// codes are, which key types a keysym (plainly or with Shift), what the layout types without
// modifiers, and which keycodes are free to borrow for characters the layout lacks.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace quillo {

struct X11Keymap {
  struct At {
    uint32_t keycode;
    bool shift;
  };
  // X keycode of each logical key code (0: none on this keyboard).
  std::array<uint32_t, 128> byCode{};
  std::unordered_map<uint32_t, At> bySym;
  // Every keysym the first group types at any of its first four levels (AltGr included): what a
  // compositor that picks the level itself can type.
  std::unordered_set<uint32_t> anyLevel;
  std::vector<std::pair<uint16_t, std::string>> layout;
  std::vector<uint32_t> spares;

  std::optional<At> find(uint32_t keysym) const {
    auto it = bySym.find(keysym);
    if (it == bySym.end()) return std::nullopt;
    return it->second;
  }

  // Reads the core keyboard's map over c (which must have XKB set up); null on failure. Keycodes
  // this process borrowed stay spare and are never taken for a layout's key, whatever they are
  // bound to at the moment.
  static std::shared_ptr<const X11Keymap> read(xkb_context* ctx, xcb_connection_t* c,
                                               const std::function<bool(uint32_t)>& borrowed);
  // The same reading of a keymap compiled elsewhere (a Wayland session's layout).
  static std::shared_ptr<const X11Keymap> fromKeymap(xkb_keymap* km,
                                                     const std::function<bool(uint32_t)>& borrowed);
};

// The code points of a UTF-8 string; ill-formed bytes are skipped.
std::vector<uint32_t> utf8CodePoints(std::string_view s);

}  // namespace quillo
