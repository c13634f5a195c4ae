#pragma once
// The screenshots as the phones and the window use them: the folder's list, the shots' bytes, and
// taking, hiding and trashing them. Implemented by Shots; the service and the commands talk to
// this seam only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

class ShotsSource {
 public:
  using Bytes = std::vector<uint8_t>;
  using ListDone = std::function<void(std::vector<std::string> items, int hidden)>;
  // files on success, else an error text for the phone.
  using TakeDone =
      std::function<void(std::optional<std::vector<std::string>> files, std::string error)>;
  // data absent or empty: the file could not be read or rendered.
  using FileDone = std::function<void(std::optional<Bytes> data, std::string mime)>;
  using TrashDone = std::function<void(bool ok)>;

  virtual ~ShotsSource() = default;
  // Screenshot names, newest first, without the hidden ones, and how many are hidden. done runs on
  // the source's own queue; callers hop back to theirs (as for every callback here).
  virtual void list(ListDone done) = 0;
  // "OK", "BLOCKED" or "MISSING". Any thread.
  virtual std::string access() = 0;
  // Takes a screenshot into the folder; done when a file lands (with every file that landed
  // together) or with an error.
  virtual void take(TakeDone done) = 0;
  // kind "thumb", "view" or "shot" of one file of the folder.
  virtual void file(const std::string& kind, const std::string& name, FileDone done) = 0;
  virtual void trash(const std::string& name, TrashDone done) = 0;
  virtual void hide(std::vector<std::string> names) = 0;
  virtual void hideAll() = 0;
  virtual void unhideAll() = 0;
  // Shows the folder in the desktop's file manager.
  virtual void reveal() = 0;
  // Set by the server before start; called on the source's queue when the list changes.
  ListDone onListChange;
};

}  // namespace quillo
