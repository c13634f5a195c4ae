#pragma once
// What handling a phone's commands has to tell the user. The app implements it and alone writes
// what the window, the menu and the terminal show; callable from any thread.
#include <string>

namespace quillo {

class Report {
 public:
  virtual ~Report() = default;
  // The last-event line, for example "PHONE LINKED".
  virtual void event(const std::string& text) = 0;
  // The round trip a phone measured to this computer, in milliseconds.
  virtual void phoneRTT(int ms) = 0;
  // Whether the magnifier's shortcut just worked; one success is not overturned by later failures.
  virtual void zoomWorked(bool ok) = 0;
};

}  // namespace quillo
