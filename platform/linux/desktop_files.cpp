#include "platform/linux/desktop_files.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include "state/log.hpp"

namespace quillo {

namespace {
constexpr int kBusTimeoutMs = 500;

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Only a bus that is already there: asking GIO without one may start a bus daemon of its own.
bool haveSessionBus() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return run && *run && std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
}

bool showFolders(const std::string& uri) {
  if (!haveSessionBus()) return false;
  GError* err = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}
}  // namespace

bool DesktopFiles::trash(const std::filesystem::path& file, std::string& why) {
  GPtr<GFile> f(g_file_new_for_path(file.c_str()));
  GError* err = nullptr;
  if (g_file_trash(f.get(), nullptr, &err)) return true;
  why = err ? err->message : "unknown error";
  g_clear_error(&err);
  return false;
}

void DesktopFiles::reveal(const std::filesystem::path& dir) {
  GPtr<GFile> f(g_file_new_for_path(dir.c_str()));
  char* uri = g_file_get_uri(f.get());
  const std::string u = uri ? uri : "";
  g_free(uri);
  if (showFolders(u)) return;
  // No file manager on the bus: whatever the desktop opens folders with. The child is not ours
  // to wait for (GLib lets it go through an intermediate process).
  const char* argv[] = {"xdg-open", dir.c_str(), nullptr};
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err)) {
    log("reveal: " + std::string(err ? err->message : "cannot start xdg-open"));
    g_clear_error(&err);
  }
}

}  // namespace quillo
