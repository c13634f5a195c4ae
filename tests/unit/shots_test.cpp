// The screenshot folder against a fake capture, a hand-fired watch and a manual clock. Work-pool
// tasks wait until the test runs them, so a capture can be "in flight" for as long as a test needs.
#include "shots/shots.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>

#include "base/fake/manual_executor.hpp"
#include "platform/fake/fake_shots_platform.hpp"
#include "state/log.hpp"
#include "tests/unit/temp_dir.hpp"

namespace quillo::test {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

struct Events final : Report {
  void event(const std::string& text) override { lines.push_back(text); }
  void phoneRTT(int) override {}
  void zoomWorked(bool) override {}
  Names lines;
};

class ShotsTest : public ::testing::Test {
 protected:
  ShotsTest() : store(tmp.path / "config") {
    folder = tmp.path / "Shots";
    store.update([&](Store::State& s) { s.shotsDir = folder.string(); });
    setLogTap([this](const std::string& line) {
      std::lock_guard lk(logMutex);
      logs.push_back(line);
    });
    shots = Shots::create({q, [this](Task t) { work.push_back(std::move(t)); }, store, events,
                           platform.bundle(), [this] { return reachable; }});
    shots->onListChange = [this](Names items, int hidden) { changes.push_back({items, hidden}); };
    shots->start();
    q.drain();
  }
  ~ShotsTest() override { setLogTap(nullptr); }

  void runWork() {
    while (!work.empty()) {
      auto w = std::move(work);
      work.clear();
      for (auto& t : w) t();
      q.drain();
    }
  }
  void put(const std::string& name, const std::string& content = "x") {
    std::ofstream(folder / name) << content;
  }
  // A file lands and the watch says so.
  void land(const std::string& name) {
    put(name);
    platform.watch.fire();
    q.drain();
  }
  std::pair<Names, int> listed() {
    std::pair<Names, int> out;
    shots->list([&](Names items, int hidden) { out = {items, hidden}; });
    q.drain();
    return out;
  }
  struct Answer {
    std::optional<Names> files;
    std::string error;
  };
  std::shared_ptr<std::vector<Answer>> take() {
    auto answers = std::make_shared<std::vector<Answer>>();
    shots->take([answers](std::optional<Names> f, std::string e) { answers->push_back({f, e}); });
    q.drain();
    return answers;
  }
  struct Got {
    std::optional<ShotsSource::Bytes> data;
    std::string mime;
    std::string text() const { return data ? std::string(data->begin(), data->end()) : "<none>"; }
  };
  Got get(const std::string& kind, const std::string& name) {
    auto out = std::make_shared<std::optional<Got>>();
    shots->file(kind, name, [out](auto d, std::string m) { *out = Got{std::move(d), m}; });
    q.drain();
    runWork();
    return out->value_or(Got{std::nullopt, "<no answer>"});
  }
  bool logged(const std::string& line) {
    std::lock_guard lk(logMutex);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  TempDir tmp{"quillo-shots"};
  fs::path folder;
  Store store;
  ManualExecutor q;
  std::vector<Task> work;
  Events events;
  FakeShotsPlatform platform;
  bool reachable = true;
  std::shared_ptr<Shots> shots;
  std::vector<std::pair<Names, int>> changes;
  std::mutex logMutex;
  Names logs;
};

TEST_F(ShotsTest, UnsafeOrMissingNamesReachNoFile) {
  put("a.png");
  fs::create_directory(folder / "dir.png");
  std::ofstream(tmp.path / "outside.png") << "secret";
  for (const std::string& name :
       Names{"", ".a.png", "../outside.png", "sub/a.png", "/etc/passwd", "..", "missing.png",
             "dir.png", std::string("a.png\0x", 7)}) {
    SCOPED_TRACE(name);
    for (const char* kind : {"thumb", "view", "shot"}) {
      Got g = get(kind, name);
      EXPECT_FALSE(g.data);
      EXPECT_EQ(g.mime, "");
    }
    std::optional<bool> ok;
    shots->trash(name, [&](bool r) { ok = r; });
    q.drain();
    EXPECT_EQ(ok, false);
  }
  EXPECT_TRUE(platform.files.trashed.empty());
  EXPECT_EQ(platform.encoder.calls, 0);
}

TEST_F(ShotsTest, FileKindsGiveThumbPreviewOrTheFileItself) {
  put("A.PNG", "png bytes");
  put("b.tif", "tiff");
  put("c.heic", "heic");
  put("d.jpeg", "jpeg");
  put("e.PDF", "pdf");
  EXPECT_EQ(get("thumb", "A.PNG").text(), "jpeg A.PNG 720 85");
  EXPECT_EQ(get("view", "A.PNG").text(), "jpeg A.PNG 2600 86");
  EXPECT_EQ(get("view", "A.PNG").mime, "image/jpeg");
  const std::vector<std::pair<std::string, std::string>> mimes = {{"A.PNG", "image/png"},
                                                                  {"b.tif", "image/tiff"},
                                                                  {"c.heic", "image/heic"},
                                                                  {"d.jpeg", "image/jpeg"},
                                                                  {"e.PDF", "application/pdf"}};
  for (auto& [name, mime] : mimes) EXPECT_EQ(get("shot", name).mime, mime) << name;
  EXPECT_EQ(get("shot", "A.PNG").text(), "png bytes");
}

TEST_F(ShotsTest, ListsImagesOnlyNewestFirst) {
  put("old.png");
  put("notes.txt");
  put(".hidden.png");
  fs::create_directory(folder / "folder.png");
  // Creation times cannot be set, and the file system's clock is coarse: the newer file is made
  // again until its time stamp is later than the older one's.
  auto born = [&](const std::string& name) {
    struct statx sx {};
    ::statx(AT_FDCWD, (folder / name).c_str(), 0, STATX_BTIME | STATX_MTIME, &sx);
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return std::pair{t.tv_sec, t.tv_nsec};
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    fs::remove(folder / "SHOUT.PNG");
    put("SHOUT.PNG");
  } while (!(born("old.png") < born("SHOUT.PNG")) && std::chrono::steady_clock::now() < deadline);
  auto [items, hidden] = listed();
  EXPECT_EQ(Names(items), (Names{"SHOUT.PNG", "old.png"}));
  EXPECT_EQ(hidden, 0);
}

TEST_F(ShotsTest, FilesLandingTogetherAreDeliveredOnceToEveryWaitingRequest) {
  auto first = take();
  auto second = take();
  land("one.png");
  q.advance(0.5);
  land("two.png");
  q.advance(0.89);
  EXPECT_TRUE(first->empty());
  q.advance(0.01);
  for (auto& answers : {first, second}) {
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().files, (Names{"one.png", "two.png"}));
  }
  EXPECT_EQ(events.lines, (Names{"SNAP → one.png"}));
  // The captures still in flight land later: nobody waits for them any more.
  runWork();
  q.advance(16.0);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second->size(), 1u);
}

TEST_F(ShotsTest, AShotTakenOnTheKeyboardIsAnnouncedButAnswersNoRequest) {
  land("keyboard.png");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().first, (Names{"keyboard.png"}));
  q.advance(0.9);
  EXPECT_EQ(events.lines, (Names{"SNAP → keyboard.png"}));
  auto answers = take();  // asked after the delivery: waits for its own file
  q.advance(1.0);
  EXPECT_TRUE(answers->empty());
}

TEST_F(ShotsTest, TakeSavesTheCaptureUnderAFreeNameWithoutWaitingForTheWatch) {
  auto a = take();
  auto b = take();              // same second: the second file gets " (2)"
  platform.watch.fn = nullptr;  // the watch says nothing: the writer's own notice must do
  runWork();
  q.advance(0.9);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_TRUE(a->front().files);
  const Names files = *a->front().files;
  ASSERT_EQ(files.size(), 2u);
  const std::regex name(R"(Screenshot from \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(2\))?\.png)");
  for (auto& f : files) {
    EXPECT_TRUE(std::regex_match(f, name)) << f;
    EXPECT_EQ(slurp(folder / f), std::string("\x89PNG"));
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_EQ(b->front().files, a->front().files);
  // Nothing half-written or temporary is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(ShotsTest, TakeAnswersAtOnceWhenItCannot) {
  struct Case {
    const char* what;
    std::function<void()> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no screen", [&] { reachable = false; }, "no screen"},
      {"clipboard", [&] { platform.settings.target = "clipboard"; }, "to the clipboard"},
      {"capture fails", [&] { platform.capture.error = "no X display"; },
       "Screenshot failed: no X display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reachable = true;
    platform.settings.target = "file";
    platform.capture.error.clear();
    c.set();
    auto answers = take();
    runWork();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_FALSE(answers->front().files);
    EXPECT_EQ(answers->front().error, c.error);
  }
  EXPECT_EQ(platform.capture.calls, 1);  // only the case that got as far as capturing
  EXPECT_TRUE(logged("screenshot failed: no X display"));
  q.advance(16.0);  // no second answer from the timeout
}

TEST_F(ShotsTest, NoFileWithinSixteenSecondsSaysWhereTheDesktopSaves) {
  const std::vector<std::pair<std::optional<fs::path>, std::string>> cases = {
      {std::nullopt, "saved to ?"},
      {fs::path("/home/ada/Pictures/Screenshots"), "saved to /home/ada/Pictures/Screenshots"},
      {folder, "no file landed"},
  };
  for (const auto& [location, error] : cases) {
    platform.settings.location = location;
    auto answers = take();  // the capture never finishes
    q.advance(15.9);
    EXPECT_TRUE(answers->empty());
    q.advance(0.1);
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().error, error);
  }
  work.clear();
}

TEST_F(ShotsTest, ThumbnailCacheKeepsTwoHundredFirstInFirstOut) {
  for (int i = 0; i <= 200; ++i) put(std::to_string(i) + ".png");
  for (int i = 0; i <= 200; ++i) get("thumb", std::to_string(i) + ".png");
  EXPECT_EQ(platform.encoder.calls, 201);
  get("thumb", "1.png");  // still cached; a hit does not make it younger
  EXPECT_EQ(platform.encoder.calls, 201);
  get("thumb", "0.png");  // evicted by the 201st
  EXPECT_EQ(platform.encoder.calls, 202);
  get("thumb", "1.png");  // evicted by 0.png coming back
  EXPECT_EQ(platform.encoder.calls, 203);
}

TEST_F(ShotsTest, HidingStoresEachNameOnceAndForgetsNamesThatLeft) {
  put("a.png");
  put("b.png");
  listed();
  shots->hide({"a.png", "a.png"});
  shots->hide({"a.png", "nothere.png"});
  q.drain();
  EXPECT_EQ(store.snapshot().hidden, (Names{"a.png"}));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), (std::pair<Names, int>{{"b.png"}, 1}));

  fs::remove(folder / "a.png");
  EXPECT_EQ(listed(), (std::pair<Names, int>{{"b.png"}, 0}));
  EXPECT_TRUE(store.snapshot().hidden.empty());

  shots->hideAll();
  q.drain();
  EXPECT_EQ(store.snapshot().hidden, (Names{"b.png"}));
  shots->unhideAll();
  q.drain();
  EXPECT_TRUE(store.snapshot().hidden.empty());
  EXPECT_EQ(changes.back(), (std::pair<Names, int>{{"b.png"}, 0}));
}

TEST_F(ShotsTest, ListIsCappedAtNinetyVisibleNames) {
  for (int i = 0; i < 120; ++i) put("s" + std::to_string(i) + ".png");
  const Names all = listed().first.size() == 90 ? Shots::scan(folder) : Names{};
  ASSERT_EQ(all.size(), 120u);
  Names hide(all.begin() + 5, all.begin() + 15);  // ten among the newest
  shots->hide(hide);
  q.drain();
  auto [items, hidden] = listed();
  EXPECT_EQ(hidden, 10);
  Names expected;
  for (auto& n : all)
    if (std::find(hide.begin(), hide.end(), n) == hide.end() && expected.size() < 90)
      expected.push_back(n);
  EXPECT_EQ(items, expected);
}

TEST_F(ShotsTest, TrashMovesTheFileAndForgetsItsThumbnail) {
  put("a.png");
  get("thumb", "a.png");
  std::optional<bool> ok;
  shots->trash("a.png", [&](bool r) { ok = r; });
  q.drain();
  EXPECT_EQ(ok, true);
  EXPECT_EQ(events.lines.back(), "deleted a.png");
  put("a.png");  // a new file by the same name gets a thumbnail of its own
  get("thumb", "a.png");
  EXPECT_EQ(platform.encoder.calls, 2);

  platform.files.error = "Permission denied";
  shots->trash("a.png", [&](bool r) { ok = r; });
  q.drain();
  EXPECT_EQ(ok, false);
  EXPECT_TRUE(logged("trash a.png: Permission denied"));
}

TEST_F(ShotsTest, WatchFollowsTheFolderSetting) {
  // The folder itself went away: it is made again and watched again.
  fs::remove_all(folder);
  platform.watch.fire(/*gone=*/true);
  q.drain();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(platform.watch.watched.size(), 2u);

  // Another folder is chosen: the next list watches it.
  const fs::path other = tmp.path / "Other";
  store.update([&](Store::State& s) { s.shotsDir = other.string(); });
  std::ofstream(tmp.path / "x.png");
  EXPECT_EQ(listed().first, Names{});
  EXPECT_EQ(platform.watch.watched.back(), other);

  // A folder that cannot be watched still lists.
  platform.watch.works = false;
  store.update([&](Store::State& s) { s.shotsDir = folder.string(); });
  put("a.png");
  EXPECT_EQ(listed().first, Names{"a.png"});
  EXPECT_TRUE(logged("can't watch " + folder.string()));
}

TEST_F(ShotsTest, SystemLocationIsPointedHereOnlyWhenManaged) {
  fs::remove_all(folder);
  store.update([](Store::State& s) { s.manageSystemShots = false; });
  shots->applySystemLocation();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(platform.settings.pointed.empty());

  store.update([](Store::State& s) { s.manageSystemShots = true; });
  shots->applySystemLocation();
  shots->applySystemLocation();  // already pointed here
  EXPECT_EQ(platform.settings.pointed, std::vector<fs::path>{folder});
  EXPECT_TRUE(logged("screenshot location → " + folder.string()));
}

TEST_F(ShotsTest, AccessTellsMissingFromReadable) {
  EXPECT_EQ(shots->access(), "OK");
  fs::remove_all(folder);
  EXPECT_EQ(shots->access(), "MISSING");
}

}  // namespace quillo::test
