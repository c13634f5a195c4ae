#pragma once
// The desktop controls the phone's DECK tab drives: media remote, brightness, zoom, all windows.
#include "control/brightness.hpp"
#include "control/magnifier.hpp"
#include "control/media.hpp"

namespace quillo {

struct Desk {
  Media& media;
  Brightness& brightness;
  Magnifier& magnifier;
  AllWindows& allWindows;
};

}  // namespace quillo
