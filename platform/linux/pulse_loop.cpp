#include "platform/linux/pulse_loop.hpp"

#include <sys/time.h>

#include "state/log.hpp"

namespace quillo {

namespace {
constexpr pa_usec_t kRetry = 1'000'000;  // between attempts to reach a sound server

timeval after(pa_usec_t usec) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, usec);
  return tv;
}

PulseLoop& of(void* self) { return *static_cast<PulseLoop*>(self); }
}  // namespace

PulseLoop::PulseLoop() {
  ml_ = pa_threaded_mainloop_new();
  pa_threaded_mainloop_set_name(ml_, "ql.sound");
  lock();
  pa_threaded_mainloop_start(ml_);
  connect();
  unlock();
}

PulseLoop::~PulseLoop() {
  lock();
  if (retry_) pa_threaded_mainloop_get_api(ml_)->time_free(retry_);
  retry_ = nullptr;
  if (ctx_) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  unlock();
  pa_threaded_mainloop_stop(ml_);
  pa_threaded_mainloop_free(ml_);
}

void PulseLoop::connect() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quillo");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quillo");
  ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Quillo", props);
  pa_proplist_free(props);
  if (!ctx_) {
    retryLater();
    return;
  }
  pa_context_set_state_callback(ctx_, &PulseLoop::onState, this);
  // No autospawn: a desktop without a sound server stays without one.
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    setDisconnected();
    retryLater();
  }
}

void PulseLoop::retryLater() {
  if (retry_) return;
  const timeval tv = after(kRetry);
  retry_ = pa_threaded_mainloop_get_api(ml_)->time_new(pa_threaded_mainloop_get_api(ml_), &tv,
                                                       &PulseLoop::onRetry, this);
}

void PulseLoop::onRetry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
  PulseLoop& l = of(self);
  api->time_free(e);
  l.retry_ = nullptr;
  // A failed context cannot connect again: it is replaced, here rather than in its own callback.
  if (l.ctx_) {
    pa_context_set_state_callback(l.ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(l.ctx_, nullptr, nullptr);
    pa_context_disconnect(l.ctx_);
    pa_context_unref(l.ctx_);
    l.ctx_ = nullptr;
  }
  l.connect();
}

void PulseLoop::onState(pa_context* c, void* self) {
  PulseLoop& l = of(self);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      pa_context_set_subscribe_callback(c, &PulseLoop::onEvent, self);
      pa_operation* op =
          pa_context_subscribe(c,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                   PA_SUBSCRIPTION_MASK_SERVER),
                               nullptr, nullptr);
      if (op) pa_operation_unref(op);
      {
        std::lock_guard lk(l.m_);
        l.connected_ = true;
      }
      if (!l.wasConnected_) log("sound server: connected");
      l.wasConnected_ = true;
      l.refresh();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (l.wasConnected_) log("sound server: lost");
      l.wasConnected_ = false;
      l.setDisconnected();
      l.retryLater();
      break;
    default:
      break;
  }
  l.signal();  // a caller waiting on an operation gives up when the context goes
}

void PulseLoop::setDisconnected() {
  {
    std::lock_guard lk(m_);
    connected_ = false;
    sink_.reset();
  }
  settled();
}

void PulseLoop::settled() {
  {
    std::lock_guard lk(m_);
    settled_ = true;
  }
  cv_.notify_all();
}

void PulseLoop::settle(std::chrono::milliseconds limit) {
  std::unique_lock lk(m_);
  cv_.wait_for(lk, limit, [this] { return settled_; });
}

void PulseLoop::onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* self) {
  const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
    of(self).refresh();
}

// The default sink may have changed with any event: ask for the server's, then for that sink.
// Answers come in order, so the last refresh asked for is the last one written.
void PulseLoop::refresh() {
  if (pa_operation* op = pa_context_get_server_info(ctx_, &PulseLoop::onServer, this))
    pa_operation_unref(op);
}

void PulseLoop::onServer(pa_context* c, const pa_server_info* i, void* self) {
  PulseLoop& l = of(self);
  const char* name = i ? i->default_sink_name : nullptr;
  if (!name || !*name) {
    {
      std::lock_guard lk(l.m_);
      l.sink_.reset();
    }
    l.settled();
    return;
  }
  if (pa_operation* op = pa_context_get_sink_info_by_name(c, name, &PulseLoop::onSink, self))
    pa_operation_unref(op);
}

void PulseLoop::onSink(pa_context*, const pa_sink_info* i, int eol, void* self) {
  PulseLoop& l = of(self);
  if (eol < 0) {  // the default sink is gone already
    std::lock_guard lk(l.m_);
    l.sink_.reset();
  }
  if (i) {
    PulseSink s;
    s.name = i->name ? i->name : "";
    s.description = i->description ? i->description : "";
    s.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    s.volume = i->volume;
    s.mute = i->mute != 0;
    s.state = i->state;
    std::lock_guard lk(l.m_);
    l.sink_ = std::move(s);
  }
  if (eol) l.settled();
}

bool PulseLoop::connected() {
  std::lock_guard lk(m_);
  return connected_;
}

std::optional<PulseSink> PulseLoop::sink() {
  std::lock_guard lk(m_);
  return sink_;
}

void PulseLoop::noteVolume(const std::string& sink, const pa_cvolume& v) {
  std::lock_guard lk(m_);
  if (sink_ && sink_->name == sink) sink_->volume = v;
}

void PulseLoop::noteMute(const std::string& sink, bool mute) {
  std::lock_guard lk(m_);
  if (sink_ && sink_->name == sink) sink_->mute = mute;
}

pa_context* PulseLoop::readyContext() {
  return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY ? ctx_ : nullptr;
}

namespace {
struct Deadline {
  PulseLoop* loop;
  bool passed = false;
};
}  // namespace

bool PulseLoop::waitUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= decltype(left)::zero()) return false;
  Deadline d{this};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
  const timeval tv = after(std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  pa_time_event* e = api->time_new(
      api, &tv,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* u) {
        auto* d = static_cast<Deadline*>(u);
        d->passed = true;
        d->loop->signal();
      },
      &d);
  pa_threaded_mainloop_wait(ml_);
  api->time_free(e);
  return !d.passed;
}

namespace {
struct Reply {
  PulseLoop* loop;
  bool done = false;
  bool ok = false;
};
}  // namespace

bool PulseLoop::call(
    const std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>& fn,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Reply r{this};
  lock();
  pa_context* c = readyContext();
  pa_operation* op = c ? fn(
                             c,
                             [](pa_context*, int success, void* u) {
                               auto* r = static_cast<Reply*>(u);
                               r->done = true;
                               r->ok = success != 0;
                               r->loop->signal();
                             },
                             &r)
                       : nullptr;
  if (op) {
    while (!r.done && readyContext() && waitUntil(deadline)) {
    }
    // Nothing may call back into r once we return.
    if (!r.done) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  unlock();
  return r.ok;
}

}  // namespace quillo
