#pragma once
// The screenshot folder: takes screenshots into it, watches it, lists it newest first, renders
// thumbnails and previews (with a small cache), hides and trashes files, and tells the server when
// the list changes. All of its state lives on its own serial queue ("ql.shots"); file reading and
// image encoding run on the work pool so that a slow file never holds up a list.
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "control/report.hpp"
#include "platform/shots_platform.hpp"
#include "platform/shots_source.hpp"
#include "state/store.hpp"

namespace quillo {

class Shots final : public ShotsSource, public std::enable_shared_from_this<Shots> {
 public:
  struct Deps {
    Executor& q;                     // "ql.shots"
    std::function<void(Task)> work;  // the concurrent work pool
    Store& store;
    Report& report;  // the "SNAP → " and "deleted " events
    ShotsPlatform platform;
    std::function<bool()> screenReachable;  // whether a screenshot can be taken at all
  };

  // Accepted extensions, compared lower-cased.
  static const std::vector<std::string>& exts();
  static constexpr size_t kMaxItems = 90;    // names sent to the phones
  static constexpr size_t kMaxThumbs = 200;  // thumbnails kept in memory
  static constexpr Duration kSettle = std::chrono::milliseconds(900);
  static constexpr Duration kTakeTimeout = std::chrono::seconds(16);

  static std::shared_ptr<Shots> create(Deps deps);
  ~Shots() override;

  // Sets up the folder watch (again, after the folder setting changed). Any thread.
  void start();

  // ShotsSource; every one is safe from any thread.
  void list(ListDone done) override;
  std::string access() override;
  void take(TakeDone done) override;
  void file(const std::string& kind, const std::string& name, FileDone done) override;
  void trash(const std::string& name, TrashDone done) override;
  void hide(std::vector<std::string> names) override;
  void hideAll() override;
  void unhideAll() override;
  void reveal() override;

  // The desktop's own screenshot settings, for the window.
  std::optional<std::filesystem::path> systemLocation() {
    return platform_.settings.systemLocation();
  }
  std::string systemTarget() { return platform_.settings.systemTarget(); }
  bool thumbnailOn() { return platform_.settings.thumbnailOn(); }
  void setThumbnail(bool on) { platform_.settings.setThumbnail(on); }
  // Creates the folder and, when the user lets us manage it, points the desktop's screenshot
  // tool at it. Blocking: call it off the main and server queues.
  void applySystemLocation();

  // The expanded folder of the state's shotsDir.
  std::filesystem::path folder() const;
  // The folder's screenshot names, newest first (creation time, else modification time).
  static std::vector<std::string> scan(const std::filesystem::path& dir);
  // "Screenshot from 2026-12-12 20-31-05.png" for local time t; n > 1 adds " (n)".
  static std::string shotName(WallTime t, int n);

 private:
  explicit Shots(Deps deps);
  template <class F>
  void onQ(F fn);
  // -- on q --
  void rewatch();
  void changed();
  void deliver();
  std::pair<std::vector<std::string>, int> visible();
  void reportList();
  std::optional<std::filesystem::path> url(const std::string& name) const;
  void answerTake(uint64_t id, std::optional<std::vector<std::string>> files,
                  const std::string& error);
  void cacheThumb(const std::string& name, const Bytes& data);
  void hideOnQ(const std::vector<std::string>& names);

  Executor& q_;
  std::function<void(Task)> work_;
  Store& store_;
  Report& report_;
  ShotsPlatform platform_;
  std::function<bool()> screenReachable_;

  std::filesystem::path watchedPath_;
  bool watched_ = false;
  std::set<std::string> known_;
  std::vector<std::string> names_;
  struct Waiting {
    uint64_t id;
    TakeDone done;
    TimerPtr timeout;
  };
  std::vector<Waiting> pending_;
  uint64_t nextTake_ = 0;
  std::vector<std::string> fresh_;
  TimerPtr settle_;
  std::map<std::string, Bytes> thumbs_;
  std::deque<std::string> thumbOrder_;
  // Watch events come in bursts (create, write, close): one rescan serves a burst.
  std::shared_ptr<std::atomic<bool>> changeQueued_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quillo
