#include "platform/linux/x11_keymap.hpp"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace quillo {
namespace {

// The XKB name of the key at each logical key code's place on the keyboard.
constexpr std::pair<uint16_t, const char*> kKeyNames[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},
    {6, "AB01"},   {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},
    {12, "AD01"},  {13, "AD02"},  {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},
    {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},  {22, "AE06"},  {23, "AE05"},
    {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},  {28, "AE08"},  {29, "AE10"},
    {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},  {35, "AD10"},
    {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},
    {48, "TAB"},   {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},
    {55, "LWIN"},  {56, "LFSH"},  {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},
    {61, "RALT"},  {62, "RCTL"},  {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {71, "NMLK"},
    {75, "KPDV"},  {76, "KPEN"},  {78, "KPSU"},  {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},
    {84, "KP2"},   {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},
    {91, "KP8"},   {92, "KP9"},   {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},
    {100, "FK08"}, {101, "FK09"}, {103, "FK11"}, {105, "FK13"}, {107, "FK14"}, {109, "FK10"},
    {111, "FK12"}, {113, "FK15"}, {114, "INS"},  {115, "HOME"}, {116, "PGUP"}, {117, "DELE"},
    {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"}, {122, "FK01"}, {123, "LEFT"},
    {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

// The character a keysym types, or "" (dead keys, function keys).
std::string utf8(xkb_keysym_t sym) {
  char buf[8];
  const int n = xkb_keysym_to_utf8(sym, buf, sizeof buf);
  return n > 1 ? std::string(buf, static_cast<size_t>(n - 1)) : std::string();
}

}  // namespace

std::shared_ptr<const X11Keymap> X11Keymap::read(xkb_context* ctx, xcb_connection_t* c,
                                                 const std::function<bool(uint32_t)>& borrowed) {
  const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return nullptr;
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> km(
      xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!km) return nullptr;
  return fromKeymap(km.get(), borrowed);
}

std::shared_ptr<const X11Keymap> X11Keymap::fromKeymap(
    xkb_keymap* keymap, const std::function<bool(uint32_t)>& borrowed) {
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> km(xkb_keymap_ref(keymap),
                                                              xkb_keymap_unref);
  auto map = std::make_shared<X11Keymap>();

  for (const auto& [code, name] : kKeyNames) {
    const xkb_keycode_t kc = xkb_keymap_key_by_name(km.get(), name);
    if (kc == XKB_KEYCODE_INVALID) continue;
    map->byCode[code] = kc;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(km.get(), kc, 0, 0, &syms) == 1) {
      if (std::string ch = utf8(syms[0]); !ch.empty())
        map->layout.emplace_back(code, std::move(ch));
    }
  }

  // Keysyms by the key that types them: without modifiers first, then with Shift alone; the
  // lowest keycode wins.
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(km.get(), XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex;
  const xkb_keycode_t lo = xkb_keymap_min_keycode(km.get()), hi = xkb_keymap_max_keycode(km.get());
  for (xkb_level_index_t level : {0u, 1u}) {
    const xkb_mod_mask_t want = level == 0 ? 0 : shift;
    if (level == 1 && shift == 0) break;
    for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
      if (borrowed(kc)) continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(km.get(), kc, 0, level, &syms) != 1) continue;
      xkb_mod_mask_t masks[8];
      const size_t n = xkb_keymap_key_get_mods_for_level(km.get(), kc, 0, level, masks, 8);
      if (std::find(masks, masks + n, want) == masks + n) continue;
      map->bySym.try_emplace(syms[0], At{kc, level == 1});
    }
  }
  for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
    const xkb_level_index_t levels =
        std::min<xkb_level_index_t>(4, xkb_keymap_num_levels_for_key(km.get(), kc, 0));
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(km.get(), kc, 0, level, &syms) == 1)
        map->anyLevel.insert(syms[0]);
    }
  }
  // Keycode 8 stands for "no key" to many programs: never borrow it.
  for (xkb_keycode_t kc = std::max<xkb_keycode_t>(lo, 9); kc <= hi; ++kc)
    if (borrowed(kc) || xkb_keymap_num_layouts_for_key(km.get(), kc) == 0)
      map->spares.push_back(kc);
  return map;
}

std::vector<uint32_t> utf8CodePoints(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
      continue;
    }
    uint32_t cp = n == 1 ? b : b & (0x7f >> n);
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = ok && (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3f);
    }
    if (ok) out.push_back(cp);
    i += ok ? n : 1;
  }
  return out;
}

}  // namespace quillo
