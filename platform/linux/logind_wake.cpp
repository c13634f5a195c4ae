#include "platform/linux/logind_wake.hpp"

#include <gio/gio.h>

namespace quillo {

void LogindWakeObserver::start(std::function<void()> onWake) {
  if (thread_.joinable()) return;
  onWake_ = std::move(onWake);
  ctx_ = g_main_context_new();
  loop_ = g_main_loop_new(ctx_, FALSE);
  thread_ = std::thread([this] { run(); });
}

void LogindWakeObserver::run() {
  g_main_context_push_thread_default(ctx_);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus) {
    auto handler = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, gpointer self) {
      gboolean sleeping = TRUE;
      if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)")))
        g_variant_get(params, "(b)", &sleeping);
      if (!sleeping) static_cast<LogindWakeObserver*>(self)->onWake_();
    };
    guint sub = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, handler, this, nullptr);
    g_main_loop_run(loop_);
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(ctx_);
}

LogindWakeObserver::~LogindWakeObserver() {
  if (thread_.joinable()) {
    // An idle source quits the loop even if it has not started running yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, ctx_);
    g_source_unref(quit);
    thread_.join();
  }
  if (loop_) g_main_loop_unref(loop_);
  if (ctx_) g_main_context_unref(ctx_);
}

}  // namespace quillo
