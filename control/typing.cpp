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

std::optional<uint16_t> PosterInput::layoutCode(const std::string& lower) {
  std::lock_guard lock(layoutLock_);
  auto it = layout_.find(lower);
  if (it == layout_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint16_t> PosterInput::keyCode(std::string_view name, bool& fn, bool& pad) {
  // A named key wins over a character, the user's layout over the US one.
  const std::string n = lowerCase(name);
  std::optional<uint16_t> code = keys::special(n);
  if (!code) code = layoutCode(n);
  if (!code) code = keys::us(n);
  fn = keys::fnKey(n);
  pad = keys::arrow(n);
  return code;
}

void PosterInput::key(std::string_view name, const std::vector<std::string>& mods, Task done) {
  bool fn = false, pad = false;
  const auto code = keyCode(name, fn, pad);
  if (!code) {
    if (done) done();
    return;
  }
  press(*code, mods, fn, pad, std::move(done));
}

void PosterInput::press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad,
                        Task done) {
  Steps steps;
  pressSteps(steps, code, mods, fn, pad);
  start(std::move(steps), std::move(done));
}

void PosterInput::pressSteps(Steps& out, uint16_t code, const std::vector<std::string>& mods,
                             bool fn, bool pad) {
  // Unknown modifier names (a capitalised "Cmd", "option") are left out; duplicates stay.
  std::vector<std::string_view> valid;
  for (const auto& m : mods)
    if (keys::modFlag(m)) valid.push_back(m);
  auto event = [&](uint16_t c, bool down, uint64_t flags, Duration after) {
    out.push_back(
        {[this, c, down, flags] { poster_.key(c, down, flags); }, after, {}, down ? 1 : -1});
  };
  const uint64_t extra = (fn ? keys::kFn : 0) | (pad ? keys::kPad : 0);
  // Real modifier key events around the main key, not only flags on it: applications that watch
  // the modifier keys see a real chord.
  uint64_t held = 0;
  for (auto m : valid) {
    held |= *keys::modFlag(m);
    event(*keys::modKey(m), true, held, kKeyPace);
  }
  const uint64_t flags = extra | held;
  event(code, true, flags, kKeyPace);
  event(code, false, flags, valid.empty() ? Duration::zero() : kKeyPace);
  for (auto m = valid.rbegin(); m != valid.rend(); ++m) {
    held &= ~*keys::modFlag(*m);
    event(*keys::modKey(*m), false, held,
          std::next(m) == valid.rend() ? Duration::zero() : kKeyPace);
  }
}

void PosterInput::text(std::string_view s, Task done) {
  Steps steps;
  for (const std::string& c : graphemes(s)) {
    // A CR LF pair is one character: one line break, as typed.
    const bool lineBreak = c == "\n" || c == "\r" || c == "\r\n";
    if (lineBreak || c == "\t" || c == " ") {
      pressSteps(steps,
                 *keys::special(lineBreak  ? "return"
                                : c == " " ? "space"
                                           : "tab"),
                 {}, false, false);
      continue;
    }
    // The character travels as text; the key code is the one a real keyboard would send for it.
    const std::string lc = lowerCase(c);
    std::optional<uint16_t> code = layoutCode(lc);
    if (!code) code = keys::us(lc);
    const uint64_t flags = code && c != lc ? keys::kShift : 0;
    steps.push_back(
        {[this, k = code.value_or(0), flags, c] { poster_.text(k, flags, c); }, kTextPace, c});
  }
  start(std::move(steps), std::move(done));
}

void PosterInput::media(std::string_view name) {
  const auto type = keys::mediaKey(name);
  if (!type) return;
  poster_.media(*type, true);
  poster_.media(*type, false);
}

void PosterInput::mediaSteps(std::string_view name, int count, Duration gap, Task done) {
  Steps steps;
  const std::string n(name);
  if (keys::mediaKey(n))
    for (int i = 0; i < count; ++i)
      steps.push_back({[this, n] { media(n); }, i + 1 < count ? gap : Duration::zero(), {}, 0});
  start(std::move(steps), std::move(done));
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
