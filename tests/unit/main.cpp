// Test main: points every per-user folder at a private temporary folder, so no test can read or
// write the real configuration, state or log of the person running the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/unit/temp_dir.hpp"

int main(int argc, char** argv) {
  quillo::test::TempDir root;
  const std::string r = root.path.string();
  setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);  // the trash, among others
  setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
  std::filesystem::create_directories(r + "/run");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
