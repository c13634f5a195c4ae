#pragma once
// GNOME's remote-desktop session on the session bus. The compositor ties the session to the
// connection that created it, so this owns one connection for as long as it lives; input calls
// go out without waiting for an answer.
#include <atomic>
#include <memory>
#include <string>

#include "platform/linux/dbus_connection.hpp"
#include "platform/linux/wayland_event_poster.hpp"

namespace quillo {

class MutterRemoteDesktop final : public RemoteDesktopSession {
 public:
  // Creates and starts a session; null with why set when the compositor does not offer one.
  // Once the session ends (stopped from the desktop's own indicator, or the compositor gone) it
  // is no longer live: input is off and says so, rather than posting into nothing.
  static std::unique_ptr<MutterRemoteDesktop> start(std::string& why);
  ~MutterRemoteDesktop() override;

  bool live() const override;
  void motionRelative(double dx, double dy) override;
  void button(uint32_t code, bool down) override;
  void axis(double dx, double dy, uint32_t flags) override;
  void keycode(uint32_t evdev, bool down) override;
  void keysym(uint32_t sym, bool down) override;
  std::vector<Rect> displays() override;

 private:
  MutterRemoteDesktop(DBusConnection bus, std::string path);
  void send(const char* method, GVariant* args);
  void ended();

  DBusConnection bus_;
  std::string path_;
  // The signals that end the session are dispatched here, on the posting thread, as it posts.
  GMainContext* signals_ = nullptr;
  guint closedSub_ = 0, ownerSub_ = 0;
  std::atomic<bool> ended_{false};
};

// The session's keyboard layout from GNOME's input-source settings (the first XKB source), or
// the XKB defaults when there are none. Null when it cannot be compiled.
std::shared_ptr<const X11Keymap> gnomeSessionKeymap();

}  // namespace quillo
