#pragma once
// Draws the user's eye to a phone that asks to be allowed. Called on the main queue, in the order
// raise, sound, request.
#include <string_view>

#include "platform/pending_phone.hpp"

namespace quillo {

class Attention {
 public:
  virtual ~Attention() = default;
  // Brings the place where the user decides about phone forward (the window, or the terminal).
  virtual void raise(const PendingPhone& phone) = 0;
  virtual void sound(std::string_view name) = 0;
  virtual void request() = 0;
};

}  // namespace quillo
