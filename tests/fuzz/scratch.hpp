#pragma once
// Folders a fuzz target makes for its run; all of them go when the fuzzer exits.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.hpp"

namespace quillo::fuzz {

inline std::vector<std::filesystem::path>& scratch() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

inline std::filesystem::path scratchDir() {
  std::filesystem::path dir = test::makeTempDir("quillo-fuzz");
  if (scratch().empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : scratch()) std::filesystem::remove_all(d, ec);
    });
  scratch().push_back(dir);
  return dir;
}

// Points the user's config, state and runtime folders at a scratch folder, so that the log, state
// files and sockets of a run never touch the user's own. Call from LLVMFuzzerInitialize.
inline void usePrivateUserFolders() {
  const std::string root = scratchDir().string();
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
}

}  // namespace quillo::fuzz
