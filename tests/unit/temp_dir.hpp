#pragma once
// Private folders for tests, fuzz targets and benchmarks: made with mkdtemp, so no two runs share
// one, and removed with everything in them when done.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quillo::test {

// A new folder /tmp/<prefix>-XXXXXX that only this process knows of.
inline std::filesystem::path makeTempDir(const std::string& prefix = "quillo-test") {
  std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(t.data())) throw std::runtime_error("cannot make a folder like " + t);
  return t;
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "quillo-test") : path(makeTempDir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quillo::test
