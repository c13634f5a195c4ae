#pragma once
// PosterInput on a recording poster and a manual clock. The poster fails the test when anything
// is left held down at the end.
#include <gtest/gtest.h>

#include "base/fake/manual_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_event_poster.hpp"

namespace quillo::test {

using Events = std::vector<std::string>;

struct InputRig {
  InputRig() {
    poster.onLeftHeld = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  ManualExecutor q;
  FakeEventPoster poster{&q};
  PosterInput input{q, poster};
};

}  // namespace quillo::test
