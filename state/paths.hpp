#pragma once
// Where the service keeps its files on this system (XDG base directories).
#include <filesystem>
#include <string>

namespace quillo::paths {

// The user's home folder as the system reports it (passwd entry, then $HOME).
std::filesystem::path home();
// $XDG_CONFIG_HOME/quillo (default ~/.config/quillo): state.json, defaults.json.
std::filesystem::path configDir();
// $XDG_STATE_HOME/quillo (default ~/.local/state/quillo): quillo.log.
std::filesystem::path stateDir();
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path xdgConfigHome();
// "~/x" -> home/x; anything else unchanged.
std::filesystem::path expandTilde(const std::string& path);
// The developer folder "devDir" from defaults.json, or empty.
std::filesystem::path devDir();

}  // namespace quillo::paths

namespace quillo::paths {
// The application's resource folder, found from the executable: <exe dir>/resources (build tree)
// or <exe dir>/../share/quillo/resources (installed). Empty when neither exists.
std::filesystem::path resourceDir();
// The running program's own file (what a login entry or a service unit should start); "quillo"
// when the system cannot tell.
std::filesystem::path executable();
}  // namespace quillo::paths
