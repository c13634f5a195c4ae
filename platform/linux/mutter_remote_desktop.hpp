#pragma once
// GNOME's remote-desktop session on the session bus. The compositor ties the session to the
// connection that created it, so this owns one connection for as long as it lives; input calls
// go out without waiting for an answer.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
  bool offerClipboard(const std::string& text) override;
  void awaitPaste() override;

 private:
  MutterRemoteDesktop(DBusConnection bus, std::string path);
  void send(const char* method, GVariant* args);
  void ended();
  void transfer(uint32_t serial);

  DBusConnection bus_;
  std::string path_;
  // The session's signals (its end, a program asking for the clipboard) are handled on a thread
  // of their own: a paste must be answered while the input queue is idle.
  GMainContext* signals_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  guint closedSub_ = 0, ownerSub_ = 0, transferSub_ = 0;
  std::atomic<bool> ended_{false};
  bool clipboard_ = false;  // the compositor shares its clipboard with this session
  std::mutex clipLock_;
  std::condition_variable clipTaken_;
  std::string clip_;       // what a paste takes
  uint64_t offered_ = 0;   // offers made
  uint64_t answered_ = 0;  // offers a paste has taken
};

// The session's keyboard layout from GNOME's input-source settings (the first XKB source), or
// the XKB defaults when there are none. Null when it cannot be compiled.
std::shared_ptr<const X11Keymap> gnomeSessionKeymap();

}  // namespace quillo
