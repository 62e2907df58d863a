// Folder scans and their comparison on real trees, with `find` and Python's os.scandir as judges.
#include "qorsync/engine/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

TEST(SyncScan, DirAvailable) {
  TempDir tmp;
  put(tmp / "file", "x");
  EXPECT_FALSE(_dir_available(""));
  EXPECT_FALSE(_dir_available((tmp / "file").string()));
  EXPECT_FALSE(_dir_available((tmp / "missing").string()));
  EXPECT_TRUE(_dir_available(tmp.str()));
}

// Scan keys of a tree with pruned folders, skipped files and links, against `find -P`.
TEST(SyncScan, RelativePathsExcludesAndLinks) {
  TempDir tmp;
  fs::path L = tmp / "L";
  put(L / "top.txt", "1");
  put(L / "a" / "b" / "deep.txt", "22");
  put(L / "Recovery" / "x" / "hidden.txt", "3");
  put(L / "keep" / "thumbs.db", "4");
  put(L / "keep" / "kept.txt", "5");
  put(L / "build.tmp" / "inside.txt", "6");
  put(L / "outside" / "target.txt", "seven");
  fs::create_symlink(L / "top.txt", L / "link-to-file");
  fs::create_symlink(L / "nowhere", L / "dangling");
  fs::create_symlink(L / "a", L / "link-to-folder");
  const PatternList excludes = default_excludes();

  ScanResult r = scan_tree(L.string(), &excludes);
  std::map<std::string, FileStat> got(r.files.begin(), r.files.end());
  std::set<std::string> keys;
  for (auto& [k, v] : got)
    keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"a/b/deep.txt", "keep/kept.txt", "link-to-file",
                                         "outside/target.txt", "top.txt"}));
  EXPECT_EQ(got["link-to-file"].size, 1);  // details of the link's target
  EXPECT_EQ(got["a/b/deep.txt"].size, 2);
  // What is left out and not excluded is held, the listing's files before its folders.
  ASSERT_EQ(r.holds.size(), 2u);
  EXPECT_EQ(r.holds[0].rel, "dangling");
  EXPECT_FALSE(r.holds[0].folder);
  EXPECT_EQ(r.holds[1].rel, "link-to-folder");
  EXPECT_TRUE(
      std::is_sorted(r.files.begin(), r.files.end(), [](auto& a, auto& b) { return a.first < b.first; }));

  auto f = run({"find",   "-P", L.string(), "(",  "-name", "Recovery",  "-o",      "-name",
                "*.tmp",  ")",  "-prune",   "-o", "(",     "-type",     "f",       "-o",
                "-xtype", "f",  ")",        "!",  "-name", "thumbs.db", "-printf", "%P\\n"});
  ASSERT_EQ(f.exit_code, 0) << f.err_tail;
  std::set<std::string> oracle;
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);)
    oracle.insert(line);
  EXPECT_EQ(keys, oracle);

  EXPECT_TRUE(scan_tree((tmp / "missing").string()).files.empty());
}

// A wide and deep tree scanned on several threads: the files are those `find -P` lists, and the holds
// (folder links at every depth) come in the order a one-thread top-down walk meets them, each folder's
// own before its subfolders', in listing order (Python's os.scandir walk is the judge).
TEST(SyncScan, ManyFoldersKeepTheWalksOrderOfHolds) {
  TempDir tmp;
  fs::path L = tmp / "L";
  for (int a = 0; a < 12; ++a) {
    fs::path da = L / ("d" + std::to_string(a));
    for (int b = 0; b < 6; ++b) {
      fs::path db = da / ("s" + std::to_string((b * 7) % 6));
      for (int f = 0; f < 5; ++f)
        put(db / ("f" + std::to_string(f) + ".txt"), std::string(static_cast<std::size_t>(a + b + f), 'x'));
      if ((a + b) % 4 == 0) fs::create_symlink(L, db / ("up" + std::to_string(b)));
    }
    if (a % 3 == 0) fs::create_symlink(L, da / "loop");
  }
  fs::create_symlink(L / "d1", L / "top-link");
  const char* oracle = R"PY(
import os, sys
def walk(path, rel, out):
    entries = list(os.scandir(path))
    subs = []
    for e in entries:
        if e.is_dir(follow_symlinks=False):
            subs.append((e.name, False))
        elif e.is_symlink() and e.is_dir():
            subs.append((e.name, True))
    for name, link in subs:
        r = name if not rel else rel + "/" + name
        if link:
            out.append(r)
        else:
            walk(os.path.join(path, name), r, out)
out = []
walk(sys.argv[1], "", out)
print("\n".join(out))
)PY";
  auto want = run({"python3", "-c", oracle, L.string()});
  ASSERT_EQ(want.exit_code, 0) << want.err_tail;
  for (int round = 0; round < 3; ++round) {
    ScanResult r = scan_tree(L.string());
    std::string got;
    for (const ScanHold& h : r.holds) {
      EXPECT_NE(h.reason.find("folder is a symbolic link"), std::string::npos) << h.reason;
      got += h.rel + "\n";
    }
    EXPECT_EQ(got, want.out);
    EXPECT_EQ(r.files.size(), 12u * 6u * 5u);
    EXPECT_TRUE(
        std::is_sorted(r.files.begin(), r.files.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  }
}

TEST(SyncCompare, CmpTolerance) {
  struct Case {
    FileStat l, r;
    const char* want;
  };
  const Case cases[] = {
      {{10, 100.0}, {10, 101.5}, "equal"},       {{10, 100.0}, {10, 102.0}, "equal"},
      {{10, 102.0}, {10, 100.0}, "equal"},       {{10, 102.5}, {10, 100.0}, "left_newer"},
      {{10, 100.0}, {10, 102.5}, "right_newer"}, {{10, 100.0}, {11, 102.0}, "conflict"},
      {{10, 100.0}, {11, 100.0}, "conflict"},    {{1, 103.0}, {900, 100.0}, "left_newer"},
      {{900, 100.0}, {1, 103.0}, "right_newer"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(_cmp(c.l, c.r), c.want) << c.l.mtime << " vs " << c.r.mtime;
}

// A folder link on either side is never entered, and nothing at or below it gets an action.
// Names that sort around "/" and each other ("b", "b.txt", "b-c", "b0", a folder "b"), bytes above
// 0x7f, a file on one side where the other has a folder: the comparison lists every file of either
// side once, with its details, in ascending byte order of its relative path. `find` is the judge.
TEST(SyncCompare, EntriesComeInPathOrderWithTheirDetails) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    fs::path L = tmp / "L", R = tmp / "R";
    std::mt19937 rng(seed);
    const std::vector<std::string> names = {"b",        "b.txt", "b-c",     "b0",    "B",
                                            "\xc3\xa9", "\xff",  "a b",     "b/x",   "b/y/z",
                                            "b.txt/q",  "c/b",   "c/b.txt", "c/b/d", "d/e/f/g"};
    for (const fs::path& side : {L, R}) {
      for (const std::string& n : names) {
        if (rng() % 3 == 0) continue;
        std::error_code ec;
        // A name already made a folder (or a file) on this side is left out.
        fs::create_directories((side / n).parent_path(), ec);
        if (ec || fs::exists(side / n)) continue;
        put(side / n, std::string(rng() % 5, 'x'), 1700000000.0 + static_cast<double>(rng() % 10));
      }
    }
    fs::create_directories(L);
    fs::create_directories(R);
    auto listing = [&](const fs::path& root) {
      auto r = run({"find", root.string(), "-type", "f", "-printf", "%P\\0%s\\0%T@\\0"});
      EXPECT_EQ(r.exit_code, 0) << r.err_tail;
      std::map<std::string, std::pair<std::int64_t, double>> out;
      std::vector<std::string> parts;
      for (std::size_t at = 0, cut; (cut = r.out.find('\0', at)) != std::string::npos; at = cut + 1)
        parts.push_back(r.out.substr(at, cut - at));
      for (std::size_t i = 0; i + 2 < parts.size(); i += 3)
        out[parts[i]] = {std::stoll(parts[i + 1]), std::stod(parts[i + 2])};
      return out;
    };
    auto left = listing(L), right = listing(R);
    std::vector<SyncEntry> entries = compare(L.string(), R.string());
    std::set<std::string> all;
    for (auto& [k, v] : left)
      all.insert(k);
    for (auto& [k, v] : right)
      all.insert(k);
    ASSERT_EQ(entries.size(), all.size());
    std::size_t i = 0;
    for (const std::string& rel : all) {  // std::set orders by bytes, as the comparison must
      const SyncEntry& e = entries[i++];
      EXPECT_EQ(e.rel, rel);
      EXPECT_EQ(e.left.has_value(), left.count(rel) == 1) << rel;
      EXPECT_EQ(e.right.has_value(), right.count(rel) == 1) << rel;
      if (e.left) EXPECT_EQ(e.left->size, left[rel].first) << rel;
      if (e.right) EXPECT_EQ(e.right->size, right[rel].first) << rel;
      if (e.left) EXPECT_NEAR(e.left->mtime, left[rel].second, 1e-6) << rel;
      const char* want = !e.right ? "left_only" : !e.left ? "right_only" : _cmp(*e.left, *e.right);
      EXPECT_EQ(e.category, want) << rel;
    }
    // The flat listing of one side comes in the same order.
    ScanResult flat = scan_tree(L.string());
    ASSERT_EQ(flat.files.size(), left.size());
    std::size_t j = 0;
    for (const auto& [rel, st] : left) {
      EXPECT_EQ(flat.files[j].first, rel);
      EXPECT_EQ(flat.files[j].second.size, st.first);
      ++j;
    }
  }
}

}  // namespace
}  // namespace qorsync
