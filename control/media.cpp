#include "control/media.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>
#include <vector>

#include "control/text.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {

constexpr std::string_view kPlayKey = "@play";

constexpr std::array<std::pair<std::string_view, MediaMode>, 12> kModes{{
    {"vlc", {"VLC", "space", "cmd+alt+left", "cmd+alt+right", "cmd+f"}},
    {"iina", {"IINA", "space", "left", "right", "f"}},
    {"mpv", {"mpv", "space", "left", "right", "f"}},
    {"quicktime", {"QuickTime", "space", "left", "right", "ctrl+cmd+f"}},
    {"appletv", {"Apple TV", "space", "left", "right", "ctrl+cmd+f"}},
    {"infuse", {"Infuse", "space", "left", "right", "ctrl+cmd+f"}},
    {"plex", {"Plex / Jellyfin", "space", "left", "right", "ctrl+cmd+f"}},
    {"resolve", {"DaVinci Resolve", "space", "shift+left", "shift+right", "cmd+f"}},
    {"youtube", {"YouTube", "k", "j", "l", "f"}},
    {"netflix", {"Netflix", "space", "left", "right", "f"}},
    {"web", {"Browser video", "@play", "left", "right", "f"}},
    {"default", {"Any app", "@play", "left", "right", "f"}},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAppRules{{
    {"vlc", "vlc"},
    {"iina", "iina"},
    {"mpv", "mpv"},
    {"quicktime", "quicktime"},
    {"infuse", "infuse"},
    {"plex", "plex"},
    {"jellyfin", "plex"},
    {"emby", "plex"},
    {"davinci resolve", "resolve"},
    {"resolve", "resolve"},
}};

constexpr std::array<std::string_view, 12> kBrowsers{"safari",  "chrome", "chromium", "firefox",
                                                     "arc",     "brave",  "edge",     "opera",
                                                     "vivaldi", "zen",    "orion",    "dia"};

bool wordChar(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Only the first occurrence counts: embedded in a longer word, the fragment does not match even
// when a later occurrence would stand alone.
bool wholeWord(std::string_view s, std::string_view fragment) {
  const size_t at = s.find(fragment);
  if (at == std::string_view::npos) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  if (at > 0) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 before;
    U8_PREV(p, 0, i, before);
    if (wordChar(before)) return false;
  }
  const size_t end = at + fragment.size();
  if (end < s.size()) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 after;
    U8_NEXT(p, i, len, after);
    if (wordChar(after)) return false;
  }
  return true;
}

std::vector<std::string> pieces(std::string_view binding) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= binding.size()) {
    size_t plus = binding.find('+', from);
    if (plus == std::string_view::npos) plus = binding.size();
    if (plus > from) out.emplace_back(binding.substr(from, plus - from));
    from = plus + 1;
  }
  return out;
}

}  // namespace

const MediaMode* mediaMode(std::string_view key) {
  for (const auto& [k, mode] : kModes)
    if (k == key) return &mode;
  return nullptr;
}

std::string resolveMode(std::string_view app, std::string_view title) {
  const std::string a = lowerCase(app);
  const std::string t = lowerCase(title);
  if (a == "tv") return "appletv";
  for (const auto& [fragment, mode] : kAppRules)
    if (wholeWord(a, fragment)) return std::string(mode);
  for (const auto& browser : kBrowsers) {
    if (!wholeWord(a, browser)) continue;
    if (t.find("youtube") != std::string::npos) return "youtube";
    if (t.find("netflix") != std::string::npos) return "netflix";
    return "web";
  }
  return "default";
}

Media::Media(FrontWindow& front, Keys& input, MediaPlayers* players)
    : front_(front), input_(input), players_(players) {}

json Media::appInfo() {
  const FrontApp f = front_.front();
  const std::string mode = resolveMode(f.app, f.title);
  json info{{"t", "app"}, {"app", f.app}, {"mode", mode}, {"label", mediaMode(mode)->label}};
  if (players_)
    if (auto playing = players_->playing()) info["playing"] = *playing;
  return info;
}

json Media::act(std::string_view a, std::string_view pp) {
  json info = appInfo();
  const MediaMode* mode = nullptr;
  if (const json& m = info["mode"]; m.is_string()) mode = mediaMode(m.get<std::string>());
  if (!mode) mode = mediaMode("default");
  std::string_view binding;
  if (a == "play")
    binding = pp == "space" ? "space" : pp == "media" ? kPlayKey : mode->play;
  else if (a == "back")
    binding = mode->back;
  else if (a == "fwd")
    binding = mode->fwd;
  else if (a == "fs")
    binding = mode->fs;
  if (!binding.empty()) perform(binding);
  return info;
}

void Media::skip(std::string_view k) {
  const PlayerCall call = k == "next" ? PlayerCall::next : PlayerCall::previous;
  if (players_ && players_->call(call)) return;
  input_.media(k);
}

void Media::perform(std::string_view binding) {
  if (binding == kPlayKey) return playPause();
  std::vector<std::string> p = pieces(binding);
  if (p.empty()) return;
  const std::string key = std::move(p.back());
  p.pop_back();
  input_.key(key, p);
}

// Nothing on a bare desktop answers the play key: a player on the bus is asked directly first.
void Media::playPause() {
  if (players_ && players_->call(PlayerCall::playPause)) return;
  input_.media("play");
}

}  // namespace quillo
