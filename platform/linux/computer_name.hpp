#pragma once
#include "platform/computer_name.hpp"

namespace quillo {

// The pretty host name (hostnamed over D-Bus, else PRETTY_HOSTNAME in /etc/machine-info), else
// the host name.
class LinuxComputerName final : public ComputerName {
 public:
  std::string name() override;

  // The value of PRETTY_HOSTNAME in machine-info text (shell-style quoting), or "".
  static std::string prettyFromMachineInfo(const std::string& text);
};

}  // namespace quillo
