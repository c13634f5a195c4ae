#pragma once
// The screenshot commands of an admitted phone: "shot", "list", "get", "hide", "hideall",
// "unhide", "del" and "reveal".
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/executor.hpp"
#include "control/report.hpp"
#include "control/session_port.hpp"
#include "platform/shots_source.hpp"

namespace quillo {

struct ShotCommands {
  Executor& q;  // the server queue: replies are sent from there
  ShotsSource& shots;
  Report& report;
};

// Runs t when it is a screenshot command and says whether it was. Answers arrive later on other
// queues; each hops back to q and is sent only if the session still exists then.
bool shotCommand(const std::shared_ptr<SessionPort>& session, ShotCommands& c, const std::string& t,
                 const nlohmann::json& msg);

}  // namespace quillo
