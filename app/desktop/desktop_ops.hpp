#pragma once
// What the window's buttons and the tray menu do. The app carries them out on the running
// service; tests record them.
#include <string>

namespace quillo {

class DesktopOps {
 public:
  virtual ~DesktopOps() = default;
  // Admission decisions and the pairing key.
  virtual void allow(const std::string& dev) = 0;
  virtual void block(const std::string& dev) = 0;
  virtual void forget(const std::string& dev) = 0;
  virtual void newKey() = 0;
  // Permissions rows.
  virtual void askAccessibility() = 0;
  virtual void askDocuments() = 0;
  virtual void askSoundLevels() = 0;
  virtual void openMagnifierSettings() = 0;
  // Screenshots.
  virtual void chooseFolder() = 0;
  virtual void openShots() = 0;
  virtual void setThumbnail(bool on) = 0;
  // Relay.
  virtual void useSharedRelay() = 0;
  virtual void openSignUp() = 0;
  virtual void openMakeKey() = 0;
  virtual void makeOwnRelay(const std::string& token) = 0;
  virtual void useAddress(const std::string& text) = 0;
  // System switches.
  virtual void setLogin(bool on) = 0;
  virtual void setTrayIcon(bool on) = 0;
  // The computer's name for the header.
  virtual std::string hostName() = 0;
  // Tray menu.
  virtual void showWindow() = 0;
  virtual void quit() = 0;
};

}  // namespace quillo
