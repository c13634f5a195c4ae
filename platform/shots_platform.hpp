#pragma once
// What the screenshots need from the system, one narrow job each.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

// The whole screen (every monitor) as one PNG file.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // PNG bytes, or nothing with why filled in. Called on a work thread.
  virtual std::optional<std::vector<uint8_t>> png(std::string& why) = 0;
};

// A watch on one folder: its entries coming, going and being finished.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Replaces any previous watch. changed may run on any thread; gone is true when the folder
  // itself was deleted or moved away (the watch is then over). False when it cannot be watched.
  virtual bool watch(const std::filesystem::path& dir, std::function<void(bool gone)> changed) = 0;
  virtual void stop() = 0;
};

// Reads an image file (PNG, JPEG, GIF, TIFF, HEIC, PDF: first page) and makes a JPEG of it whose
// longer side is at most maxSide (never enlarged), metadata stripped. Thread-safe.
class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  virtual std::optional<std::vector<uint8_t>> jpeg(const std::filesystem::path& file, int maxSide,
                                                   int quality) = 0;
};

// The desktop's trash and file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Moves file to the user's trash; false with why filled in.
  virtual bool trash(const std::filesystem::path& file, std::string& why) = 0;
  // Opens the folder in the file manager.
  virtual void reveal(const std::filesystem::path& dir) = 0;
};

// Where the desktop's own screenshot tool saves, and the texts that name this system's ways.
class ScreenshotSettings {
 public:
  virtual ~ScreenshotSettings() = default;
  // The desktop's screenshot folder (expanded), if it has one.
  virtual std::optional<std::filesystem::path> systemLocation() = 0;
  // "file", or "clipboard" when the desktop does not save screenshots as files.
  virtual std::string systemTarget() = 0;
  // Whether a floating preview delays the desktop's file.
  virtual bool thumbnailOn() = 0;
  virtual void setThumbnail(bool on) = 0;
  // Points the desktop's screenshot tool at dir (only called when the user lets us); true when a
  // setting changed.
  virtual bool pointAt(const std::filesystem::path& dir) = 0;

  struct Texts {
    std::string noScreen;        // the screen cannot be reached
    std::string clipboard;       // screenshots go to the clipboard
    std::string savedElsewhere;  // followed by the desktop's folder, or "?"
    std::string noFile;          // nothing landed, the folder is the desktop's
  };
  virtual const Texts& texts() const = 0;
};

struct ShotsPlatform {
  ScreenCapture& capture;
  FolderWatch& watch;
  ImageEncoder& encoder;
  FileManager& files;
  ScreenshotSettings& settings;
};

}  // namespace quillo
