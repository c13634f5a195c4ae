#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/atomic_file.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"
#include "state/store.hpp"
#include "tests/unit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillo;

namespace {

using test::slurp;
using test::TempDir;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

bool fromAlphabet(const std::string& s) {
  return s.find_first_not_of(Store::kAlphabet) == std::string::npos;
}

}  // namespace

TEST(Store, FirstStartCreatesFolderAndCompleteFile) {
  TempDir t;
  Store store(t.path / "nested" / "quillo");
  ASSERT_TRUE(fs::exists(store.file()));
  EXPECT_EQ(mode(store.file()), 0600u);

  auto j = nlohmann::json::parse(slurp(store.file()));
  EXPECT_EQ(j.size(), 10u);
  EXPECT_EQ(j["token"].get<std::string>().size(), 22u);
  EXPECT_EQ(j["room"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["macSecret"].get<std::string>().size(), 44u);
  EXPECT_EQ(j["profileID"].get<std::string>().size(), 36u);
  EXPECT_EQ(j["shotsDir"], "~/Pictures/Screenshots");
  EXPECT_EQ(j["manageSystemShots"], true);
  EXPECT_EQ(j["menuBarIcon"], true);
  EXPECT_EQ(j["devices"], nlohmann::json::array());
  EXPECT_EQ(j["hidden"], nlohmann::json::array());
  EXPECT_EQ(j["relayHost"], kDefaultRelayHost);
  for (const char* k : {"token", "room", "macSecret"}) EXPECT_TRUE(fromAlphabet(j[k])) << k;
  // Pretty-printed, one key per line.
  EXPECT_NE(slurp(store.file()).find("\n  \"token\""), std::string::npos);
}

TEST(Store, FreshScreenshotFolderIsTheDesktopsPicturesScreenshots) {
  const fs::path dirs = paths::xdgConfigHome() / "user-dirs.dirs";
  fs::create_directories(dirs.parent_path());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "~/Pictures/Screenshots"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       "~/Bilder/Screenshots"},
      {"XDG_PICTURES_DIR=\"/data/pics\"\n", "/data/pics/Screenshots"},
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", "~/Pictures/Screenshots"},  // turned off
      {"XDG_PICTURES_DIR=\"pics\"\n", "~/Pictures/Screenshots"},    // relative: ignored
  };
  for (const auto& [content, want] : cases) {
    std::ofstream(dirs) << content;
    EXPECT_EQ(Store::State::fresh().shotsDir, want) << content;
  }
  fs::remove(dirs);
}

TEST(Store, TokensUseOnlyTheUnambiguousAlphabet) {
  std::string all;
  for (int i = 0; i < 400; ++i) all += Store::newToken();
  EXPECT_TRUE(fromAlphabet(all));
  for (char c : std::string("lIO01")) EXPECT_EQ(all.find(c), std::string::npos) << c;
  // 8,800 draws over 57 symbols: every symbol shows up.
  for (char c : Store::kAlphabet) EXPECT_NE(all.find(c), std::string::npos) << c;
}

TEST(Store, DecodesKeyByKey) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const Store::State&)> check;
  };
  const std::vector<Case> cases = {
      {"only a token keeps it and fills the rest", R"({"token":"abcdefghijkmnopqrstuvw"})",
       [](const Store::State& s) {
         EXPECT_EQ(s.token, "abcdefghijkmnopqrstuvw");
         EXPECT_EQ(s.room.size(), 32u);
         EXPECT_EQ(s.relayHost, kDefaultRelayHost);
       }},
      {"wrong-typed boolean gets its fresh value, others kept",
       R"({"manageSystemShots":"yes","menuBarIcon":false,"shotsDir":"~/Pictures"})",
       [](const Store::State& s) {
         EXPECT_TRUE(s.manageSystemShots);
         EXPECT_FALSE(s.menuBarIcon);
         EXPECT_EQ(s.shotsDir, "~/Pictures");
       }},
      {"one bad device record costs only itself",
       R"({"devices":[{"id":"a","name":"A","added":1},{"id":"b","name":"B"},7,{"id":"c","name":"C","added":2}]})",
       [](const Store::State& s) {
         ASSERT_EQ(s.devices.size(), 2u);
         EXPECT_EQ(s.devices[0].id, "a");
         EXPECT_EQ(s.devices[1].id, "c");
       }},
      {"fractional dates survive", R"({"devices":[{"id":"a","name":"A","added":700000000.5}]})",
       [](const Store::State& s) {
         ASSERT_EQ(s.devices.size(), 1u);
         EXPECT_EQ(s.devices[0].added, 700000000.5);
       }},
      {"escaped slashes are read", R"({"shotsDir":"~\/Shots","hidden":["a.png"]})",
       [](const Store::State& s) {
         EXPECT_EQ(s.shotsDir, "~/Shots");
         EXPECT_EQ(s.hidden, std::vector<std::string>{"a.png"});
       }},
      {"null and unknown keys",
       R"({"relayHost":null,"extra":1,"room":"abcdefghijkmnopqrstuvwxyzABCDEFG"})",
       [](const Store::State& s) {
         EXPECT_EQ(s.relayHost, kDefaultRelayHost);
         EXPECT_EQ(s.room, "abcdefghijkmnopqrstuvwxyzABCDEFG");
       }},
      {"malformed identifiers are replaced by fresh ones",
       R"({"room":"r","macSecret":"0000000000000000000000000000000000000000000l","token":"abcdefghijkmnopqrstuvwxyz"})",
       [](const Store::State& s) {
         EXPECT_EQ(s.room.size(), 32u);
         EXPECT_EQ(s.macSecret.size(), 44u);
         EXPECT_EQ(s.token.size(), 22u);
         EXPECT_TRUE(fromAlphabet(s.room + s.macSecret + s.token));
       }},
      {"a relay host that fails the host check", R"({"relayHost":"evil.example/\u001b[2J?x"})",
       [](const Store::State& s) { EXPECT_EQ(s.relayHost, kDefaultRelayHost); }},
      {"a good relay host", R"({"relayHost":"127.0.0.1:8787"})",
       [](const Store::State& s) { EXPECT_EQ(s.relayHost, "127.0.0.1:8787"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Store::decode(c.file));
  }
}

TEST(Store, UnreadableFileIsReplacedAndKeptAside) {
  for (const char* bad : {"[]", "{\"token\":\"abc", "", "\xff\xfe"}) {
    TempDir t;
    write(t.path / "state.json", bad);
    Store store(t.path);
    auto j = nlohmann::json::parse(slurp(store.file()));
    EXPECT_EQ(j.size(), 10u);
    EXPECT_NE(j["token"], "abc");
    // The damaged bytes are not lost.
    EXPECT_EQ(slurp(t.path / "state.json.bad"), bad);
  }
}

TEST(Store, FolderItMakesIsPrivate) {
  TempDir t;
  Store store(t.path / "config" / "quillo");
  EXPECT_EQ(mode(t.path / "config" / "quillo"), 0700u);
  EXPECT_EQ(mode(store.file()), 0600u);
  ASSERT_TRUE(writeFileAtomically(t.path / "pair.txt", "secret\n"));
  EXPECT_EQ(mode(t.path / "pair.txt"), 0600u);
  EXPECT_EQ(slurp(t.path / "pair.txt"), "secret\n");
}

TEST(Store, AnythingDroppedOnLoadIsKeptAsPrivateBadFile) {
  struct Case {
    const char* name;
    const char* file;
    bool dropsSomething;
  };
  const std::vector<Case> cases = {
      {"bad device record", R"({"devices":[{"id":"a","name":"A","added":1},{"id":"b"}]})", true},
      {"ill-typed key", R"({"menuBarIcon":"no"})", true},
      {"malformed room", R"({"room":"short"})", true},
      {"bad hidden entry", R"({"hidden":["a.png",3]})", true},
      {"clean file with missing and null keys", R"({"menuBarIcon":false,"relayHost":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    write(t.path / "state.json", c.file);
    fs::permissions(t.path / "state.json", fs::perms(0644));
    std::vector<std::string> lines;
    setLogTap([&](const std::string& l) { lines.push_back(l); });
    Store store(t.path);
    setLogTap(nullptr);
    EXPECT_EQ(fs::exists(t.path / "state.json.bad"), c.dropsSomething);
    EXPECT_EQ(lines.empty(), !c.dropsSomething);
    if (!c.dropsSomething) continue;
    EXPECT_EQ(slurp(t.path / "state.json.bad"), c.file);
    EXPECT_EQ(mode(t.path / "state.json.bad"), 0600u);
  }
}

TEST(Store, FileThatCannotBeReadStopsAndIsNotOverwritten) {
  TempDir t;
  // A folder where the file should be fails to read even for root.
  fs::create_directories(t.path / "a" / "state.json");
  EXPECT_THROW(Store(t.path / "a"), StoreError);
  EXPECT_TRUE(fs::is_directory(t.path / "a" / "state.json"));

  const std::string text = R"({"token":"abcdefghijkmnopqrstuvw"})";
  write(t.path / "b" / "state.json", text);
  fs::permissions(t.path / "b" / "state.json", fs::perms::none);
  // Root reads files whatever their mode: the load runs in a child that, as root, first becomes
  // an ordinary user (who may pass through the folders but not read the file).
  fs::permissions(t.path, fs::perms(0711));
  fs::permissions(t.path / "b", fs::perms(0755));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    try {
      Store store(t.path / "b");
      ::_exit(1);  // loaded an unreadable file
    } catch (const StoreError& e) {
      ::_exit(std::string(e.what()).find("state.json") != std::string::npos ? 0 : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable file was loaded; 2: the error does not "
                                       "name the file; 3: could not become an ordinary user";
  fs::permissions(t.path / "b" / "state.json", fs::perms::owner_read);
  EXPECT_EQ(slurp(t.path / "b" / "state.json"), text);
}

TEST(Store, UpdateRewritesFileThatDecodesToMemoryWithPrivateMode) {
  TempDir t;
  write(t.path / "state.json", R"({"token":"abcdefghijkmnopqrstuvw","junk":true})");
  fs::permissions(t.path / "state.json", fs::perms(0644));
  Store store(t.path);
  EXPECT_EQ(mode(store.file()), 0600u);
  store.update([](Store::State& s) {
    s.devices.push_back({"dev1234567890abcdef", "PIXEL \"7\" / é", 700000000.25});
    s.hidden.push_back("Screenshot 1.png");
  });
  EXPECT_EQ(mode(store.file()), 0600u);
  EXPECT_EQ(Store::decode(slurp(store.file())), store.snapshot());
  EXPECT_EQ(slurp(store.file()).find("junk"), std::string::npos);
  // A second store on the same folder sees the same state.
  EXPECT_EQ(Store(t.path).snapshot(), store.snapshot());
}

TEST(Store, ConcurrentUpdatesNeverLoseTheNewestSnapshot) {
  TempDir t;
  Store store(t.path);
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&store, w] {
      for (int i = 0; i < 25; ++i)
        store.update([&](Store::State& s) {
          s.hidden.push_back(std::to_string(w) + ":" + std::to_string(i));
        });
    });
  }
  for (auto& th : threads) th.join();
  auto onDisk = Store::decode(slurp(store.file()));
  EXPECT_EQ(onDisk.hidden.size(), 100u);
  EXPECT_EQ(onDisk, store.snapshot());
}

TEST(Store, UnwritableFolderIsSilent) {
  // A folder below a regular file cannot exist, even for root.
  TempDir t;
  write(t.path / "file", "x");
  Store store(t.path / "file" / "sub");
  store.update([](Store::State& s) { s.menuBarIcon = false; });
  EXPECT_FALSE(store.snapshot().menuBarIcon);
}
