#pragma once
// The application in front and the title of its focused window, as the media remote names them.
#include <string>

namespace quillo {

struct FrontApp {
  std::string app;    // display name; empty when there is no front application
  std::string title;  // focused window's title; empty when it cannot be read
};

class FrontWindow {
 public:
  virtual ~FrontWindow() = default;
  // Never fails: whatever cannot be read is empty.
  virtual FrontApp front() = 0;
};

}  // namespace quillo
