#include "platform/linux/mutter_remote_desktop.hpp"

#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <string_view>

#include "state/log.hpp"

namespace quillo {
namespace {

constexpr const char* kDest = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionIface = "org.gnome.Mutter.RemoteDesktop.Session";

// How far the pointer is pushed to pin it in the top-left corner: beyond any desktop.
constexpr double kPin = -1e6;

}  // namespace

std::unique_ptr<MutterRemoteDesktop> MutterRemoteDesktop::start(std::string& why) {
  DBusConnection bus = connectDBus(G_BUS_TYPE_SESSION, "");
  if (!bus) {
    why = "no session bus";
    return nullptr;
  }
  Variant created = callDBus(bus.get(), kDest, "/org/gnome/Mutter/RemoteDesktop", kDest,
                             "CreateSession", nullptr, G_VARIANT_TYPE("(o)"));
  if (!created) {
    why = "the compositor offers no remote-desktop session";
    return nullptr;
  }
  const gchar* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  std::unique_ptr<MutterRemoteDesktop> s(new MutterRemoteDesktop(std::move(bus), path));
  if (!callDBus(s->bus_.get(), kDest, s->path_.c_str(), kSessionIface, "Start", nullptr, nullptr)) {
    why = "the remote-desktop session did not start";
    return nullptr;
  }
  // Characters the layout lacks go through the clipboard, when the compositor shares it.
  s->clipboard_ = static_cast<bool>(callDBus(
      s->bus_.get(), kDest, s->path_.c_str(), kSessionIface, "EnableClipboard",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr));
  // The first key of a new session can be lost: a Shift tap takes that place. Then the pointer
  // is pushed into the top-left corner, where the core's own position starts.
  s->keycode(KEY_LEFTSHIFT, true);
  s->keycode(KEY_LEFTSHIFT, false);
  s->motionRelative(kPin, kPin);
  return s;
}

MutterRemoteDesktop::MutterRemoteDesktop(DBusConnection bus, std::string path)
    : bus_(std::move(bus)), path_(std::move(path)), signals_(g_main_context_new()) {
  auto onEnd = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                  GVariant* args, gpointer self) {
    if (std::string_view(signal) == "NameOwnerChanged") {
      const gchar* owner = nullptr;
      g_variant_get_child(args, 2, "&s", &owner);
      if (owner && *owner) return;  // a new owner: not the end
    }
    static_cast<MutterRemoteDesktop*>(self)->ended();
  };
  g_main_context_push_thread_default(signals_);
  closedSub_ =
      g_dbus_connection_signal_subscribe(bus_.get(), kDest, kSessionIface, "Closed", path_.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onEnd, this, nullptr);
  ownerSub_ = g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kDest, G_DBUS_SIGNAL_FLAGS_NONE, onEnd, this, nullptr);
  transferSub_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kDest, kSessionIface, "SelectionTransfer", path_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
         gpointer self) {
        const gchar* mime = nullptr;
        guint32 serial = 0;
        g_variant_get(args, "(&su)", &mime, &serial);
        static_cast<MutterRemoteDesktop*>(self)->transfer(serial);
      },
      this, nullptr);
  g_main_context_pop_thread_default(signals_);
  loop_ = g_main_loop_new(signals_, FALSE);
  thread_ = std::thread([this] {
    // A program that closes its end of a paste early must not end this process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    g_main_context_push_thread_default(signals_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(signals_);
  });
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  if (live()) send("Stop", nullptr);
  // What is queued goes out before the connection closes.
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  g_dbus_connection_signal_unsubscribe(bus_.get(), closedSub_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), ownerSub_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), transferSub_);
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(signals_);
}

bool MutterRemoteDesktop::live() const {
  return !ended_.load() && !g_dbus_connection_is_closed(bus_.get());
}

void MutterRemoteDesktop::ended() {
  if (!ended_.exchange(true))
    log("input: the GNOME remote-desktop session ended: pointer and keys are off");
}

void MutterRemoteDesktop::send(const char* method, GVariant* args) {
  if (ended_.load()) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  GDBusMessage* m = g_dbus_message_new_method_call(kDest, path_.c_str(), kSessionIface, method);
  if (args) g_dbus_message_set_body(m, args);
  g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  g_dbus_connection_send_message(bus_.get(), m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(m);
}

bool MutterRemoteDesktop::offerClipboard(const std::string& text) {
  if (!clipboard_ || ended_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(clipLock_);
    clip_ = text;
    ++offered_;
  }
  // Taken again for each character: a paste in between may have made another owner.
  GVariantBuilder mimes;
  g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
  for (const char* m : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"})
    g_variant_builder_add(&mimes, "s", m);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&mimes));
  return static_cast<bool>(callDBus(bus_.get(), kDest, path_.c_str(), kSessionIface, "SetSelection",
                                    g_variant_new("(a{sv})", &options), nullptr));
}

void MutterRemoteDesktop::transfer(uint32_t serial) {
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), kDest, path_.c_str(), kSessionIface, "SelectionWrite",
      g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      kDBusCallTimeoutMs, nullptr, &fds, nullptr, &error);
  if (error) g_error_free(error);
  bool ok = false;
  uint64_t offer = 0;
  if (r && fds) {
    gint32 index = -1;
    g_variant_get(r, "(h)", &index);
    const int fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fd >= 0) {
      std::string data;
      {
        std::lock_guard<std::mutex> lock(clipLock_);
        data = clip_;
        offer = offered_;
      }
      ok = true;
      for (size_t off = 0; ok && off < data.size();) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) off += static_cast<size_t>(n);
      }
      ::close(fd);
    }
  }
  if (r) g_variant_unref(r);
  if (fds) g_object_unref(fds);
  send("SelectionWriteDone", g_variant_new("(ub)", serial, ok));
  std::lock_guard<std::mutex> lock(clipLock_);
  answered_ = std::max(answered_, offer);
  clipTaken_.notify_all();
}

void MutterRemoteDesktop::awaitPaste() {
  // Bounded: a program that does not paste (a terminal wants Ctrl+Shift+V) costs this once.
  std::unique_lock<std::mutex> lock(clipLock_);
  const bool taken = clipTaken_.wait_for(lock, std::chrono::milliseconds(250),
                                         [&] { return answered_ >= offered_ || ended_.load(); });
  lock.unlock();
  // The program reads the text on its own time after the transfer: a key sent at once would
  // land before it. This runs on the input queue, which paces text anyway.
  if (taken) std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

void MutterRemoteDesktop::motionRelative(double dx, double dy) {
  send("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void MutterRemoteDesktop::button(uint32_t code, bool down) {
  send("NotifyPointerButton", g_variant_new("(ib)", static_cast<int32_t>(code), down));
}

void MutterRemoteDesktop::axis(double dx, double dy, uint32_t flags) {
  send("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, flags));
}

void MutterRemoteDesktop::keycode(uint32_t evdev, bool down) {
  send("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down));
}

void MutterRemoteDesktop::keysym(uint32_t sym, bool down) {
  send("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down));
}

std::vector<Rect> MutterRemoteDesktop::displays() {
  std::vector<Rect> out;
  Variant state =
      callDBus(bus_.get(), "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
               "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr,
               G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})"
                              "a(iiduba(ssss)a{sv})a{sv})"));
  if (!state) return out;
  Variant monitors(g_variant_get_child_value(state.get(), 1));
  Variant logical(g_variant_get_child_value(state.get(), 2));
  Variant props(g_variant_get_child_value(state.get(), 3));

  // The current mode of each connector.
  std::map<std::string, std::pair<int, int>> modes;
  for (gsize i = 0; i < g_variant_n_children(monitors.get()); ++i) {
    Variant m(g_variant_get_child_value(monitors.get(), i));
    const gchar* connector = nullptr;
    Variant spec(g_variant_get_child_value(m.get(), 0));
    g_variant_get_child(spec.get(), 0, "&s", &connector);
    Variant list(g_variant_get_child_value(m.get(), 1));
    for (gsize k = 0; k < g_variant_n_children(list.get()); ++k) {
      Variant mode(g_variant_get_child_value(list.get(), k));
      gint32 w = 0, h = 0;
      g_variant_get_child(mode.get(), 1, "i", &w);
      g_variant_get_child(mode.get(), 2, "i", &h);
      Variant mp(g_variant_get_child_value(mode.get(), 6));
      gboolean current = FALSE;
      if (g_variant_lookup(mp.get(), "is-current", "b", &current) && current)
        modes[connector] = {w, h};
    }
  }
  // Logical layout: sizes are in logical pixels, the mode divided by the scale.
  guint32 layoutMode = 1;
  g_variant_lookup(props.get(), "layout-mode", "u", &layoutMode);
  for (gsize i = 0; i < g_variant_n_children(logical.get()); ++i) {
    Variant lm(g_variant_get_child_value(logical.get(), i));
    gint32 x = 0, y = 0;
    gdouble scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    g_variant_get_child(lm.get(), 0, "i", &x);
    g_variant_get_child(lm.get(), 1, "i", &y);
    g_variant_get_child(lm.get(), 2, "d", &scale);
    g_variant_get_child(lm.get(), 3, "u", &transform);
    g_variant_get_child(lm.get(), 4, "b", &primary);
    Variant specs(g_variant_get_child_value(lm.get(), 5));
    if (g_variant_n_children(specs.get()) == 0) continue;
    Variant first(g_variant_get_child_value(specs.get(), 0));
    const gchar* connector = nullptr;
    g_variant_get_child(first.get(), 0, "&s", &connector);
    auto it = modes.find(connector);
    if (it == modes.end()) continue;
    double w = it->second.first, h = it->second.second;
    if (transform % 2 == 1) std::swap(w, h);  // turned a quarter
    if (layoutMode == 1 && scale > 0) {
      w = std::round(w / scale);
      h = std::round(h / scale);
    }
    const Rect r{double(x), double(y), w, h};
    if (primary)
      out.insert(out.begin(), r);
    else
      out.push_back(r);
  }
  return out;
}

std::shared_ptr<const X11Keymap> gnomeSessionKeymap() {
  std::string layout, variant, options;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE)
             : nullptr;
  if (schema) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    Variant sources(g_settings_get_value(settings, "sources"));
    for (gsize i = 0; i < g_variant_n_children(sources.get()); ++i) {
      const gchar *type = nullptr, *id = nullptr;
      g_variant_get_child(sources.get(), i, "(&s&s)", &type, &id);
      if (std::string(type) != "xkb") continue;
      const std::string s = id;  // "de" or "de+nodeadkeys"
      const size_t plus = s.find('+');
      layout = s.substr(0, plus);
      if (plus != std::string::npos) variant = s.substr(plus + 1);
      break;
    }
    gchar** opts = g_settings_get_strv(settings, "xkb-options");
    for (gchar** o = opts; o && *o; ++o) options += (options.empty() ? "" : ",") + std::string(*o);
    g_strfreev(opts);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!ctx) return nullptr;
  xkb_rule_names names{};
  if (!layout.empty()) {
    names.layout = layout.c_str();
    names.variant = variant.c_str();
  }
  if (!options.empty()) names.options = options.c_str();
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::shared_ptr<const X11Keymap> map;
  if (km) map = X11Keymap::fromKeymap(km, [](uint32_t) { return false; });
  if (km) xkb_keymap_unref(km);
  xkb_context_unref(ctx);
  return map;
}

}  // namespace quillo
