// Tables, formatting, exclude patterns, scans, comparison and default actions of the sync engine.
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/excludes.h"
#include "qorsync/engine/plan.h"
#include "qorsync/engine/profiles.h"
#include "qorsync/engine/runner.h"
#include "qorsync/engine/safe_copy.h"
#include "qorsync/engine/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "platform/files.h"
#include "qorsync/engine/tests/tree_fixture.h"
#include "testing/special_files.h"
#include "text/json.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::files_below;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

// The unit is chosen before rounding, and a size moves up only on reaching 1024 of its unit:
// 1048575 / 1024 is 1023.999, which prints as "1024.0 KB", while one byte more gives "1.0 MB". TB
// is the last unit, so 1024 TB stays in TB. A missing size reads as zero bytes.
TEST(SyncTables, HumanSizeTexts) {
  const std::int64_t KB = 1024, TB = KB * KB * KB * KB;
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "0 B"},    {0, "0 B"},          {1, "1 B"},
      {1023, "1023 B"},         {1024, "1.0 KB"},    {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},   {1048576, "1.0 MB"}, {TB, "1.0 TB"},
      {TB * 1024, "1024.0 TB"},
  };
  // A missing size prints as -1 in the failure message, which tells it from the real 0 that
  // expects the same text.
  for (const auto& [n, want] : cases)
    EXPECT_EQ(human_size(n), want) << n.value_or(-1);
}

// The expected text holds a local time, so the timestamp is built with mktime from local calendar
// fields and the test passes in any time zone.
TEST(SyncTables, FmtShowsSizeAndLocalMinuteOrNothing) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 7;
  tm.tm_sec = 30;
  // With -1, mktime works out for itself whether daylight saving applies on that date; a fixed 0
  // or 1 could shift the hour in some zones.
  tm.tm_isdst = -1;
  // The fraction joins the 30 seconds already set: 09:07:30.75 must show as 09:07, cut to the
  // minute and not rounded up.
  double t = static_cast<double>(std::mktime(&tm)) + 0.75;
  EXPECT_EQ(_fmt(FileStat{1536, t}), "1.5 KB \u00b7 2024-03-05 09:07");
  EXPECT_EQ(_fmt(std::nullopt), "");
  // Times no calendar can show still give a cell, never a failure.
  for (double odd : {1e300, -1e300, std::nan("")})
    EXPECT_EQ(_fmt(FileStat{0, odd}), "0 B \u00b7 ?");
}

// The labels are compared by content, arrows included, because the user sees them as they stand. A
// key the table lacks gives a null pointer, not an empty label.
TEST(SyncTables, VocabularyTables) {
  EXPECT_STREQ(lookup(ACTION_LABEL, A_NONE), "\u2014  (skip)");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_L2R), "\u2192  copy to right");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_R2L), "\u2190  copy to left");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_DELR), "\u2192  delete right");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_DELL), "\u2190  delete left");
  EXPECT_STREQ(lookup(CAT_LABEL, "conflict"), "conflict (same date, diff size)");
  EXPECT_EQ(lookup(CAT_LABEL, "nothing"), nullptr);

  std::vector<std::string> mine = default_excludes();
  ASSERT_EQ(mine.size(), 15u);
  // Both spellings of the recycle bin are in the list although matching ignores case; the indexes
  // pin the order of the defaults as well as their content.
  EXPECT_EQ(mine[1], "$RECYCLE.BIN");
  EXPECT_EQ(mine[2], "$Recycle.Bin");
  EXPECT_EQ(mine[14], "*.qstmp");
  // Emptying this vector must not reach the defaults themselves: the next call still has to give
  // all 15.
  mine.clear();
  EXPECT_EQ(default_excludes().size(), 15u);
}

TEST(SyncTables, ConfigDirUnderAppDataEvenWhenItCannotBeMade) {
  TempDir tmp;
  // The value is copied before setenv, which may invalidate the pointer getenv returned. From then
  // on the pointer is only tested for null, which tells a variable that was unset from one that
  // was empty.
  const char* old = std::getenv("APPDATA");
  std::string saved = old ? old : "";
  ::setenv("APPDATA", tmp.str().c_str(), 1);
  EXPECT_EQ(_config_dir(), (tmp / "QOR Sync").string());
  EXPECT_TRUE(fs::is_directory(tmp / "QOR Sync"));
  // APPDATA now names a regular file, so no folder can be made below it. The path must still come
  // back, with no exception.
  put(tmp / "file", "x");
  ::setenv("APPDATA", (tmp / "file").c_str(), 1);
  EXPECT_EQ(_config_dir(), (tmp / "file" / "QOR Sync").string());
  // The environment belongs to the whole process, so later tests would see the temporary folder if
  // the old state, set or unset, were not put back.
  if (old)
    ::setenv("APPDATA", saved.c_str(), 1);
  else
    ::unsetenv("APPDATA");
}

// A configuration or profiles file is never written into what is no file: whatever lies under the
// name (a pipe, a link to a device or a pipe, a folder, a loop of links, a huge file) is kept aside
// as it lies, earlier copies kept, and a new file written; nothing is waited on.
TEST(SyncSettingsFiles, AWriteKeepsWhatIsNoFileAsideAndNeverWritesIntoIt) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "qorsync-config.json";
  const std::filesystem::path outside = tmp.path() / "outside";
  std::filesystem::create_directories(outside);
  // With ".bad" already taken, the next thing set aside has to go to ".bad.1", the name checked
  // below.
  std::ofstream(file.string() + ".bad") << "an earlier copy";
  for (const auto& c : qor::test::special_files("8 MB")) {
    // From the second round on, this clears the regular file that write_json left in the round
    // before. In the first round nothing is there, which remove does not treat as an error.
    std::filesystem::remove(file);
    const std::filesystem::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    // The state is recorded before the read and the write, so the comparison at the end of the
    // round covers both.
    const std::string before = qor::test::stat_line(node);
    // The read has to fail in a way the caller can tell from a plain missing file: no value, the
    // bad flag set, and the reason that belongs to this kind of node.
    bool bad = false;
    std::string reason;
    EXPECT_FALSE(read_json(file.string(), &bad, nullptr, &reason)) << c.what;
    EXPECT_TRUE(bad) << c.what;
    EXPECT_EQ(reason, c.reason);
    std::string error;
    ASSERT_TRUE(write_json(file.string(), Json{{"mode", "update"}}, &error, profiles_shape_ok))
        << c.what << error;
    // symlink_status looks at the name itself. The plain status would follow a link and accept one
    // that leads to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.what;
    EXPECT_EQ(text::json_loads(*platform::read_file(file)), (Json{{"mode", "update"}})) << c.what;
    const std::filesystem::path kept = file.string() + ".bad.1";
    // Where the node itself is set aside, it is looked for under its new name; otherwise it must
    // still lie where it was made. Either way its recorded state has to be the same as before.
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    // Freeing ".bad.1" lets the next round expect the same name again. What was kept can be a
    // folder, hence remove_all.
    std::filesystem::remove_all(kept);
  }
}

// The cases fix the order of the steps. Outer blanks go first, so "/ x /" keeps the blanks inside
// its slashes and gives " x ". Backslashes then become slashes, except in a complete bracket set:
// "[!\]\" keeps the one in the set and loses the trailing one, while "[\a" has no closing bracket
// and becomes "[/a". Outer slashes are stripped after that.
TEST(SyncExcludes, NormalisePattern) {
  const std::pair<const char*, const char*> cases[] = {
      {"  /Cache/  ", "cache"}, {"\\\\A\\B\\", "a/b"}, {"///", ""},        {"  ", ""},
      {"/ x /", " x "},         {"*.TMP", "*.tmp"},    {"\\ / \\", " / "}, {"A[\\]B\\c", "a[\\]b/c"},
      {"[!\\]\\", "[!\\]"},     {"[\\a", "[/a"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(_norm_pat(in), want) << in;
}

TEST(SyncExcludes, NamesAndPathsAsTheUserExpects) {
  const PatternList defaults = default_excludes();
  // Each case goes to one of two matchers, picked by is_path: a bare name is held against the last
  // part of a pattern, a path against its last part and the whole.
  struct Case {
    PatternList patterns;
    const char* text;
    bool is_path;
    bool excluded;
  };
  const Case cases[] = {
      {{}, "anything", false, false},
      {{"  ", "/", "\\/", " \\ "}, "anything", true, false},
      {{"$Recycle.Bin"}, "$RECYCLE.BIN", false, true},
      {{"$RECYCLE.BIN"}, "$Recycle.Bin", false, true},
      {{"RECYCLE?"}, "RECYCLER", false, true},
      {{"RECYCLE?"}, "RECYCLE", false, false},
      {{"*.tmp"}, ".tmp", true, true},
      {{"*.tmp"}, "build.TMP", false, true},
      {{"Recovery"}, "a/recovery/b/file.txt", true, true},
      {{"Recovery"}, "a/b/Recovery", true, true},
      {{"Recovery"}, "a/b/Recovery.txt", true, false},
      {{"*/cache/*"}, "anything", false, true},
      {{"*/cache/*"}, "x/y.txt", true, true},
      {{"docs/readme.txt"}, "readme.txt", true, true},
      {{"docs/readme.txt"}, "other/README.TXT", true, true},
      {{"docs/readme.txt"}, "docs", false, false},
      {{"a/b*c"}, "a/bx/yc", true, true},
      {{"a/b*c"}, "q/a/bx/yc", true, true},
      {{"a/b*c"}, "b/a/x", true, false},
      {{"Recovery"}, "a\\Recovery\\f", true, true},
      {{"a[\\]b.txt"}, "A\\B.txt", false, true},
      {{"a[\\]b.txt"}, "b.txt", false, false},
      {{"[!a]b"}, "cb", false, true},
      {{"[!a]b"}, "ab", false, false},
      {{"[]]x"}, "]x", false, true},
      {{"[ab"}, "[ab", false, true},
      {{"[^a]"}, "^", false, true},
      {{"ÄB*"}, "äbc", false, true},
      {defaults, "thumbs.db", false, true},
      {defaults, "work/.Trash-1000/f", true, true},
      {defaults, "notes.txt", true, false},
  };
  for (const Case& c : cases) {
    bool got = c.is_path ? path_excluded(c.text, &c.patterns) : name_excluded(c.text, &c.patterns);
    // The message shows the first pattern only, and an empty list has none to index.
    EXPECT_EQ(got, c.excluded) << c.text << " against " << (c.patterns.empty() ? "" : c.patterns[0]);
  }
  // A null list means no patterns at all, so nothing is excluded.
  EXPECT_FALSE(name_excluded("x", nullptr));
  EXPECT_FALSE(path_excluded("x/y", nullptr));
}

// The matcher against Python's fnmatch on lower-cased text, over generated names and patterns.
TEST(SyncExcludes, AgreesWithPythonFnmatch) {
  // The fixed seed gives the same 600 cases on each run. The engine's numbers are set by the C++
  // standard, and plain remainders are used because the library distributions may differ between
  // platforms.
  std::mt19937 rng(20240305);
  // The atoms favour characters with a meaning in patterns. Tab and newline must stay out, since
  // they separate the fields and lines of the case file.
  const std::vector<std::string> atoms = {"a", "B", ".", "*",  "?", "[", "]", "!",
                                          "^", "-", "/", "\\", " ", "Ä", "é", "x"};
  auto gen = [&](int max_len) {
    std::string s;
    // The length is 1 to max_len atoms, never 0. It counts atoms, not bytes: "Ä" and "é" take two
    // bytes each in UTF-8.
    int n = static_cast<int>(rng() % static_cast<unsigned>(max_len)) + 1;
    for (int i = 0; i < n; ++i)
      s += atoms[rng() % atoms.size()];
    return s;
  };
  TempDir tmp;
  std::vector<std::pair<std::string, std::string>> cases;
  for (int i = 0; i < 600; ++i)
    cases.emplace_back(gen(6), gen(5));
  {
    // The inner block closes the stream, so the whole file is written out before Python opens it.
    std::ofstream out(tmp / "cases.txt", std::ios::binary);
    for (auto& [t, p] : cases)
      out << t << '\t' << p << '\n';
  }
  // The script normalises patterns by itself and leaves only the matching to fnmatchcase, which
  // applies no case rule of the platform; both sides are lowered beforehand. For each line it
  // prints two digits, the name answer and then the path answer.
  const char* script = R"PY(
import sys, fnmatch
def slashed(p):
    # "\\" stands for "/" except inside a complete bracket set, where it is itself.
    out, i = "", 0
    while i < len(p):
        if p[i] == "[":
            j = i + 1
            if j < len(p) and p[j] == "!": j += 1
            if j < len(p) and p[j] == "]": j += 1
            j = p.find("]", j)
            if j >= 0:
                out += p[i:j + 1]
                i = j + 1
                continue
        out += "/" if p[i] == "\\" else p[i]
        i += 1
    return out
def norm(p):
    return slashed(p.strip()).strip("/").lower()
def name_ex(name, pat):
    n = norm(pat)
    if not n: return False
    part = n.rsplit("/", 1)[-1]
    return fnmatch.fnmatchcase(name.lower(), part)
def path_ex(rel, pat):
    p = rel.replace("\\", "/").lower()
    segs = p.split("/")
    n = norm(pat)
    if not n: return False
    if "/" not in n:
        return fnmatch.fnmatchcase(segs[-1], n) or any(fnmatch.fnmatchcase(f, n) for f in segs[:-1])
    last = n.rsplit("/", 1)[1]
    return fnmatch.fnmatchcase(segs[-1], last) or fnmatch.fnmatchcase(p, n) or fnmatch.fnmatchcase(p, "*/" + n)
for line in open(sys.argv[1], encoding="utf-8"):
    t, p = line.rstrip("\n").split("\t")
    print(int(name_ex(t, p)), int(path_ex(t, p)))
)PY";
  auto r = run({"python3", "-c", script, (tmp / "cases.txt").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  std::istringstream answers(r.out);
  for (auto& [t, p] : cases) {
    // The answers carry no key: the nth pair of numbers belongs to the nth case, so both loops
    // must go through the cases in the same order.
    int name_want = -1, path_want = -1;
    answers >> name_want >> path_want;
    // One pattern per list keeps each answer tied to a single pattern; in a longer list another
    // one could hide a wrong answer.
    PatternList pats{p};
    EXPECT_EQ(name_excluded(t, &pats), name_want == 1) << "name '" << t << "' pattern '" << p << "'";
    EXPECT_EQ(path_excluded(t, &pats), path_want == 1) << "path '" << t << "' pattern '" << p << "'";
  }
}

// Only an existing folder counts as available. An empty path, a regular file and a missing name
// each give false without an exception.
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
  // The pattern "*.tmp" holds for folders too, so this one is pruned and inside.txt never appears,
  // although its own name matches nothing.
  put(L / "build.tmp" / "inside.txt", "6");
  put(L / "outside" / "target.txt", "seven");
  // Three kinds of link have three outcomes: a link to a file is listed like a file, a dangling
  // one is dropped, and a link to a folder is not entered but reported as a hold.
  fs::create_symlink(L / "top.txt", L / "link-to-file");
  fs::create_symlink(L / "nowhere", L / "dangling");
  fs::create_symlink(L / "a", L / "link-to-folder");
  const PatternList excludes = default_excludes();

  ScanResult r = scan_tree(L.string(), &excludes);
  // The map allows lookup by path but sorts by itself, so the order of the scan has to be checked
  // on r.files further down.
  std::map<std::string, FileStat> got(r.files.begin(), r.files.end());
  std::set<std::string> keys;
  for (auto& [k, v] : got)
    keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"a/b/deep.txt", "keep/kept.txt", "link-to-file",
                                         "outside/target.txt", "top.txt"}));
  EXPECT_EQ(got["link-to-file"].size, 1);  // details of the link's target
  EXPECT_EQ(got["a/b/deep.txt"].size, 2);
  ASSERT_EQ(r.holds.size(), 1u);
  EXPECT_EQ(r.holds[0].rel, "link-to-folder");
  EXPECT_TRUE(
      std::is_sorted(r.files.begin(), r.files.end(), [](auto& a, auto& b) { return a.first < b.first; }));

  // The find command spells out only the defaults that matter in this tree: Recovery and *.tmp are
  // pruned with all below them, and thumbs.db is left out. "-xtype f" adds links whose target is a
  // file, and "%P" prints paths relative to L, the form of the scan's keys.
  auto f = run({"find",   "-P", L.string(), "(",  "-name", "Recovery",  "-o",      "-name",
                "*.tmp",  ")",  "-prune",   "-o", "(",     "-type",     "f",       "-o",
                "-xtype", "f",  ")",        "!",  "-name", "thumbs.db", "-printf", "%P\\n"});
  ASSERT_EQ(f.exit_code, 0) << f.err_tail;
  std::set<std::string> oracle;
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);)
    oracle.insert(line);
  // find lists in no fixed order, so the two are compared as sets.
  EXPECT_EQ(keys, oracle);

  // A missing root scans as an empty tree instead of throwing.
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
      // File sizes run from a + b + f = 0 upwards, so the tree also holds empty files, which must
      // be counted like the others.
      for (int f = 0; f < 5; ++f)
        put(db / ("f" + std::to_string(f) + ".txt"), std::string(static_cast<std::size_t>(a + b + f), 'x'));
      // These links lead back to the root, so a scan that followed one would go round in circles.
      // They fall on 18 of the 72 inner folders; with four "loop" links and "top-link" the scan
      // must report 23 holds.
      if ((a + b) % 4 == 0) fs::create_symlink(L, db / ("up" + std::to_string(b)));
    }
    if (a % 3 == 0) fs::create_symlink(L, da / "loop");
  }
  fs::create_symlink(L / "d1", L / "top-link");
  // The script enters a folder at its place among the links of its parent, so a link listed after
  // a folder comes after the holds found below that folder. Entries stay in scandir order,
  // unsorted, which the scan has to reproduce.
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
  // Threads may finish in a different order each time, so several rounds give a dependence on
  // their timing a chance to show.
  for (int round = 0; round < 3; ++round) {
    ScanResult r = scan_tree(L.string());
    std::string got;
    for (const ScanHold& h : r.holds) {
      EXPECT_NE(h.reason.find("folder is a symbolic link"), std::string::npos) << h.reason;
      // The trailing newline matches Python's print, so the two texts can be compared whole.
      got += h.rel + "\n";
    }
    EXPECT_EQ(got, want.out);
    // 12 * 6 * 5 is 360: each file is found once, and none again through a link.
    EXPECT_EQ(r.files.size(), 12u * 6u * 5u);
    EXPECT_TRUE(
        std::is_sorted(r.files.begin(), r.files.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  }
}

// Times up to and including 2 seconds apart count as the same date, and only then does size decide
// between equal and conflict. Past that the later time wins whatever the sizes: 1 byte at 103.0 is
// newer than 900 bytes at 100.0.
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

TEST(SyncCompare, DefaultActionTable) {
  const char* cats[] = {"left_only", "right_only", "left_newer", "right_newer", "conflict", "equal"};
  // The actions stand in the order of cats. "Mirror" with a capital gets the twoway row: mode
  // names are matched by case, and an unknown one falls back to twoway, which deletes nothing.
  // Only mirror deletes, and it also overwrites a newer right file.
  const std::map<std::string, std::vector<const char*>> table = {
      {"mirror", {A_L2R, A_DELR, A_L2R, A_L2R, A_L2R, A_NONE}},
      {"update", {A_L2R, A_NONE, A_L2R, A_NONE, A_NONE, A_NONE}},
      {"twoway", {A_L2R, A_R2L, A_L2R, A_R2L, A_NONE, A_NONE}},
      {"Mirror", {A_L2R, A_R2L, A_L2R, A_R2L, A_NONE, A_NONE}},
  };
  for (const auto& [mode, actions] : table) {
    for (int i = 0; i < 6; ++i)
      EXPECT_STREQ(default_action(cats[i], mode), actions[i]) << mode << " " << cats[i];
  }
  // Unlike an unknown mode, an unknown category has no fallback and throws.
  EXPECT_THROW(default_action("gone", "mirror"), std::out_of_range);
}

// Every category from a real pair of trees, the order of the entries and the excludes of both sides.
TEST(SyncCompare, CategoriesOfTwoTrees) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  const double t = 1700000000.0;
  put(L / "only-left.txt", "l", t);
  put(R / "only-right.txt", "r", t);
  // The sizes differ here as well, yet the 10 seconds settle it: the entry is left_newer, not a
  // conflict.
  put(L / "newer-left.txt", "abc", t + 10);
  put(R / "newer-left.txt", "abcdef", t);
  put(L / "newer-right.txt", "abc", t);
  put(R / "newer-right.txt", "abc", t + 2.5);
  // The times are exactly 2.0 seconds apart, the edge of the tolerance, so the sizes 3 and 4 make
  // this a conflict.
  put(L / "conflict.txt", "abc", t);
  put(R / "conflict.txt", "abcd", t + 2.0);
  put(L / "same.txt", "same", t);
  put(R / "same.txt", "same", t + 1.5);
  // Paths are compared by exact bytes, so these are two one-sided files and not a pair.
  put(L / "Case.txt", "c", t);
  put(R / "case.txt", "c", t);
  // "." is the byte just before "/", so dir.txt must come ahead of dir/in.txt; ordering folder by
  // folder could turn them round.
  put(L / "dir.txt", "d", t);
  put(L / "dir" / "in.txt", "d", t);
  // One excluded item lies on each side, to show that the patterns apply to both scans. Neither
  // may turn up as a one-sided entry.
  put(L / "Recovery" / "skip.txt", "x", t);
  put(R / "sub" / "thumbs.db", "x", t);
  // Only files make entries, so an empty folder leaves no trace in the comparison.
  fs::create_directories(L / "empty");
  const PatternList excludes = default_excludes();

  std::vector<SyncEntry> entries = compare(L.string(), R.string(), &excludes);
  std::vector<std::pair<std::string, std::string>> got;
  for (const SyncEntry& e : entries)
    got.emplace_back(e.rel, e.category);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Case.txt", "left_only"},          {"case.txt", "right_only"},
      {"conflict.txt", "conflict"},       {"dir.txt", "left_only"},
      {"dir/in.txt", "left_only"},        {"newer-left.txt", "left_newer"},
      {"newer-right.txt", "right_newer"}, {"only-left.txt", "left_only"},
      {"only-right.txt", "right_only"},   {"same.txt", "equal"},
  };
  EXPECT_EQ(got, want);
  for (const SyncEntry& e : entries) {
    EXPECT_EQ(e.left.has_value(), e.category != "right_only") << e.rel;
    EXPECT_EQ(e.right.has_value(), e.category != "left_only") << e.rel;
    EXPECT_TRUE(e.blocked.empty()) << e.rel;
  }

  // Each row follows the order of want above: in mirror, the two A_DELR stand for case.txt and
  // only-right.txt, the files found only on the right.
  const std::map<std::string, std::vector<std::string>> by_mode = {
      {"mirror", {A_L2R, A_DELR, A_L2R, A_L2R, A_L2R, A_L2R, A_L2R, A_L2R, A_DELR, A_NONE}},
      {"update", {A_L2R, A_NONE, A_NONE, A_L2R, A_L2R, A_L2R, A_NONE, A_L2R, A_NONE, A_NONE}},
      {"twoway", {A_L2R, A_R2L, A_NONE, A_L2R, A_L2R, A_L2R, A_R2L, A_L2R, A_R2L, A_NONE}},
  };
  for (const auto& [mode, actions] : by_mode) {
    PairPlan plan = plan_pair(L.string(), R.string(), &excludes, mode, false);
    // The loop below indexes both lists by the same number, so a difference in length has to stop
    // the test here.
    ASSERT_EQ(plan.entries.size(), actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i)
      EXPECT_EQ(plan.entries[i].action, actions[i]) << mode << " " << plan.entries[i].rel;
  }
  EXPECT_TRUE(compare((tmp / "none1").string(), (tmp / "none2").string()).empty());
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
    // Several names exclude each other: "b" cannot be a file and also the folder of "b/x". Which
    // one a side gets depends on the draws, so one side may have a file where the other has a
    // folder. "\xff" is not valid UTF-8 and must pass through as a plain byte.
    const std::vector<std::string> names = {"b",        "b.txt", "b-c",     "b0",    "B",
                                            "\xc3\xa9", "\xff",  "a b",     "b/x",   "b/y/z",
                                            "b.txt/q",  "c/b",   "c/b.txt", "c/b/d", "d/e/f/g"};
    for (const fs::path& side : {L, R}) {
      for (const std::string& n : names) {
        // About a third of the names are skipped, drawn separately for each side, which yields
        // one-sided files as well as pairs.
        if (rng() % 3 == 0) continue;
        std::error_code ec;
        // A name already made a folder (or a file) on this side is left out.
        fs::create_directories((side / n).parent_path(), ec);
        if (ec || fs::exists(side / n)) continue;
        put(side / n, std::string(rng() % 5, 'x'), 1700000000.0 + static_cast<double>(rng() % 10));
      }
    }
    // The draws could leave a side without a single file, and find fails on a missing root.
    fs::create_directories(L);
    fs::create_directories(R);
    // Fields end in a NUL, the one byte a path can't contain, so odd names can't break the
    // parsing. Each file gives three: path, size and time.
    auto listing = [&](const fs::path& root) {
      auto r = run({"find", root.string(), "-type", "f", "-printf", "%P\\0%s\\0%T@\\0"});
      EXPECT_EQ(r.exit_code, 0) << r.err_tail;
      std::map<std::string, std::pair<std::int64_t, double>> out;
      std::vector<std::string> parts;
      for (std::size_t at = 0, cut; (cut = r.out.find('\0', at)) != std::string::npos; at = cut + 1)
        parts.push_back(r.out.substr(at, cut - at));
      // The bound i + 2 keeps all three reads inside the list and passes over an incomplete group
      // at the end.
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
      // A double near 1.7e9 has steps of about 2.4e-7, so times read from decimal text may be
      // slightly off; 1e-6 allows for that.
      if (e.left) EXPECT_NEAR(e.left->mtime, left[rel].second, 1e-6) << rel;
      // The category is derived from the sides that exist; _cmp is called only when both do, as it
      // needs the details of each.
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

TEST(SyncCompare, FolderLinksHoldTheirPaths) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R", elsewhere = tmp / "elsewhere";
  put(L / "sub" / "a.txt", "a");
  put(L / "free.txt", "f");
  put(elsewhere / "private.txt", "p");
  fs::create_directories(R);
  // Copying sub/a.txt to the right would write through this link into a folder outside R.
  fs::create_directory_symlink(elsewhere, R / "sub");
  std::vector<SideHold> holds;
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  // There are two entries and not three: private.txt behind the link is not listed, so mirror
  // can't choose to delete it.
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].rel, "free.txt");
  EXPECT_EQ(plan.entries[0].action, A_L2R);
  EXPECT_EQ(plan.entries[1].rel, "sub/a.txt");
  EXPECT_EQ(plan.entries[1].action, A_NONE);
  EXPECT_NE(plan.entries[1].blocked.find("symbolic link"), std::string::npos) << plan.entries[1].blocked;
  // The hold is recorded once, for the right side where the link lies, while the left file below
  // the same path is blocked by it.
  ASSERT_EQ(plan.holds.size(), 1u);
  EXPECT_FALSE(plan.holds[0].left);
}

// Folders that lie inside one another are never synced: a mirror would delete the source.
TEST(SyncCompare, NestedFoldersAreLeftAlone) {
  TempDir tmp;
  put(tmp / "data" / "a.txt", "a");
  put(tmp / "data" / "backup" / "old.txt", "o");
  fs::create_symlink(tmp / "data", tmp / "alias");
  // The pairs cover the right inside the left, the left inside the right, and one folder under two
  // names. The last can't be seen from the path texts, only by resolving the link.
  const std::pair<fs::path, fs::path> pairs[] = {{tmp / "data", tmp / "data" / "backup"},
                                                 {tmp / "data" / "backup", tmp / "data"},
                                                 {tmp / "data", tmp / "alias"}};
  for (const auto& [l, r] : pairs) {
    PairPlan plan = plan_pair(l.string(), r.string(), nullptr, "mirror", false);
    // Without entries the loop would check nothing and the test would pass for no reason.
    ASSERT_FALSE(plan.entries.empty());
    for (const SyncEntry& e : plan.entries) {
      EXPECT_EQ(e.action, A_NONE) << l << " " << r << " " << e.rel;
      EXPECT_NE(e.blocked.find("inside one another"), std::string::npos) << e.blocked;
    }
  }
  // The name starts with the text "data" but is a sibling, so a plain prefix test on the paths
  // would block it wrongly.
  fs::create_directories(tmp / "data-copy");
  PairPlan sibling =
      plan_pair((tmp / "data").string(), (tmp / "data-copy").string(), nullptr, "mirror", false);
  ASSERT_EQ(sibling.entries.size(), 2u);
  for (const SyncEntry& e : sibling.entries)
    EXPECT_EQ(e.action, A_L2R) << e.rel;
}

// An unattended mirror from a left folder that scans empty deletes nothing on the right.
TEST(SyncCompare, UnattendedMirrorFromEmptyLeftDeletesNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "L");
  put(tmp / "R" / "precious.txt", "p");
  // The two plans differ only in the last argument. With false, a person sees the plan, so the
  // delete is offered; with true the entry stays listed but gets no action, and a note records
  // that.
  PairPlan manual = plan_pair((tmp / "L").string(), (tmp / "R").string(), nullptr, "mirror", false);
  ASSERT_EQ(manual.entries.size(), 1u);
  EXPECT_EQ(manual.entries[0].action, A_DELR);
  PairPlan unattended = plan_pair((tmp / "L").string(), (tmp / "R").string(), nullptr, "mirror", true);
  ASSERT_EQ(unattended.entries.size(), 1u);
  EXPECT_EQ(unattended.entries[0].action, A_NONE);
  EXPECT_EQ(unattended.notes.size(), 1u);
}

}  // namespace
}  // namespace qorsync
