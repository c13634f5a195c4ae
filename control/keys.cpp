#include "control/keys.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quillo::keys {
namespace {

template <class V, size_t N>
std::optional<V> find(const std::array<std::pair<std::string_view, V>, N>& table,
                      std::string_view k) {
  auto it = std::find_if(table.begin(), table.end(), [k](const auto& e) { return e.first == k; });
  if (it == table.end()) return std::nullopt;
  return it->second;
}

constexpr std::array<std::pair<std::string_view, uint16_t>, 29> kSpecial{{
    {"return", 36},    {"enter", 36},  {"tab", 48},
    {"space", 49},     {"delete", 51}, {"backspace", 51},
    {"escape", 53},    {"esc", 53},    {"forwarddelete", 117},
    {"home", 115},     {"end", 119},   {"pageup", 116},
    {"pagedown", 121}, {"left", 123},  {"right", 124},
    {"down", 125},     {"up", 126},    {"f1", 122},
    {"f2", 120},       {"f3", 99},     {"f4", 118},
    {"f5", 96},        {"f6", 97},     {"f7", 98},
    {"f8", 100},       {"f9", 101},    {"f10", 109},
    {"f11", 103},      {"f12", 111},
}};

constexpr std::array<std::pair<std::string_view, uint16_t>, 47> kUS{{
    {"a", 0},   {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
    {"c", 8},   {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17},  {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24},
    {"9", 25},  {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"]", 30}, {"o", 31}, {"u", 32},
    {"[", 33},  {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40}, {";", 41},
    {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {"`", 50},
}};

constexpr std::array<std::pair<std::string_view, uint64_t>, 4> kModFlag{
    {{"shift", kShift}, {"ctrl", kCtrl}, {"alt", kAlt}, {"cmd", kCmd}}};

constexpr std::array<std::pair<std::string_view, uint16_t>, 4> kModKey{
    {{"cmd", 55}, {"shift", 56}, {"alt", 58}, {"ctrl", 59}}};

constexpr std::array<std::string_view, 21> kFnKeys{
    "left", "right", "up", "down", "home", "end", "pageup", "pagedown", "forwarddelete", "f1", "f2",
    "f3",   "f4",    "f5", "f6",   "f7",   "f8",  "f9",     "f10",      "f11",           "f12"};

constexpr std::array<std::pair<std::string_view, int>, 10> kMedia{{{"volup", 0},
                                                                   {"voldown", 1},
                                                                   {"briup", 2},
                                                                   {"bridown", 3},
                                                                   {"mute", 7},
                                                                   {"play", 16},
                                                                   {"next", 17},
                                                                   {"prev", 18},
                                                                   {"fast", 19},
                                                                   {"rewind", 20}}};

}  // namespace

std::optional<uint16_t> special(std::string_view name) { return find(kSpecial, name); }
std::optional<uint16_t> us(std::string_view ch) { return find(kUS, ch); }
std::optional<uint64_t> modFlag(std::string_view name) { return find(kModFlag, name); }
std::optional<uint16_t> modKey(std::string_view name) { return find(kModKey, name); }
std::optional<int> mediaKey(std::string_view name) { return find(kMedia, name); }

bool fnKey(std::string_view name) {
  return std::find(kFnKeys.begin(), kFnKeys.end(), name) != kFnKeys.end();
}

bool arrow(std::string_view name) {
  return name == "left" || name == "right" || name == "up" || name == "down";
}

}  // namespace quillo::keys
