#pragma once
// The default sink of the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) as the volume slider's output. Reads answer from a state the server's change events
// keep fresh, so they never wait on the server; writes wait for its acknowledgement, briefly.
// Without a reachable server there is no device: no level, no mute, and the core posts keys.
#include <memory>

#include "platform/audio_output.hpp"

namespace quillo {

class PulseLoop;

class PulseOutput final : public AudioOutput {
 public:
  // Connects (and keeps reconnecting) to the user's sound server; waits a moment for the first
  // answer so that the first reads are real.
  PulseOutput();
  ~PulseOutput() override;

  std::string defaultDevice() override;
  std::string name(const std::string& dev) override;
  bool isMuted(const std::string& dev) override;
  std::optional<double> level(const std::string& dev) override;
  bool setLevel(const std::string& dev, double x) override;
  bool setMuted(const std::string& dev, bool muted) override;
  bool isRunning(const std::string& dev) override;
  bool soundLevels() override;
  std::unique_ptr<PeakMeter> meter(const std::string& dev) override;

 private:
  std::shared_ptr<PulseLoop> loop_;  // shared with the meters it hands out
};

}  // namespace quillo
