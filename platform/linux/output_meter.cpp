#include "platform/linux/output_meter.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/linux/pulse_loop.hpp"

namespace quillo {

namespace {
constexpr uint32_t kRate = 50;  // peak values a second: a few for every meter tick
constexpr std::chrono::milliseconds kStartLimit{1000};
}  // namespace

std::unique_ptr<OutputMeter> OutputMeter::start(std::shared_ptr<PulseLoop> loop,
                                                const std::string& source) {
  std::unique_ptr<OutputMeter> m(new OutputMeter(loop));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  loop->lock();
  pa_context* c = loop->readyContext();
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  m->stream_ = c ? pa_stream_new(c, "Quillo level", &spec, nullptr) : nullptr;
  bool ready = false;
  if (m->stream_) {
    pa_stream_set_state_callback(m->stream_, &OutputMeter::onState, m.get());
    pa_stream_set_read_callback(m->stream_, &OutputMeter::onRead, m.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for everything else
    attr.fragsize = sizeof(float);          // each peak value as soon as it is there
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(m->stream_, source.c_str(), &attr, flags) == 0) {
      for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(m->stream_);
        if (st == PA_STREAM_READY) {
          ready = true;
          break;
        }
        if (!PA_STREAM_IS_GOOD(st) || !loop->waitUntil(deadline)) break;
      }
    }
  }
  loop->unlock();
  if (!ready) return nullptr;  // the destructor ends whatever was made
  return m;
}

OutputMeter::~OutputMeter() {
  if (!stream_) return;
  loop_->lock();
  // No callback may reach this meter once the lock is let go.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  loop_->unlock();
}

float OutputMeter::take() {
  std::lock_guard lk(lock_);
  return std::exchange(peak_, 0.0f);
}

void OutputMeter::onState(pa_stream* s, void* self) {
  auto* m = static_cast<OutputMeter*>(self);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) m->broken_ = true;
  m->loop_->signal();
}

void OutputMeter::onRead(pa_stream* s, size_t, void* self) {
  auto* m = static_cast<OutputMeter*>(self);
  float most = 0;
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
    // A hole (no data) only advances the stream.
    if (data) {
      const auto* bytes = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i + sizeof(float) <= n; i += sizeof(float)) {
        float v;
        std::memcpy(&v, bytes + i, sizeof v);
        v = std::fabs(v);
        if (v > most) most = v;  // NaN never wins
      }
    }
    pa_stream_drop(s);
  }
  std::lock_guard lk(m->lock_);
  if (most > m->peak_) m->peak_ = most;
}

}  // namespace quillo
