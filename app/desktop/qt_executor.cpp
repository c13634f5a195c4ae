#include "app/desktop/qt_executor.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <thread>

namespace quillo {

namespace {

class QtTimer final : public Timer {
 public:
  QtTimer(Duration first, std::optional<Duration> period, Task fn)
      : period_(period), fn_(std::move(fn)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    due_ = std::chrono::steady_clock::now() + first;
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    arm();
  }
  void cancel() override { timer_.stop(); }

 private:
  void arm() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        due_ - std::chrono::steady_clock::now());
    timer_.start(std::max<int>(0, int(left.count())));
  }
  void fire() {
    if (period_) {
      // A fixed schedule: a late handler does not push the next deadlines back.
      const auto now = std::chrono::steady_clock::now();
      do due_ += *period_;
      while (due_ <= now);
      arm();
    }
    // Copy: the handler may destroy this timer.
    Task fn = fn_;
    fn();
  }
  QTimer timer_;
  SteadyTime due_;
  std::optional<Duration> period_;
  Task fn_;
};

}  // namespace

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {}
QtExecutor::~QtExecutor() = default;

void QtExecutor::post(Task fn) {
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

TimerPtr QtExecutor::after(Duration delay, Task fn) {
  return std::make_unique<QtTimer>(delay, std::nullopt, std::move(fn));
}

TimerPtr QtExecutor::every(Duration first, Duration period, Task fn) {
  return std::make_unique<QtTimer>(first, period, std::move(fn));
}

bool QtExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

void QtExecutor::pause(Duration d) { std::this_thread::sleep_for(d); }

}  // namespace quillo
