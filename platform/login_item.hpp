#pragma once
// Starting the service when the user logs in.
#include <string>

namespace quillo {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Registers or unregisters; false with a reason when that failed.
  virtual bool set(bool on, std::string& error) = 0;
  virtual bool enabled() const = 0;
};

}  // namespace quillo
