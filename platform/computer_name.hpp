#pragma once
// The computer's name as the user gave it, shown to phones.
#include <string>

namespace quillo {

class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // Empty when the system has no name to give.
  virtual std::string name() = 0;
};

}  // namespace quillo
