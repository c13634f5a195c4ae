#pragma once
// The table of commands an admitted phone can send.
#include <nlohmann/json.hpp>
#include <string>

#include "base/executor.hpp"
#include "control/audio.hpp"
#include "control/input.hpp"
#include "control/report.hpp"
#include "control/session_port.hpp"

namespace quillo {

// What the commands act on, shared by every session.
struct Controls {
  Executor& q;       // the server queue: dispatch runs here
  Executor& inputQ;  // the input queue: Input and each session's InputLane run there
  Input& input;
  Report& report;          // what the user is shown
  Audio* audio = nullptr;  // none: "vol" is ignored
};

// Runs one command; unknown names and missing required fields are ignored silently.
void dispatch(SessionPort& session, Controls& controls, const std::string& t,
              const nlohmann::json& msg);

}  // namespace quillo
