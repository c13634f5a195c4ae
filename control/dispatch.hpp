#pragma once
// The table of commands an admitted phone can send.
#include <nlohmann/json.hpp>
#include <string>

#include "control/input.hpp"
#include "control/session_port.hpp"
#include "base/executor.hpp"

namespace quillo {

class AppModel;

// What the commands act on, shared by every session.
struct Controls {
  Executor& q;  // the server queue: dispatch runs here
  Input& input;
  AppModel& model;
};

// Runs one command; unknown names and missing required fields are ignored silently.
void dispatch(SessionPort& session, Controls& controls, const std::string& t,
              const nlohmann::json& msg);

}  // namespace quillo
