#include "platform/linux/pulse_output.hpp"

#include <algorithm>
#include <cmath>

#include "platform/linux/output_meter.hpp"
#include "platform/linux/pulse_loop.hpp"

namespace quillo {

namespace {
constexpr std::chrono::milliseconds kFirstAnswer{1000};
constexpr std::chrono::milliseconds kAck{1000};  // a server that takes longer is treated as failed

// The same sink, when dev names it.
std::optional<PulseSink> sinkFor(PulseLoop& loop, const std::string& dev) {
  if (dev.empty()) return std::nullopt;
  auto s = loop.sink();
  if (!s || s->name != dev) return std::nullopt;
  return s;
}

// The channel volumes scaled so that their average is x (relative to the normal volume): the
// balance between channels stays as the user left it.
pa_cvolume scaledTo(pa_cvolume cv, double x) {
  const double target = x * PA_VOLUME_NORM;
  const double avg = pa_cvolume_avg(&cv);
  for (unsigned i = 0; i < cv.channels; ++i) {
    const double v = avg > 0 ? cv.values[i] * (target / avg) : target;
    cv.values[i] = static_cast<pa_volume_t>(std::clamp(std::round(v), 0.0, double(PA_VOLUME_MAX)));
  }
  return cv;
}
}  // namespace

PulseOutput::PulseOutput() : loop_(std::make_shared<PulseLoop>()) { loop_->settle(kFirstAnswer); }

PulseOutput::~PulseOutput() = default;

std::string PulseOutput::defaultDevice() {
  auto s = loop_->sink();
  return s ? s->name : "";
}

std::string PulseOutput::name(const std::string& dev) {
  auto s = sinkFor(*loop_, dev);
  return s ? s->description : "";
}

bool PulseOutput::isMuted(const std::string& dev) {
  auto s = sinkFor(*loop_, dev);
  return s && s->mute;
}

std::optional<double> PulseOutput::level(const std::string& dev) {
  auto s = sinkFor(*loop_, dev);
  if (!s || !pa_cvolume_valid(&s->volume)) return std::nullopt;
  // Boosted above the normal volume reads as full.
  return std::min(1.0, double(pa_cvolume_avg(&s->volume)) / PA_VOLUME_NORM);
}

bool PulseOutput::setLevel(const std::string& dev, double x) {
  auto s = sinkFor(*loop_, dev);
  if (!s || !pa_cvolume_valid(&s->volume)) return false;
  const pa_cvolume cv = scaledTo(s->volume, std::clamp(x, 0.0, 1.0));
  const bool ok = loop_->call(
      [&](pa_context* c, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_sink_volume_by_name(c, dev.c_str(), &cv, cb, u);
      },
      kAck);
  if (ok) loop_->noteVolume(dev, cv);
  return ok;
}

bool PulseOutput::setMuted(const std::string& dev, bool muted) {
  if (!sinkFor(*loop_, dev)) return false;
  const bool ok = loop_->call(
      [&](pa_context* c, pa_context_success_cb_t cb, void* u) {
        return pa_context_set_sink_mute_by_name(c, dev.c_str(), muted, cb, u);
      },
      kAck);
  if (ok) loop_->noteMute(dev, muted);
  return ok;
}

bool PulseOutput::isRunning(const std::string& dev) {
  auto s = sinkFor(*loop_, dev);
  return s && s->state == PA_SINK_RUNNING;
}

bool PulseOutput::soundLevels() { return loop_->connected(); }

std::unique_ptr<PeakMeter> PulseOutput::meter(const std::string& dev) {
  auto s = sinkFor(*loop_, dev);
  if (!s || s->monitor.empty()) return nullptr;
  return OutputMeter::start(loop_, s->monitor);
}

}  // namespace quillo
