#pragma once
// The once-a-second status poll: volume and brightness pushed to the phones when they change,
// silent phones ended, stale requests dropped. Lives on the server queue.
#include <string>

#include "base/executor.hpp"
#include "platform/status_sources.hpp"
#include "service/admission.hpp"
#include "service/service_report.hpp"
#include "service/sessions.hpp"

namespace quillo {

class StatusPoll {
 public:
  struct Deps {
    Executor& q;
    Sessions& sessions;
    Admission& admission;
    ServiceReport& report;
    AudioState& audio;
    BrightnessState& brightness;
  };
  explicit StatusPoll(Deps deps) : d_(deps) {}

  void tick();

 private:
  Deps d_;
  std::string lastVolKey_;
  std::string lastBriKey_;
};

}  // namespace quillo
