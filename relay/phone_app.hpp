#pragma once
// The phone's remote page, built once per process: web/index.html with both fonts inlined as data
// URLs, and a 12-hex-digit version taken from its SHA-256.
#include <filesystem>
#include <string>

#include "relay/seal.hpp"

namespace quillo {

struct PhoneApp {
  struct Built {
    Bytes data;       // empty when the page cannot be read
    std::string ver;  // "" when the page cannot be read
  };
  // Built from the application's resource folder on first use; never rebuilt.
  static const Built& built();
  // The build itself, from any resource folder.
  static Built build(const std::filesystem::path& resourceDir);
};

}  // namespace quillo
