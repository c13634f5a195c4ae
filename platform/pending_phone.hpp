#pragma once
#include <string>

#include "base/executor.hpp"

namespace quillo {

// A phone waiting to be allowed, with the code it shows.
struct PendingPhone {
  std::string id;    // device id
  std::string name;  // upper case, at most 30 characters
  std::string code;  // four digits, leading zeros kept
  WallTime since;    // first knock
  bool operator==(const PendingPhone&) const = default;
};

}  // namespace quillo
