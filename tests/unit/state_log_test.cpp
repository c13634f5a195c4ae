#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/log.hpp"
#include "tests/unit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillo;

namespace {
using test::slurp;
using test::TempDir;
// 2026-05-01T09:41:07Z
WallTime sample() { return WallTime(std::chrono::seconds(1777628467)); }
}  // namespace

TEST(Log, LineFormat) {
  EXPECT_EQ(LogQ::line(sample(), "hello"), "2026-05-01T09:41:07Z hello\n");
  EXPECT_EQ(LogQ::line(sample() + std::chrono::milliseconds(999), "a\nb"),
            "2026-05-01T09:41:07Z a\nb\n");
}

TEST(Log, CreatesFolderAndFileAndAppendsInOrder) {
  TempDir t;
  LogQ q(t.path / "state" / "quillo" / "quillo.log", {});
  q.write(sample(), "one");
  q.write(sample(), "two");
  q.flush();
  EXPECT_EQ(slurp(q.file()), "2026-05-01T09:41:07Z one\n2026-05-01T09:41:07Z two\n");
  // For this user only: the log names phones and relays.
  struct stat st {};
  ASSERT_EQ(::stat(q.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(q.file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Log, SizeCapDropsTheHistoryOnlyPastOneMillionBytes) {
  for (auto [size, keeps] : {std::pair{1'000'000, true}, std::pair{1'000'001, false}}) {
    TempDir t;
    fs::path file = t.path / "quillo.log";
    std::ofstream(file) << std::string(static_cast<size_t>(size), 'x');
    LogQ q(file, t.path / "dev.log");
    std::ofstream(t.path / "dev.log") << std::string(2'000'000, 'y');
    q.write(sample(), "next");
    q.flush();
    EXPECT_EQ(fs::file_size(file), keeps ? size + 26u : 26u) << size;
    // The developer copy is never capped.
    EXPECT_EQ(fs::file_size(t.path / "dev.log"), 2'000'026u);
  }
}

TEST(Log, MissingDeveloperFolderLosesOnlyThatCopy) {
  TempDir t;
  LogQ q(t.path / "quillo.log", t.path / "absent" / "quillo.log");
  q.write(sample(), "x");
  q.flush();
  EXPECT_TRUE(fs::exists(t.path / "quillo.log"));
  EXPECT_FALSE(fs::exists(t.path / "absent"));
}

TEST(Log, PrettyPath) {
  const fs::path home = "/home/ada";
  EXPECT_EQ(prettyPath("/home/ada/Documents/Screenshots", home), "~/Documents/Screenshots");
  EXPECT_EQ(prettyPath("/home/ada", home), "~");
  EXPECT_EQ(prettyPath("/media/data/Shots", home), "/media/data/Shots");
}
