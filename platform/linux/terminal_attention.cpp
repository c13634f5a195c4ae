#include "platform/linux/terminal_attention.hpp"

#include <ostream>

namespace quillo {

TerminalAttention::TerminalAttention(std::ostream& out, std::string command)
    : out_(out), command_(std::move(command)) {}

std::string TerminalAttention::line(const PendingPhone& phone, const std::string& command) {
  return "Phone " + phone.name + " wants to be allowed; it shows the code " + phone.code +
         ". If it is your phone and shows the same code, run: " + command + " allow " + phone.code +
         "  (or block it: " + command + " block " + phone.code + ")";
}

void TerminalAttention::raise(const PendingPhone& phone) {
  out_ << line(phone, command_) << '\n' << std::flush;
}

void TerminalAttention::sound(std::string_view) { out_ << '\a' << std::flush; }

void TerminalAttention::request() {}

}  // namespace quillo
