#pragma once
// The connection to the sound server that PulseOutput and its meters share: a threaded main loop
// on its own thread, one context (replaced when the server goes away and comes back), and the
// default sink's state as the server's change events last told it.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quillo {

struct PulseSink {
  std::string name;         // the device id
  std::string description;  // what the user knows it by
  std::string monitor;      // the source that carries what the sink plays
  pa_cvolume volume{};
  bool mute = false;
  pa_sink_state_t state = PA_SINK_INVALID_STATE;
};

class PulseLoop {
 public:
  PulseLoop();
  ~PulseLoop();  // disconnects and stops the loop thread
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // Waits up to `limit` until the first connection attempt has an answer (ready with the default
  // sink read, or failed), so that the first reads are real.
  void settle(std::chrono::milliseconds limit);

  // The cached state; any thread.
  bool connected();
  std::optional<PulseSink> sink();
  // Records a volume or mute the server has acknowledged, ahead of its change event.
  void noteVolume(const std::string& sink, const pa_cvolume& v);
  void noteMute(const std::string& sink, bool mute);

  // Runs fn(context) under the loop lock while the context is ready and waits, at most `limit`,
  // for the operation it returns to report success. False on any failure or time-out.
  bool call(const std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>& fn,
            std::chrono::milliseconds limit);

  // Under lock(): the ready context, or null.
  pa_context* readyContext();
  void lock() { pa_threaded_mainloop_lock(ml_); }
  void unlock() { pa_threaded_mainloop_unlock(ml_); }
  // Blocks the caller (holding lock()) until the loop signals or `deadline` passes.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  void signal() { pa_threaded_mainloop_signal(ml_, 0); }

 private:
  void connect();
  void retryLater();
  void refresh();
  void settled();
  void setDisconnected();
  static void onState(pa_context* c, void* self);
  static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);
  static void onServer(pa_context* c, const pa_server_info* i, void* self);
  static void onSink(pa_context* c, const pa_sink_info* i, int eol, void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;       // loop lock
  pa_time_event* retry_ = nullptr;  // loop lock
  bool wasConnected_ = false;       // loop lock: for the log lines on changes only

  std::mutex m_;  // guards what follows
  std::condition_variable cv_;
  bool connected_ = false;
  bool settled_ = false;
  std::optional<PulseSink> sink_;
};

}  // namespace quillo
