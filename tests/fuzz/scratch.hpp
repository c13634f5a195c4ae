#pragma once
// Folders a fuzz target makes for its run; all of them go when the fuzzer exits.
#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace quillo::fuzz {

inline std::vector<std::filesystem::path>& scratch() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

inline std::filesystem::path scratchDir() {
  char t[] = "/tmp/quillo-fuzz-XXXXXX";
  std::filesystem::path dir = mkdtemp(t);
  if (scratch().empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : scratch()) std::filesystem::remove_all(d, ec);
    });
  scratch().push_back(dir);
  return dir;
}

}  // namespace quillo::fuzz
