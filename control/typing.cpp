// The keyboard side of PosterInput: named keys and characters with modifiers, text, system keys
// and the character map of the user's layout.
#include <algorithm>
#include <chrono>

#include "control/keys.hpp"
#include "control/poster_input.hpp"
#include "control/text.hpp"

namespace quillo {
namespace {
using std::chrono::milliseconds;
constexpr Duration kKeyPace = milliseconds(4);   // between the events of one press
constexpr Duration kTextPace = milliseconds(2);  // after each typed character
}  // namespace

void PosterInput::pace(Duration step) {
  // Each wait ends one step after the previous one was due, so the time spent posting and
  // oversleeping is not added to every event of a long text; never less than half a step, and
  // a sequence that fell a whole step behind starts again from now.
  const SteadyTime now = q_.now();
  SteadyTime due = now + step;
  if (paceDue_ && now - *paceDue_ < step) due = std::max(*paceDue_ + step, now + step / 2);
  q_.pause(due - now);
  paceDue_ = due;
}

std::optional<uint16_t> PosterInput::layoutCode(const std::string& lower) {
  std::lock_guard lock(layoutLock_);
  auto it = layout_.find(lower);
  if (it == layout_.end()) return std::nullopt;
  return it->second;
}

void PosterInput::key(std::string_view name, const std::vector<std::string>& mods) {
  // A named key wins over a character, the user's layout over the US one.
  const std::string n = lowerCase(name);
  std::optional<uint16_t> code = keys::special(n);
  if (!code) code = layoutCode(n);
  if (!code) code = keys::us(n);
  if (!code) return;
  press(*code, mods, keys::fnKey(n), keys::arrow(n));
}

void PosterInput::press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad) {
  // Unknown modifier names (a capitalised "Cmd", "option") are left out; duplicates stay.
  std::vector<std::string_view> valid;
  for (const auto& m : mods)
    if (keys::modFlag(m)) valid.push_back(m);
  const uint64_t extra = (fn ? keys::kFn : 0) | (pad ? keys::kPad : 0);
  if (valid.empty()) {
    poster_.key(code, true, extra);
    pace(kKeyPace);
    poster_.key(code, false, extra);
    return;
  }
  // Real modifier key events around the main key, not only flags on it: applications that watch
  // the modifier keys see a real chord.
  uint64_t held = 0;
  for (auto m : valid) {
    held |= *keys::modFlag(m);
    poster_.key(*keys::modKey(m), true, held);
    pace(kKeyPace);
  }
  const uint64_t flags = extra | held;
  poster_.key(code, true, flags);
  pace(kKeyPace);
  poster_.key(code, false, flags);
  for (auto m = valid.rbegin(); m != valid.rend(); ++m) {
    pace(kKeyPace);
    held &= ~*keys::modFlag(*m);
    poster_.key(*keys::modKey(*m), false, held);
  }
}

void PosterInput::text(std::string_view s) {
  for (const std::string& c : graphemes(s)) {
    // A CR LF pair is one character: one line break, as typed.
    if (c == "\n" || c == "\r" || c == "\r\n") {
      key("return", {});
      continue;
    }
    if (c == "\t") {
      key("tab", {});
      continue;
    }
    if (c == " ") {
      key("space", {});
      continue;
    }
    // The character travels as text; the key code is the one a real keyboard would send for it.
    const std::string lc = lowerCase(c);
    std::optional<uint16_t> code = layoutCode(lc);
    if (!code) code = keys::us(lc);
    const uint64_t flags = code && c != lc ? keys::kShift : 0;
    poster_.text(code.value_or(0), flags, c);
    pace(kTextPace);
  }
}

void PosterInput::media(std::string_view name) {
  const auto type = keys::mediaKey(name);
  if (!type) return;
  poster_.media(*type, true);
  poster_.media(*type, false);
}

void PosterInput::refreshLayout() {
  auto found = poster_.layoutKeys();
  // The lowest key code that types a character keeps it.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<std::string, uint16_t> map;
  for (const auto& [code, ch] : found)
    if (!ch.empty()) map.try_emplace(lowerCase(ch), code);
  std::lock_guard lock(layoutLock_);
  layout_ = std::move(map);
}

}  // namespace quillo
