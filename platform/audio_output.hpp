#pragma once
// The computer's sound output as the volume slider and the level meter need it: the default
// output device's volume and mute, whether something plays on it, and a peak meter on what it
// plays. No rules live here: clamping, steps, key fallbacks and the level mapping are the core's
// (control/audio.hpp, service/meter.hpp).
#include <memory>
#include <optional>
#include <string>

namespace quillo {

// The peak of what one output device plays. Samples arrive on the backend's own thread; take()
// may be called from any other.
class PeakMeter {
 public:
  virtual ~PeakMeter() = default;
  // The largest absolute sample value since the last call (0 when nothing arrived); starts again
  // from 0.
  virtual float take() = 0;
  // The backend ended the meter under us (its device went away): it will deliver nothing more.
  virtual bool broken() const = 0;
};

// A device is named by the backend's own id; the empty id is no device (nothing to read or set).
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The current default output device, or "" when there is none (or no sound server).
  virtual std::string defaultDevice() = 0;
  // The device's name as the user knows it; "" when it cannot be read.
  virtual std::string name(const std::string& dev) = 0;
  // False when the device has no mute or it cannot be read.
  virtual bool isMuted(const std::string& dev) = 0;
  // The volume from 0 to 1, as desktop sliders show it; none when it cannot be read.
  virtual std::optional<double> level(const std::string& dev) = 0;
  // Sets the volume (x already within 0..1), keeping the balance between channels. True when set.
  virtual bool setLevel(const std::string& dev, double x) = 0;
  // True when the device has a mute and it was set.
  virtual bool setMuted(const std::string& dev, bool muted) = 0;
  // Whether something is playing on the device now.
  virtual bool isRunning(const std::string& dev) = 0;
  // Whether live levels may be taken at all (permission, a reachable sound server).
  virtual bool soundLevels() = 0;
  // A peak meter on what dev plays, or null when it cannot be started.
  virtual std::unique_ptr<PeakMeter> meter(const std::string& dev) = 0;
};

}  // namespace quillo
