#include "platform/linux/mpris_players.hpp"

#include <algorithm>

namespace quillo {

namespace {
constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

std::string stringOf(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return "";
  return g_variant_get_string(v, nullptr);
}
}  // namespace

MprisPlayers::MprisPlayers(std::string sessionBus) : address_(std::move(sessionBus)) {}

GDBusConnection* MprisPlayers::bus() {
  if (!bus_ || g_dbus_connection_is_closed(bus_.get()))
    bus_ = connectDBus(G_BUS_TYPE_SESSION, address_);
  return bus_.get();
}

Variant MprisPlayers::property(const std::string& name, const char* prop) {
  Variant r = callDBus(bus(), name.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kPlayer, prop), G_VARIANT_TYPE("(v)"));
  if (!r) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(r.get(), "(v)", &inner);
  return Variant(inner);
}

std::vector<MprisPlayers::Player> MprisPlayers::players() {
  std::vector<Player> out;
  Variant names = callDBus(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
  if (!names) return out;
  GVariantIter* it = nullptr;
  g_variant_get(names.get(), "(as)", &it);
  const gchar* n = nullptr;
  while (g_variant_iter_loop(it, "&s", &n))
    if (g_str_has_prefix(n, kPrefix)) out.push_back({n, ""});
  g_variant_iter_free(it);
  // Bus order is arbitrary: sorted names make "any player" the same one each time.
  std::sort(out.begin(), out.end(),
            [](const Player& a, const Player& b) { return a.name < b.name; });
  for (auto& p : out) {
    Variant s = property(p.name, "PlaybackStatus");
    p.status = stringOf(s.get());
    if (p.status == "Playing") lastPlaying_ = p.name;
  }
  return out;
}

bool MprisPlayers::call(PlayerCall c) {
  const auto list = players();
  if (list.empty()) return false;
  const Player* pick = nullptr;
  for (const auto& p : list)
    if (p.status == "Playing" && !pick) pick = &p;
  for (const auto& p : list)
    if (!pick && p.name == lastPlaying_) pick = &p;
  for (const auto& p : list)
    if (!pick && p.status == "Paused") pick = &p;
  if (!pick) pick = &list.front();
  const char* method = c == PlayerCall::playPause ? "PlayPause"
                       : c == PlayerCall::next    ? "Next"
                                                  : "Previous";
  return callDBus(bus(), pick->name.c_str(), kPath, kPlayer, method, nullptr, nullptr) != nullptr;
}

std::optional<std::string> MprisPlayers::playing() {
  for (const auto& p : players()) {
    if (p.status != "Playing") continue;
    Variant meta = property(p.name, "Metadata");
    if (!meta || !g_variant_is_of_type(meta.get(), G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    std::string title, artist;
    if (Variant t{g_variant_lookup_value(meta.get(), "xesam:title", G_VARIANT_TYPE_STRING)})
      title = g_variant_get_string(t.get(), nullptr);
    if (Variant a{
            g_variant_lookup_value(meta.get(), "xesam:artist", G_VARIANT_TYPE_STRING_ARRAY)}) {
      gsize n = 0;
      const gchar** names = g_variant_get_strv(a.get(), &n);
      for (gsize i = 0; i < n; ++i) artist += (i ? ", " : "") + std::string(names[i]);
      g_free(names);
    }
    if (title.empty() && artist.empty()) return std::nullopt;
    if (artist.empty()) return title;
    if (title.empty()) return artist;
    return artist + " – " + title;
  }
  return std::nullopt;
}

}  // namespace quillo
