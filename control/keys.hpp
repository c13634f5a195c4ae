#pragma once
// The logical keyboard: macOS virtual key codes and event flag masks. Every platform posts these
// and translates them at its own edge, so the key rules hold the same everywhere.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo::keys {

inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kCtrl = 0x40000;
inline constexpr uint64_t kAlt = 0x80000;
inline constexpr uint64_t kCmd = 0x100000;
inline constexpr uint64_t kFn = 0x800000;   // secondary-function keys
inline constexpr uint64_t kPad = 0x200000;  // numeric-pad keys (the arrows)

// Named keys ("return", "pageup", "f1"...), lower case.
std::optional<uint16_t> special(std::string_view name);
// The US layout's characters, the fallback when the user's layout lacks one.
std::optional<uint16_t> us(std::string_view ch);
// Modifier names, exactly "shift", "ctrl", "alt", "cmd": their flag and left-hand key.
std::optional<uint64_t> modFlag(std::string_view name);
std::optional<uint16_t> modKey(std::string_view name);
// Named keys posted with kFn, and the arrows, also posted with kPad.
bool fnKey(std::string_view name);
bool arrow(std::string_view name);
// System key types of the media, volume and brightness keys.
std::optional<int> mediaKey(std::string_view name);

}  // namespace quillo::keys
