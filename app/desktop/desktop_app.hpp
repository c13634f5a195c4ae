#pragma once
// The desktop face of the service: start-up in its order, the 2-second model refresh, the tray
// icon with its menu, the main window, and the operations behind the window's buttons.
#include <QColor>
#include <memory>
#include <optional>
#include <string>

#include "app/app_model.hpp"
#include "app/desktop/desktop_ops.hpp"

class QMenu;

namespace quillo {

// Fills the tray menu for the model as it is now (it is rebuilt on every opening).
void fillTrayMenu(QMenu& menu, const AppState& s, DesktopOps& ops);

// Whether the window opens at start: not when the login item started the app just after boot.
bool showsWindowAtStart(double uptimeSeconds, bool startAtLogin);

// Runs the app on this display until the user quits or a stop signal comes; the exit status.
int runDesktop(int& argc, char** argv);

// Whether a display is there to show the app on.
bool haveDisplay();

}  // namespace quillo
