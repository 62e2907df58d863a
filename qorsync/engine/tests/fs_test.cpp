// Low-level file access of the engine: error texts, path helpers, the details of a file, and how a
// folder's entries are told apart. `stat` and `find` are the judges.
#include "qorsync/engine/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

TEST(SyncFs, ErrorsAndPaths) {
  EXPECT_EQ(os_error(ENOENT, "/x/y"), "No such file or directory: /x/y");
  try {
    fail(EACCES, "/locked");
    ADD_FAILURE() << "no error thrown";
  } catch (const SyncError& e) {
    EXPECT_STREQ(e.what(), "Permission denied: /locked");
  }
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"/r", "a/b", "/r/a/b"}, {"/r/", "a", "/r/a"}, {"/", "a", "/a"}, {"", "a", "a"}, {"/r", "", "/r/"}};
  for (auto [root, rel, want] : joins)
    EXPECT_EQ(full_path(root, rel), want) << root << " + " << rel;
  const std::tuple<const char*, const char*, bool> inside[] = {
      {"/data", "/data", true},    {"/data", "/data/x", true}, {"/data", "/database", false},
      {"/data", "/dat", false},    {"/", "/anything", true},   {"", "/data", false},
      {"/data/", "/data/x", true},
  };
  for (auto [base, path, want] : inside)
    EXPECT_EQ(within(base, path), want) << base << " / " << path;
}

TEST(SyncFs, DetailsAndResolvedPaths) {
  TempDir tmp;
  put(tmp / "real" / "f.bin", std::string(1234, 'x'), 1700000000.125);
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  struct stat st;
  ASSERT_EQ(::stat((tmp / "link" / "f.bin").c_str(), &st), 0);
  const FileStat got = stat_of(st);
  auto judge = run({"stat", "-L", "-c", "%s %.9Y", (tmp / "link" / "f.bin").string()});
  ASSERT_EQ(judge.exit_code, 0) << judge.err_tail;
  std::int64_t size = 0;
  double mtime = 0;
  std::istringstream(judge.out) >> size >> mtime;
  EXPECT_EQ(got.size, size);
  EXPECT_DOUBLE_EQ(got.mtime, mtime);
  EXPECT_DOUBLE_EQ(mtime_of(st), 1700000000.125);

  const std::string real = fs::canonical(tmp / "real").string();
  EXPECT_EQ(resolved((tmp / "link").string()), real);
  EXPECT_EQ(resolved((tmp / "link" / "f.bin").string()), real + "/f.bin");
  EXPECT_EQ(resolved((tmp / "missing").string()), "");
}

// One spelling per folder typed: keys that are equal name one folder (as `stat` tells folders apart,
// by device and inode), and what only a link's target decides ("..") is left as typed.
TEST(SyncFs, FolderKeysGiveEachFolderOneSpelling) {
  TempDir tmp;
  const std::string t = tmp.str();
  fs::create_directories(tmp / "real" / "sub");
  fs::create_directory_symlink(tmp / "real" / "sub", tmp / "link");
  const std::string here = fs::current_path().string();
  const std::pair<std::string, std::string> keys[] = {
      {t + "/real", t + "/real"},
      {t + "/real/", t + "/real"},
      {t + "/real///", t + "/real"},
      {t + "//real", t + "/real"},
      {t + "/./real/.", t + "/real"},
      {t + "/link/..", t + "/link/.."},  // the link's parent is "real", not the folder holding the link
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"", ""},
      {"rel/dir/", here + "/rel/dir"},
      {".", here},
      {"a\\b", here + "/a\\b"},  // a backslash is part of a name here
  };
  for (const auto& [typed, want] : keys)
    EXPECT_EQ(folder_key(typed), want) << typed;
  auto id = [](const std::string& path) {
    auto r = run({"stat", "-L", "-c", "%d:%i", path});
    EXPECT_EQ(r.exit_code, 0) << path << r.err_tail;
    return r.out;
  };
  const std::string spellings[] = {t + "/real", t + "/real/", t + "//real/.", t + "/link/..", t};
  for (const std::string& a : spellings) {
    for (const std::string& b : spellings) {
      if (folder_key(a) == folder_key(b)) EXPECT_EQ(id(a), id(b)) << a << " and " << b;
    }
  }
  EXPECT_NE(id(t + "/link/.."), id(t));
  EXPECT_EQ(id(t + "/link/.."), id(t + "/real"));
}

// Every kind of entry a folder may hold, told apart as `find` tells them (%y the entry itself, %Y what
// it leads to): folders and links to folders as folders, everything else as a file, with details only
// for a link that leads to something that is not a folder.
TEST(SyncFs, FolderEntriesAreToldApartAsFindTellsThem) {
  TempDir tmp;
  const fs::path d = tmp / "d";
  put(d / "file.txt", "12345");
  fs::create_directories(d / "folder");
  fs::create_symlink(d / "file.txt", d / "link-to-file");
  fs::create_directory_symlink(d / "folder", d / "link-to-folder");
  fs::create_symlink(d / "nowhere", d / "dangling");
  fs::create_symlink(d / "loop", d / "loop");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_symlink(d / "pipe", d / "link-to-pipe");
  put(d / ".hidden", "");

  std::map<std::string, std::string> got;  // name -> "folder" / "folder link" / "file" / "file <size>"
  DIR* dir = ::opendir(d.c_str());
  ASSERT_NE(dir, nullptr);
  const int err = classify_folder(
      dir,
      [&](const std::string& name, const struct stat* known) {
        got[name] = known ? "file " + std::to_string(known->st_size) : "file";
      },
      [&](std::string name, bool link) { got[name] = link ? "folder link" : "folder"; },
      [&](const std::string& name, int) { got[name] = "untyped"; });
  ::closedir(dir);
  EXPECT_EQ(err, 0);

  auto listing = run({"find", d.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f %y %Y\\n"});
  ASSERT_EQ(listing.exit_code, 0) << listing.err_tail;
  std::map<std::string, std::string> want;
  std::istringstream lines(listing.out);
  for (std::string name, self, target; lines >> name >> self >> target;) {
    const bool link = self == "l";
    if (target == "d") {
      want[name] = link ? "folder link" : "folder";
    } else if (link && target != "N" && target != "L") {
      struct stat st;
      ASSERT_EQ(::stat((d / name).c_str(), &st), 0) << name;
      want[name] = "file " + std::to_string(st.st_size);
    } else {
      want[name] = "file";
    }
  }
  EXPECT_EQ(want.size(), 9u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got["link-to-file"], "file 5");
}

}  // namespace
}  // namespace qorsync
