#pragma once
#include <iosfwd>
#include <string>

#include "platform/attention.hpp"

namespace quillo {

// Headless mode's way to ask the user: the request as a line in the terminal with the command
// that allows the phone, and the terminal bell as the sound.
class TerminalAttention final : public Attention {
 public:
  // command: how the user runs this program, e.g. "quillo".
  TerminalAttention(std::ostream& out, std::string command);
  void raise(const PendingPhone& phone) override;
  void sound(std::string_view name) override;
  void request() override;

  static std::string line(const PendingPhone& phone, const std::string& command);

 private:
  std::ostream& out_;
  std::string command_;
};

}  // namespace quillo
