#pragma once
// Recording stand-ins for the desktop sources the media remote, brightness and zoom read.
#include <map>
#include <string>
#include <vector>

#include "platform/backlight.hpp"
#include "platform/front_window.hpp"
#include "platform/media_players.hpp"
#include "platform/zoom_setting.hpp"

namespace quillo {

struct FakeFrontWindow final : FrontWindow {
  FrontApp front() override { return now; }
  FrontApp now;
};

struct FakePlayers final : MediaPlayers {
  bool call(PlayerCall c) override {
    if (!present) return false;
    calls.push_back(c == PlayerCall::playPause ? "PlayPause"
                    : c == PlayerCall::next    ? "Next"
                                               : "Previous");
    return true;
  }
  std::optional<std::string> playing() override { return nowPlaying; }
  bool present = false;
  std::optional<std::string> nowPlaying;
  std::vector<std::string> calls;
};

struct FakeBacklight final : Backlight {
  struct Display {
    uint32_t id;
    double level;
    bool builtIn = false;
    bool settable = true;
    bool readable = true;
  };
  std::vector<uint32_t> displays() override {
    std::vector<uint32_t> ids;
    for (const auto& d : list) ids.push_back(d.id);
    return ids;
  }
  bool canChange(uint32_t id) override { return find(id) && find(id)->settable; }
  bool builtIn(uint32_t id) override { return find(id) && find(id)->builtIn; }
  std::optional<double> get(uint32_t id) override {
    if (auto* d = find(id); d && d->readable) return d->level;
    return std::nullopt;
  }
  void set(uint32_t id, double level) override {
    sets.push_back({id, level});
    if (auto* d = find(id)) d->level = level;
  }
  Display* find(uint32_t id) {
    for (auto& d : list)
      if (d.id == id) return &d;
    return nullptr;
  }
  std::vector<Display> list;
  std::vector<std::pair<uint32_t, double>> sets;
};

struct FakeZoomSetting final : ZoomSetting {
  bool enabled() override { return on; }
  std::optional<bool> shortcutsOn() override { return shortcuts; }
  void openSettings() override { ++opened; }
  bool on = false;
  std::optional<bool> shortcuts;
  int opened = 0;
};

}  // namespace quillo
