#pragma once
// Display backlights whose level can be read and set directly. Levels are fractions 0..1.
#include <cstdint>
#include <optional>
#include <vector>

namespace quillo {

class Backlight {
 public:
  virtual ~Backlight() = default;
  // The displays with a backlight, in the system's order.
  virtual std::vector<uint32_t> displays() = 0;
  // Whether the level of display id can be set.
  virtual bool canChange(uint32_t id) = 0;
  // Whether display id is the built-in panel.
  virtual bool builtIn(uint32_t id) = 0;
  // The current level, or nothing when it cannot be read.
  virtual std::optional<double> get(uint32_t id) = 0;
  // Sets the level; a failure leaves the level as it was.
  virtual void set(uint32_t id, double level) = 0;
};

}  // namespace quillo
