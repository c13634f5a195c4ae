// Test main: points every per-user folder at a private temporary folder, so no test can read or
// write the real configuration, state or log of the person running the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/quillo-test-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (root) {
    std::string r = root;
    setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
    std::filesystem::create_directories(r + "/run");
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (root) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
