#include "app/desktop/crawler.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cmath>

namespace quillo::crawler {

const Rows idle = {
    "..................", "......#....#......", ".......#..#.......", ".#.....####.....#.",
    "..##..######..##..", "....###.##.###....", ".....########.....", "..##############..",
    ".#..##########..#.", "#..###.####.###..#", "..#.##########.#..", ".#...##.##.##...#.",
    ".#..##########..#.", "...#..######..#...", "..#....####....#..", "..#.....##.....#..",
    ".#..............#.", "..................",
};

// The idle crawler with its eyes closed (row 6).
const Rows blink = {
    "..................", "......#....#......", ".......#..#.......", ".#.....####.....#.",
    "..##..######..##..", "....##########....", ".....########.....", "..##############..",
    ".#..##########..#.", "#..###.####.###..#", "..#.##########.#..", ".#...##.##.##...#.",
    ".#..##########..#.", "...#..######..#...", "..#....####....#..", "..#.....##.....#..",
    ".#..............#.", "..................",
};

// Gripping a bar at the bottom edge; alternating the two looks like motion.
const std::array<Rows, 2> latched = {{
    {
        "......#....#......",
        "...#...####...#...",
        "..#.#.##.###.#.#..",
        ".#...####.###...#.",
        ".#...########...#.",
        ".#...##.##.##...#.",
        "...##.######.##...",
        "..#....####....#..",
        ".#......##......#.",
        ".#.############.#.",
        ".#.#....##....#.#.",
        "..##...#..#...##..",
        "...#..#.#..#..#...",
        "...#.#...#..#.#...",
        "...#..........#...",
        "...############...",
        ".......####.......",
        "......######......",
    },
    {
        "..................",
        "......######......",
        "...##.##.###.##...",
        "..#..####.###..#..",
        ".#...########...#.",
        ".#...##.##.##...#.",
        ".#..#.######.#..#.",
        "..##...####...##..",
        ".#......##......#.",
        ".#.############.#.",
        "..##....##....##..",
        "..##...#..#...##..",
        "...#..#..#.#..#...",
        "...#.#..#...#.#...",
        "...##....#...##...",
        "...############...",
        ".......####.......",
        "......######......",
    },
}};

namespace {
constexpr double kTicksPerSecond = 3.3;
constexpr double kRestAfter = 1.2;  // seconds without motion before the grip rests on frame 0
}  // namespace

std::string_view pick(double wallSeconds, bool linked, bool pending,
                      std::optional<double> sinceMotion) {
  const auto tick = static_cast<long long>(std::floor(wallSeconds * kTicksPerSecond));
  if (linked) {
    const bool moving = sinceMotion && *sinceMotion < kRestAfter;
    return moving && tick % 2 == 1 ? "latched1" : "latched0";
  }
  if (pending) return tick % 4 == 0 ? "blink" : "idle";
  return "idle";
}

const Rows& rows(std::string_view frame) {
  if (frame == "blink") return blink;
  if (frame == "latched0") return latched[0];
  if (frame == "latched1") return latched[1];
  return idle;
}

QImage image(const Rows& rows, const QColor& color, int scale) {
  QImage img(18 * scale, 18 * scale, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  const QRgb px = color.rgba();
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 18; ++x)
      if (rows[y][x] == '#')
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) img.setPixel(x * scale + dx, y * scale + dy, px);
  return img;
}

QIcon icon(std::string_view frame, const QColor& color) {
  QIcon icon;
  for (int scale : {1, 2, 3}) icon.addPixmap(QPixmap::fromImage(image(rows(frame), color, scale)));
  return icon;
}

}  // namespace quillo::crawler
