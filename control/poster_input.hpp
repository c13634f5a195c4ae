#pragma once
// Input built on the platform's EventPoster: every rule of the pointer and the keyboard lives
// here (clamping to the displays, click counting, scroll accumulation, key lookup, modifier order
// and pacing), so it holds the same on every platform. Used on the server queue only, except
// refreshLayout, which may run on the thread that reports a layout change.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/executor.hpp"
#include "control/input.hpp"

namespace quillo {

class PosterInput final : public Input {
 public:
  PosterInput(Executor& q, EventPoster& poster);
  ~PosterInput() override;  // lets go of held buttons
  PosterInput(const PosterInput&) = delete;
  PosterInput& operator=(const PosterInput&) = delete;

  void move(double dx, double dy) override;
  void button(Button b, bool down) override;
  void scroll(double dx, double dy) override;
  bool heldL() const override { return heldL_; }
  bool heldR() const override { return heldR_; }
  bool trusted() const override { return poster_.available(); }
  Point position() override;

  void key(std::string_view name, const std::vector<std::string>& mods) override;
  void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad) override;
  void text(std::string_view s) override;
  void media(std::string_view name) override;
  // Rebuilds the character map of the current keyboard layout (at start and on every change).
  void refreshLayout();

 private:
  struct Click {
    Button b = Button::left;
    std::optional<SteadyTime> t;
    Point p;
    int n = 1;
  };
  Point current();
  const std::vector<Rect>& displays();
  std::optional<uint16_t> layoutCode(const std::string& lower);
  void pace(Duration step);

  Executor& q_;
  EventPoster& poster_;
  std::optional<Point> pos_;
  std::optional<SteadyTime> posT_;
  bool heldL_ = false, heldR_ = false;
  Click click_;
  double sx_ = 0, sy_ = 0;
  std::vector<Rect> rects_;
  std::optional<SteadyTime> rectsT_;
  std::optional<SteadyTime> paceDue_;
  std::mutex layoutLock_;
  std::unordered_map<std::string, uint16_t> layout_;
};

}  // namespace quillo
