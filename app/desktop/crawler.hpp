#pragma once
// The tray icon: a pixel-art crawler in 18x18 frames, and which frame shows when.
#include <array>
#include <optional>
#include <string_view>

class QColor;
class QIcon;
class QImage;

namespace quillo::crawler {

using Rows = std::array<std::string_view, 18>;  // "#" filled, "." empty, top row first

extern const Rows idle;
extern const Rows blink;
extern const std::array<Rows, 2> latched;

// The frame for this moment: "idle", "blink", "latched0" or "latched1".
//   wallSeconds: seconds since 1970 (the animation's ticks run at 3.3 per second);
//   sinceMotion: seconds since a phone last moved the pointer or scrolled, none when it never did.
std::string_view pick(double wallSeconds, bool linked, bool pending,
                      std::optional<double> sinceMotion);

const Rows& rows(std::string_view frame);
// The frame's pixels in colour on transparent, 18x18 at scale 1 (larger scales stay crisp).
QImage image(const Rows& rows, const QColor& color, int scale = 1);
// The frame for the tray at 1x, 2x and 3x, accessible as "Quillo".
QIcon icon(std::string_view frame, const QColor& color);

}  // namespace quillo::crawler
