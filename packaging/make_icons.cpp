// Draws the application icon from the tray icon's idle frame: the frame's pixels in green on a
// black rounded square, as a scalable SVG and as PNGs of the sizes desktops look for.
// Usage: make_icons ROWS_FILE OUT_DIR SIZE...
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};
constexpr Rgba kInk{61, 255, 90, 255};  // the window's green
constexpr Rgba kPaper{0, 0, 0, 255};    // its black background
constexpr Rgba kClear{0, 0, 0, 0};
constexpr int kGrid = 24;  // 18 pixels of art and 3 of margin on each side
constexpr int kMargin = 3;
constexpr double kCorner = 4.5;  // corner radius of the square, in grid units

using Rows = std::vector<std::string>;

bool ink(const Rows& rows, int gx, int gy) {
  const int x = gx - kMargin, y = gy - kMargin;
  return y >= 0 && y < static_cast<int>(rows.size()) && x >= 0 &&
         x < static_cast<int>(rows[y].size()) && rows[y][x] == '#';
}

// Whether the point (in grid units) lies on the rounded square.
bool onSquare(double x, double y) {
  const double cx = x < kCorner ? kCorner : x > kGrid - kCorner ? kGrid - kCorner : x;
  const double cy = y < kCorner ? kCorner : y > kGrid - kCorner ? kGrid - kCorner : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCorner * kCorner;
}

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

// Each output pixel is the average of 4x4 samples, so edges at sizes that are not multiples of the
// grid come out smooth while the art stays crisp at 24, 48, 96...
std::string png(const Rows& rows, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double gx = (x + (sx + 0.5) / 4) * kGrid / size;
          const double gy = (y + (sy + 0.5) / 4) * kGrid / size;
          const Rgba c = !onSquare(gx, gy)                                       ? kClear
                         : ink(rows, static_cast<int>(gx), static_cast<int>(gy)) ? kInk
                                                                                 : kPaper;
          r += c.r * c.a / 255.0, g += c.g * c.a / 255.0, b += c.b * c.a / 255.0, a += c.a;
        }
      const double alpha = a / 16;
      const auto un = [&](double v) { return alpha > 0 ? v / 16 * 255 / alpha : 0; };
      for (double v : {un(r), un(g), un(b), alpha})
        raw.push_back(static_cast<char>(static_cast<uint8_t>(std::min(v + 0.5, 255.0))));
    }
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  z.resize(len);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(size));
  put32(ihdr, static_cast<uint32_t>(size));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

std::string svg(const Rows& rows) {
  std::string s =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"256\" "
      "height=\"256\" shape-rendering=\"crispEdges\">\n"
      "  <rect width=\"24\" height=\"24\" rx=\"4.5\" fill=\"#000000\"/>\n"
      "  <path fill=\"#3dff5a\" d=\"";
  for (int y = 0; y < static_cast<int>(rows.size()); ++y)
    for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
      if (rows[y][x] == '#')
        s += "M" + std::to_string(x + kMargin) + " " + std::to_string(y + kMargin) + "h1v1h-1z";
  s += "\"/>\n</svg>\n";
  return s;
}

bool write(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_icons ROWS_FILE OUT_DIR SIZE...\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  Rows rows;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(line);
  if (rows.size() != 18) {
    std::cerr << "make_icons: " << argv[1] << ": expected 18 rows, found " << rows.size() << "\n";
    return 1;
  }
  const std::string dir = argv[2];
  bool ok = write(dir + "/quillo.svg", svg(rows));
  for (int i = 3; i < argc; ++i) {
    const int size = std::stoi(argv[i]);
    ok = write(dir + "/quillo-" + std::to_string(size) + ".png", png(rows, size)) && ok;
  }
  if (!ok) std::cerr << "make_icons: cannot write into " << dir << "\n";
  return ok ? 0 : 1;
}
