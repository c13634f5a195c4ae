#pragma once
#include "platform/login_item.hpp"

namespace quillo {

// A login item that accepts every change and is never enabled: for tests and tools that need an
// AppModel but not start-at-login.
struct NoLoginItem final : LoginItem {
  bool set(bool, std::string&) override { return true; }
  bool enabled() const override { return false; }
};

}  // namespace quillo
