#pragma once
// The screenshot folder as the service needs it: the list the phones browse and whether the
// folder can be read.
#include <functional>
#include <string>
#include <vector>

namespace quillo {

class ShotsSource {
 public:
  using ListDone = std::function<void(std::vector<std::string> items, int hidden)>;
  virtual ~ShotsSource() = default;
  // Screenshot names, newest first, without the hidden ones, and how many are hidden. done runs on
  // the source's own queue; callers hop back to theirs.
  virtual void list(ListDone done) = 0;
  // "OK", "BLOCKED" or "MISSING".
  virtual std::string access() = 0;
  // Set by the server; called on the source's queue when the list changes.
  ListDone onListChange;
};

}  // namespace quillo
