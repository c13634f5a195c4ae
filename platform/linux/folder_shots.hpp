#pragma once
#include <filesystem>
#include <memory>

#include "platform/shots_source.hpp"

namespace quillo {

class AsioExecutor;
class Store;

// The screenshot folder read as it is, until the screenshot component takes over: image files of
// the folder, newest first (creation time, else modification time), without the hidden names, at
// most the 90 newest. Lists on its own queue ("ql.shots"). It does not watch the folder.
class FolderShots final : public ShotsSource {
 public:
  explicit FolderShots(Store& store);
  ~FolderShots() override;
  void list(ListDone done) override;
  std::string access() override;

  struct Listing {
    std::vector<std::string> items;
    int hidden = 0;
  };
  static Listing scan(const std::filesystem::path& dir, const std::vector<std::string>& hidden);
  static std::string access(const std::filesystem::path& dir);

 private:
  Store& store_;
  std::unique_ptr<AsioExecutor> q_;
};

}  // namespace quillo
