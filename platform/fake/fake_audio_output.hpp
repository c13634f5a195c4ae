#pragma once
// A sound output the test sets up device by device: it records every volume and mute it is given
// and hands out meters whose peaks the test feeds.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_output.hpp"

namespace quillo {

class FakePeakMeter final : public PeakMeter {
 public:
  struct Shared {
    float peak = 0;
    bool broken = false;
    bool alive = true;
  };
  explicit FakePeakMeter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ~FakePeakMeter() override { s_->alive = false; }
  float take() override { return std::exchange(s_->peak, 0.0f); }
  bool broken() const override { return s_->broken; }

 private:
  std::shared_ptr<Shared> s_;
};

class FakeAudioOutput final : public AudioOutput {
 public:
  struct Device {
    std::string name;
    std::optional<double> level = 0.4;  // none: no readable volume
    bool settable = true;               // the volume can be set
    std::optional<bool> muted = false;  // none: no mute
    bool running = false;
  };

  std::string defaultDevice() override { return current; }
  std::string name(const std::string& dev) override {
    auto* d = find(dev);
    return d ? d->name : "";
  }
  bool isMuted(const std::string& dev) override {
    auto* d = find(dev);
    return d && d->muted.value_or(false);
  }
  std::optional<double> level(const std::string& dev) override {
    auto* d = find(dev);
    return d ? d->level : std::nullopt;
  }
  bool setLevel(const std::string& dev, double x) override {
    auto* d = find(dev);
    calls.push_back("level " + dev + " " + std::to_string(x).substr(0, 6));
    if (!d || !d->settable || !d->level) return false;
    d->level = x;
    return true;
  }
  bool setMuted(const std::string& dev, bool m) override {
    auto* d = find(dev);
    calls.push_back(std::string(m ? "mute " : "unmute ") + dev);
    if (!d || !d->muted) return false;
    d->muted = m;
    return true;
  }
  bool isRunning(const std::string& dev) override {
    auto* d = find(dev);
    return d && d->running;
  }
  bool soundLevels() override { return allowed; }
  std::unique_ptr<PeakMeter> meter(const std::string& dev) override {
    meters.push_back(dev);
    if (failMeters || !find(dev)) return nullptr;
    last = std::make_shared<FakePeakMeter::Shared>();
    return std::make_unique<FakePeakMeter>(last);
  }

  Device* find(const std::string& dev) {
    auto it = devices.find(dev);
    return it == devices.end() ? nullptr : &it->second;
  }
  // The last meter handed out: feed it peaks, see whether it is still alive.
  FakePeakMeter::Shared& live() { return *last; }

  std::map<std::string, Device> devices = {{"spk", {"Speakers"}}};
  std::string current = "spk";
  bool allowed = true;
  bool failMeters = false;
  std::vector<std::string> calls;   // every set, in order
  std::vector<std::string> meters;  // every meter asked for, by device
  std::shared_ptr<FakePeakMeter::Shared> last;
};

}  // namespace quillo
