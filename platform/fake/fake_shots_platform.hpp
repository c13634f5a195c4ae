#pragma once
// Test doubles for what the screenshots need from the system: a capture that hands back what the
// test set, a watch the test fires by hand, an encoder that names what it was asked, and a file
// manager that records.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shots_platform.hpp"

namespace quillo {

class FakeCapture final : public ScreenCapture {
 public:
  std::optional<std::vector<uint8_t>> png(std::string& why) override {
    ++calls;
    if (!error.empty()) {
      why = error;
      return std::nullopt;
    }
    return bytes;
  }
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G'};
  std::string error;
  std::atomic<int> calls{0};
};

class FakeFolderWatch final : public FolderWatch {
 public:
  bool watch(const std::filesystem::path& dir, std::function<void(bool)> changed) override {
    watched.push_back(dir);
    fn = works ? std::move(changed) : nullptr;
    return works;
  }
  void stop() override { fn = nullptr; }
  // What the system would report: an entry changed, or the folder went away.
  void fire(bool gone = false) {
    if (fn) fn(gone);
  }
  bool works = true;
  std::vector<std::filesystem::path> watched;
  std::function<void(bool)> fn;
};

// "jpeg <file name> <max> <quality>": enough to tell thumbnails from previews.
class FakeImageEncoder final : public ImageEncoder {
 public:
  std::optional<std::vector<uint8_t>> jpeg(const std::filesystem::path& file, int maxSide,
                                           int quality) override {
    ++calls;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    const std::string s = "jpeg " + file.filename().string() + " " + std::to_string(maxSide) + " " +
                          std::to_string(quality);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  std::atomic<int> calls{0};
};

class FakeFileManager final : public FileManager {
 public:
  bool trash(const std::filesystem::path& file, std::string& why) override {
    std::lock_guard lk(m);
    trashed.push_back(file);
    if (!error.empty()) {
      why = error;
      return false;
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return true;
  }
  void reveal(const std::filesystem::path& dir) override {
    std::lock_guard lk(m);
    revealed.push_back(dir);
  }
  std::mutex m;
  std::string error;
  std::vector<std::filesystem::path> trashed, revealed;
};

class FakeScreenshotSettings final : public ScreenshotSettings {
 public:
  std::optional<std::filesystem::path> systemLocation() override { return location; }
  std::string systemTarget() override { return target; }
  bool thumbnailOn() override { return thumbnail; }
  void setThumbnail(bool on) override { thumbnail = on; }
  bool pointAt(const std::filesystem::path& dir) override {
    pointed.push_back(dir);
    location = dir;
    return true;
  }
  const Texts& texts() const override { return t; }
  std::optional<std::filesystem::path> location;
  std::string target = "file";
  bool thumbnail = false;
  std::vector<std::filesystem::path> pointed;
  Texts t{"no screen", "to the clipboard", "saved to ", "no file landed"};
};

struct FakeShotsPlatform {
  FakeCapture capture;
  FakeFolderWatch watch;
  FakeImageEncoder encoder;
  FakeFileManager files;
  FakeScreenshotSettings settings;
  ShotsPlatform bundle() { return {capture, watch, encoder, files, settings}; }
};

}  // namespace quillo
