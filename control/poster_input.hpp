#pragma once
// Input built on the platform's EventPoster: every rule of the pointer and the keyboard lives
// here (clamping to the displays, click counting, scroll accumulation, key lookup, modifier order
// and pacing), so it holds the same on every platform. Used on the input queue only, except
// refreshLayout, which may run on the thread that reports a layout change.
#include <list>
#include <memory>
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
  ~PosterInput() override;  // lets go of held keys and buttons; paced work still due is dropped
  PosterInput(const PosterInput&) = delete;
  PosterInput& operator=(const PosterInput&) = delete;

  bool trusted() const override { return poster_.available(); }
  Point position() override;
  void move(double dx, double dy) override;
  void scroll(double dx, double dy) override;
  void button(Button b, bool down) override;
  void releaseButtons() override;
  void click(Button b, Duration hold, Task done) override;

  void key(std::string_view name, const std::vector<std::string>& mods, Task done) override;
  void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad,
             Task done) override;
  void text(std::string_view s, Task done) override;
  void media(std::string_view name) override;
  void mediaSteps(std::string_view name, int count, Duration gap, Task done) override;
  // Rebuilds the character map of the current keyboard layout (at start and on every change).
  void refreshLayout();

  bool heldL() const { return heldL_; }
  bool heldR() const { return heldR_; }

 private:
  // One event of a paced sequence and the pause that follows it.
  struct Step {
    Task post;
    Duration after{};
    std::string character;  // a typed character: may have to wait for a borrowed key
    int holds = 0;          // +1 presses a key or button, -1 lets one go
  };
  using Steps = std::vector<Step>;
  struct Run;
  struct Click {
    Button b = Button::left;
    std::optional<SteadyTime> t;
    Point p;
    int n = 1;
  };
  Point current();
  const std::vector<Rect>& displays();
  std::optional<uint16_t> layoutCode(const std::string& lower);
  std::optional<uint16_t> keyCode(std::string_view name, bool& fn, bool& pad);
  void pressSteps(Steps& out, uint16_t code, const std::vector<std::string>& mods, bool fn,
                  bool pad);
  void start(Steps steps, Task done);
  void advance(Run& r);
  void finish(Run& r);
  void letOthersOn();

  Executor& q_;
  EventPoster& poster_;
  std::optional<Point> pos_;
  std::optional<SteadyTime> posT_;
  bool heldL_ = false, heldR_ = false;
  Click click_;
  double sx_ = 0, sy_ = 0;
  std::vector<Rect> rects_;
  std::optional<SteadyTime> rectsT_;
  std::list<std::unique_ptr<Run>> runs_;
  Run* holding_ = nullptr;  // the sequence that holds a key or button down, if any
  std::mutex layoutLock_;
  std::unordered_map<std::string, uint16_t> layout_;
};

}  // namespace quillo
