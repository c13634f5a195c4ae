#pragma once
// The volume state until the audio backend exists: it reports what is known, and nothing invented.
#include "platform/status_sources.hpp"

namespace quillo {

class UnknownAudioState final : public AudioState {
 public:
  nlohmann::json state() override {
    return {{"t", "vol"}, {"muted", false}, {"dev", ""}, {"v", nullptr}};
  }
};

}  // namespace quillo
