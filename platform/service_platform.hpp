#pragma once
// What the phone service needs from the system, one narrow piece each.
#include "platform/attention.hpp"
#include "platform/audio_output.hpp"
#include "platform/computer_name.hpp"
#include "platform/network_path.hpp"
#include "platform/shots_source.hpp"
#include "platform/status_sources.hpp"
#include "platform/wake_observer.hpp"

namespace quillo {

struct ServicePlatform {
  ComputerName& name;
  PathMonitor& path;
  WakeObserver& wake;
  Attention& attention;
  AudioOutput& audio;
  BrightnessState& brightness;
  ShotsSource& shots;
};

}  // namespace quillo
