// The platform's poster, chosen once at start: a Wayland session goes through its compositor
// (XTest there reaches only the programs running on XWayland), anything else through X11.
#include <string>

#include "platform/linux/mutter_remote_desktop.hpp"
#include "platform/linux/session_type.hpp"
#include "platform/linux/wayland_event_poster.hpp"
#include "platform/linux/x11_event_poster.hpp"
#include "state/log.hpp"

namespace quillo {
std::unique_ptr<EventPoster> createEventPoster(Executor& q) {
  if (!waylandSession()) {
    auto x11 = std::make_unique<X11EventPoster>(q, "");
    if (x11->available()) log("input: X11 display " + x11->displayName());
    return x11;
  }
  std::string why;
  auto session = MutterRemoteDesktop::start(why);
  if (!session) {
    log("input: Wayland session without a remote-desktop service (" + why +
        "): pointer and keys are off");
    return std::make_unique<WaylandEventPoster>(nullptr, nullptr);
  }
  log("input: GNOME remote desktop");
  return std::make_unique<WaylandEventPoster>(std::move(session), gnomeSessionKeymap());
}

}  // namespace quillo
