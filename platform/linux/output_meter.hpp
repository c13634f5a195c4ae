#pragma once
// The peak of what a sink plays: a record stream on its monitor source, one float channel, with
// the server's own peak detection (each value is the peak of a few milliseconds). The stream stays
// on that source (a new default output gets a new meter) and keeps no sink awake.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_output.hpp"

struct pa_stream;

namespace quillo {

class PulseLoop;

class OutputMeter final : public PeakMeter {
 public:
  // Null when the stream cannot be made or the server refuses it.
  static std::unique_ptr<OutputMeter> start(std::shared_ptr<PulseLoop> loop,
                                            const std::string& source);
  ~OutputMeter() override;  // the stream ends with the meter
  OutputMeter(const OutputMeter&) = delete;
  OutputMeter& operator=(const OutputMeter&) = delete;

  float take() override;
  bool broken() const override { return broken_; }

 private:
  explicit OutputMeter(std::shared_ptr<PulseLoop> loop) : loop_(std::move(loop)) {}
  static void onRead(pa_stream* s, size_t nbytes, void* self);
  static void onState(pa_stream* s, void* self);

  std::shared_ptr<PulseLoop> loop_;
  pa_stream* stream_ = nullptr;  // loop lock
  std::mutex lock_;              // guards peak_ between the loop thread and take()
  float peak_ = 0;
  std::atomic<bool> broken_{false};
};

}  // namespace quillo
