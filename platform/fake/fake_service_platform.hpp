#pragma once
// Test doubles for what the phone service asks of the system: each records its calls or hands
// back what the test set, and the test fires callbacks (path changes, wake-ups) by hand.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fake/fake_audio_output.hpp"
#include "platform/service_platform.hpp"

namespace quillo {

class FakeComputerName final : public ComputerName {
 public:
  std::string name() override { return value; }
  std::string value = "Test Computer";
};

class FakePathMonitor final : public PathMonitor {
 public:
  void start(std::function<void(const NetworkPath&)> fn) override { onPath = std::move(fn); }
  std::function<void(const NetworkPath&)> onPath;
};

class FakeWakeObserver final : public WakeObserver {
 public:
  void start(std::function<void()> fn) override { onWake = std::move(fn); }
  std::function<void()> onWake;
};

class FakeAttention final : public Attention {
 public:
  void raise(const PendingPhone& p) override { calls.push_back("raise " + p.code); }
  void sound(std::string_view name) override { calls.push_back("sound " + std::string(name)); }
  void request() override { calls.push_back("request"); }
  std::vector<std::string> calls;
};

class FakeBrightnessState final : public BrightnessState {
 public:
  nlohmann::json state() override { return value; }
  nlohmann::json value = {{"t", "bri"}, {"v", 70}, {"keys", false}};
};

// Answers list() at once, or holds the answers until the test calls answer() (another queue).
class FakeShots final : public ShotsSource {
 public:
  void list(ListDone done) override {
    if (hold)
      waiting.push_back(std::move(done));
    else
      done(items, hidden);
  }
  std::string access() override { return folder; }
  void answer() {
    auto w = std::move(waiting);
    waiting.clear();
    for (auto& d : w) d(items, hidden);
  }
  std::vector<std::string> items = {"b.png", "a.png"};
  int hidden = 1;
  std::string folder = "OK";
  bool hold = false;
  std::vector<ListDone> waiting;
};

// Every fake above, wired as the service's platform.
struct FakeServicePlatform {
  FakeComputerName name;
  FakePathMonitor path;
  FakeWakeObserver wake;
  FakeAttention attention;
  FakeAudioOutput audio;
  FakeBrightnessState brightness;
  FakeShots shots;
  // realAudio: a real sound output in place of the fake one (benchmarks).
  ServicePlatform bundle(AudioOutput* realAudio = nullptr) {
    return {name, path, wake, attention, realAudio ? *realAudio : audio, brightness, shots};
  }
};

}  // namespace quillo
