#pragma once
// The control commands of a running service, as a user types them:
//   quillo allow CODE|DEVICE-ID, block CODE|DEVICE-ID, forget DEVICE-ID, phones, new-key, pair
#include <string>
#include <vector>

namespace quillo {

// True when name is one of the commands above.
bool isCliCommand(const std::string& name);
// Runs one command against the service's control socket; prints the result (or the error on
// stderr) and returns the exit status: 0 done, 1 failed, 2 wrong usage. self: how the user runs
// this program, for the hints printed.
int runCli(const std::vector<std::string>& args, const std::string& self = "quillo");

}  // namespace quillo
