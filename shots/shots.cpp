#include "shots/shots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "state/log.hpp"
#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string extOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

bool isShot(const std::string& name) {
  const auto& e = Shots::exts();
  return std::find(e.begin(), e.end(), extOf(name)) != e.end();
}

std::string mimeOf(const std::string& name) {
  const std::string e = extOf(name);
  if (e == "png") return "image/png";
  if (e == "heic") return "image/heic";
  if (e == "pdf") return "application/pdf";
  if (e == "gif") return "image/gif";
  if (e == "tif" || e == "tiff") return "image/tiff";
  return "image/jpeg";
}

std::optional<ShotsSource::Bytes> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  ShotsSource::Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

// Writes png under a hidden name and moves it to the first free "name (n).png", never replacing a
// file: the watch sees the file only once it is whole, and two shots in one second both survive.
std::optional<std::string> writeShot(const fs::path& dir, WallTime when,
                                     const ShotsSource::Bytes& png, std::string& why) {
  const fs::path tmp = dir / (".quillo-shot-" + std::to_string(::getpid()) + "-" +
                              std::to_string(when.time_since_epoch().count()) + ".part");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) {
      why = "cannot write to " + prettyPath(dir);
      std::error_code ec;
      fs::remove(tmp, ec);
      return std::nullopt;
    }
  }
  for (int n = 1; n < 1000; ++n) {
    const std::string name = Shots::shotName(when, n);
    const fs::path dest = dir / name;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
      return name;
    if (errno == EEXIST) continue;
    // File systems without no-replace renames: check, then rename.
    if (errno == EINVAL || errno == ENOSYS) {
      struct stat st;
      if (::lstat(dest.c_str(), &st) == 0) continue;
      if (::rename(tmp.c_str(), dest.c_str()) == 0) return name;
    }
    why = std::string("cannot save into ") + prettyPath(dir) + ": " + std::strerror(errno);
    break;
  }
  if (why.empty()) why = "no free name in " + prettyPath(dir);
  std::error_code ec;
  fs::remove(tmp, ec);
  return std::nullopt;
}

// Birth time when the file system keeps one, else the modification time; INT64_MIN: unknown.
int64_t dateOf(int dirfd, const char* name, bool& regular) {
  struct statx sx {};
  regular = false;
  if (::statx(dirfd, name, 0, STATX_BTIME | STATX_MTIME | STATX_TYPE, &sx) != 0) return INT64_MIN;
  regular = S_ISREG(sx.stx_mode);
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr const char* kTakeFailed = "Screenshot failed: ";

}  // namespace

const std::vector<std::string>& Shots::exts() {
  static const std::vector<std::string> e{"png",  "jpg", "jpeg", "heic",
                                          "tiff", "tif", "gif",  "pdf"};
  return e;
}

std::shared_ptr<Shots> Shots::create(Deps deps) {
  return std::shared_ptr<Shots>(new Shots(std::move(deps)));
}

Shots::Shots(Deps deps)
    : q_(deps.q),
      work_(std::move(deps.work)),
      store_(deps.store),
      report_(deps.report),
      platform_(deps.platform),
      screenReachable_(std::move(deps.screenReachable)) {}

Shots::~Shots() { platform_.watch.stop(); }

template <class F>
void Shots::onQ(F fn) {
  q_.post(weakly(shared_from_this(), std::move(fn)));
}

fs::path Shots::folder() const { return paths::expandTilde(store_.snapshot().shotsDir); }

std::string Shots::shotName(WallTime t, int n) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  std::string name = std::string("Screenshot from ") + stamp;
  if (n > 1) name += " (" + std::to_string(n) + ")";
  return name + ".png";
}

std::vector<std::string> Shots::scan(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::vector<std::pair<int64_t, std::string>> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !isShot(name)) continue;
    bool regular = false;
    const int64_t date = dateOf(::dirfd(d), e->d_name, regular);
    if (date != INT64_MIN && !regular) continue;  // a folder named like an image
    files.emplace_back(date, std::move(name));
  }
  ::closedir(d);
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  names.reserve(files.size());
  for (auto& f : files) names.push_back(std::move(f.second));
  return names;
}

void Shots::start() {
  onQ([](Shots& s) { s.rewatch(); });
}

void Shots::rewatch() {
  platform_.watch.stop();
  watched_ = false;
  watchedPath_ = folder();
  std::error_code ec;
  fs::create_directories(watchedPath_, ec);
  names_ = scan(watchedPath_);
  known_ = std::set<std::string>(names_.begin(), names_.end());
  std::weak_ptr<Shots> w = weak_from_this();
  auto queued = changeQueued_;
  watched_ = platform_.watch.watch(watchedPath_, [w, queued, &q = q_](bool gone) {
    if (!gone && queued->exchange(true)) return;
    // q outlives the watch: the watch is stopped before Shots goes.
    q.post([w, queued, gone] {
      auto s = w.lock();
      if (!s) return;
      queued->store(false);
      if (gone) s->rewatch();
      s->changed();
    });
  });
  if (!watched_) log("can't watch " + watchedPath_.string());
}

void Shots::changed() {
  std::vector<std::string> list = scan(folder());
  std::vector<std::string> added;
  for (const auto& n : list)
    if (!known_.count(n)) added.push_back(n);
  known_ = std::set<std::string>(list.begin(), list.end());
  const bool same = list == names_;
  names_ = std::move(list);
  if (!added.empty()) {
    fresh_.insert(fresh_.end(), added.begin(), added.end());
    settle_ = q_.after(kSettle, weakly(shared_from_this(), [](Shots& s) { s.deliver(); }));
  }
  if (!same) reportList();
}

void Shots::deliver() {
  settle_.reset();
  std::vector<std::string> f = std::move(fresh_);
  fresh_.clear();
  if (f.empty()) return;
  report_.event("SNAP → " + f.front());
  auto p = std::move(pending_);
  pending_.clear();
  for (auto& w : p) w.done(f, "");
}

std::pair<std::vector<std::string>, int> Shots::visible() {
  const std::vector<std::string> hidden = store_.snapshot().hidden;
  std::vector<std::string> kept;
  for (const auto& h : hidden)
    if (known_.count(h)) kept.push_back(h);
  if (kept.size() < hidden.size()) {
    // Hidden names of files that are gone are forgotten.
    store_.update([&](Store::State& s) {
      std::erase_if(s.hidden, [&](const std::string& h) { return !known_.count(h); });
    });
  }
  const std::set<std::string> hiddenSet(kept.begin(), kept.end());
  std::vector<std::string> items;
  for (const auto& n : names_) {
    if (items.size() >= kMaxItems) break;
    if (!hiddenSet.count(n)) items.push_back(n);
  }
  return {std::move(items), static_cast<int>(kept.size())};
}

void Shots::reportList() {
  if (!onListChange) return;
  auto [items, hidden] = visible();
  onListChange(std::move(items), hidden);
}

void Shots::list(ListDone done) {
  onQ([done = std::move(done)](Shots& s) {
    if (s.watchedPath_ != s.folder()) s.rewatch();
    s.names_ = scan(s.watchedPath_);
    s.known_ = std::set<std::string>(s.names_.begin(), s.names_.end());
    auto [items, hidden] = s.visible();
    done(std::move(items), hidden);
  });
}

std::string Shots::access() {
  const fs::path dir = folder();
  DIR* d = ::opendir(dir.c_str());
  if (d) {
    ::closedir(d);
    return "OK";
  }
  return errno == ENOENT || errno == ENOTDIR ? "MISSING" : "BLOCKED";
}

void Shots::take(TakeDone done) {
  onQ([done = std::move(done)](Shots& s) mutable {
    const auto& texts = s.platform_.settings.texts();
    if (s.screenReachable_ && !s.screenReachable_()) {
      done(std::nullopt, texts.noScreen);
      return;
    }
    if (s.platform_.settings.systemTarget() == "clipboard") {
      done(std::nullopt, texts.clipboard);
      return;
    }
    if (s.watchedPath_ != s.folder()) s.rewatch();
    const uint64_t id = ++s.nextTake_;
    // The request's own timer: it goes with the request, answered or not.
    TimerPtr timeout =
        s.q_.after(kTakeTimeout, weakly(s.shared_from_this(), [id](Shots& s) {
                     const auto& texts = s.platform_.settings.texts();
                     const auto loc = s.platform_.settings.systemLocation();
                     const std::string error =
                         !loc || *loc != s.folder()
                             ? texts.savedElsewhere + (loc ? loc->string() : std::string("?"))
                             : texts.noFile;
                     s.answerTake(id, std::nullopt, error);
                   }));
    s.pending_.push_back({id, std::move(done), std::move(timeout)});

    // Capture and encoding take tens of milliseconds: off the list's queue.
    std::weak_ptr<Shots> w = s.weak_from_this();
    s.work_([w, id, dir = s.watchedPath_, when = s.q_.wallNow(), &capture = s.platform_.capture,
             &q = s.q_] {
      std::string why;
      std::optional<std::string> name;
      if (auto png = capture.png(why)) name = writeShot(dir, when, *png, why);
      q.post([w, id, name, why] {
        auto s = w.lock();
        if (!s) return;
        if (!name) {
          log("screenshot failed: " + why);
          s->answerTake(id, std::nullopt, kTakeFailed + why);
          return;
        }
        // The file is whole now; the watch may not have told us yet (or cannot).
        s->changed();
      });
    });
  });
}

void Shots::answerTake(uint64_t id, std::optional<std::vector<std::string>> files,
                       const std::string& error) {
  auto it =
      std::find_if(pending_.begin(), pending_.end(), [id](const Waiting& w) { return w.id == id; });
  if (it == pending_.end()) return;  // already answered by a delivery
  TakeDone done = std::move(it->done);
  pending_.erase(it);  // its timer with it
  done(std::move(files), error);
}

std::optional<fs::path> Shots::url(const std::string& name) const {
  // The only way a phone's name reaches the file system: one plain entry of the folder.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || fs::path(name).filename().string() != name)
    return std::nullopt;
  fs::path p = folder() / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

void Shots::file(const std::string& kind, const std::string& name, FileDone done) {
  onQ([kind, name, done = std::move(done)](Shots& s) mutable {
    auto u = s.url(name);
    if (!u) {
      done(std::nullopt, "");
      return;
    }
    auto& encoder = s.platform_.encoder;
    if (kind == "thumb") {
      if (auto it = s.thumbs_.find(name); it != s.thumbs_.end()) {
        done(it->second, "image/jpeg");
        return;
      }
      std::weak_ptr<Shots> w = s.weak_from_this();
      s.work_([w, u = *u, name, done = std::move(done), &encoder, &q = s.q_]() mutable {
        auto d = encoder.jpeg(u, 720, 85);
        if (d) {
          q.post([w, name, d] {
            if (auto s = w.lock()) s->cacheThumb(name, *d);
          });
        }
        done(std::move(d), "image/jpeg");
      });
    } else if (kind == "view") {
      s.work_([u = *u, done = std::move(done), &encoder]() mutable {
        done(encoder.jpeg(u, 2600, 86), "image/jpeg");
      });
    } else {
      s.work_([u = *u, name, done = std::move(done)]() mutable { done(readAll(u), mimeOf(name)); });
    }
  });
}

void Shots::cacheThumb(const std::string& name, const Bytes& data) {
  // Two requests for one uncached name both render it; it is kept once.
  if (!thumbs_.emplace(name, data).second) return;
  thumbOrder_.push_back(name);
  if (thumbOrder_.size() > kMaxThumbs) {
    thumbs_.erase(thumbOrder_.front());
    thumbOrder_.pop_front();
  }
}

void Shots::trash(const std::string& name, TrashDone done) {
  onQ([name, done = std::move(done)](Shots& s) {
    auto u = s.url(name);
    if (!u) {
      done(false);
      return;
    }
    std::string why;
    if (!s.platform_.files.trash(*u, why)) {
      log("trash " + name + ": " + why);
      done(false);
      return;
    }
    s.thumbs_.erase(name);
    s.report_.event("deleted " + name);
    done(true);
  });
}

void Shots::hide(std::vector<std::string> names) {
  onQ([names = std::move(names)](Shots& s) { s.hideOnQ(names); });
}

void Shots::hideOnQ(const std::vector<std::string>& names) {
  if (names.empty()) return;
  store_.update([&](Store::State& st) {
    for (const auto& n : names)
      if (std::find(st.hidden.begin(), st.hidden.end(), n) == st.hidden.end())
        st.hidden.push_back(n);
  });
  reportList();
}

void Shots::hideAll() {
  onQ([](Shots& s) { s.hideOnQ(s.names_); });
}

void Shots::unhideAll() {
  onQ([](Shots& s) {
    s.store_.update([](Store::State& st) { st.hidden.clear(); });
    s.reportList();
  });
}

void Shots::reveal() {
  // Opening a file manager may start a program: not on the list's queue.
  work_([w = weak_from_this(), dir = folder()] {
    if (auto s = w.lock()) s->platform_.files.reveal(dir);
  });
}

void Shots::applySystemLocation() {
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!store_.snapshot().manageSystemShots) return;
  auto loc = platform_.settings.systemLocation();
  if (loc && fs::weakly_canonical(*loc, ec) == fs::weakly_canonical(dir, ec)) return;
  if (platform_.settings.pointAt(dir)) log("screenshot location → " + dir.string());
}

}  // namespace quillo
