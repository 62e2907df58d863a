// The plan of a folder pair: the default actions of each mode, and the places it proposes nothing.
#include "qorsync/engine/plan.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

TEST(SyncCompare, DefaultActionTable) {
  const char* cats[] = {"left_only", "right_only", "left_newer", "right_newer", "conflict", "equal"};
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
  EXPECT_THROW(default_action("gone", "mirror"), std::out_of_range);
}

// Every category from a real pair of trees, the order of the entries and the excludes of both sides.
TEST(SyncCompare, CategoriesOfTwoTrees) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R";
  const double t = 1700000000.0;
  put(L / "only-left.txt", "l", t);
  put(R / "only-right.txt", "r", t);
  put(L / "newer-left.txt", "abc", t + 10);
  put(R / "newer-left.txt", "abcdef", t);
  put(L / "newer-right.txt", "abc", t);
  put(R / "newer-right.txt", "abc", t + 2.5);
  put(L / "conflict.txt", "abc", t);
  put(R / "conflict.txt", "abcd", t + 2.0);
  put(L / "same.txt", "same", t);
  put(R / "same.txt", "same", t + 1.5);
  put(L / "Case.txt", "c", t);
  put(R / "case.txt", "c", t);
  put(L / "dir.txt", "d", t);
  put(L / "dir" / "in.txt", "d", t);
  put(L / "Recovery" / "skip.txt", "x", t);
  put(R / "sub" / "thumbs.db", "x", t);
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

  const std::map<std::string, std::vector<std::string>> by_mode = {
      {"mirror", {A_L2R, A_DELR, A_L2R, A_L2R, A_L2R, A_L2R, A_L2R, A_L2R, A_DELR, A_NONE}},
      {"update", {A_L2R, A_NONE, A_NONE, A_L2R, A_L2R, A_L2R, A_NONE, A_L2R, A_NONE, A_NONE}},
      {"twoway", {A_L2R, A_R2L, A_NONE, A_L2R, A_L2R, A_L2R, A_R2L, A_L2R, A_R2L, A_NONE}},
  };
  for (const auto& [mode, actions] : by_mode) {
    PairPlan plan = plan_pair(L.string(), R.string(), &excludes, mode, false);
    ASSERT_EQ(plan.entries.size(), actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i)
      EXPECT_EQ(plan.entries[i].action, actions[i]) << mode << " " << plan.entries[i].rel;
  }
  EXPECT_TRUE(compare((tmp / "none1").string(), (tmp / "none2").string()).empty());
}

TEST(SyncCompare, FolderLinksHoldTheirPaths) {
  TempDir tmp;
  fs::path L = tmp / "L", R = tmp / "R", elsewhere = tmp / "elsewhere";
  put(L / "sub" / "a.txt", "a");
  put(L / "free.txt", "f");
  put(elsewhere / "private.txt", "p");
  fs::create_directories(R);
  fs::create_directory_symlink(elsewhere, R / "sub");
  std::vector<SideHold> holds;
  PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].rel, "free.txt");
  EXPECT_EQ(plan.entries[0].action, A_L2R);
  EXPECT_EQ(plan.entries[1].rel, "sub/a.txt");
  EXPECT_EQ(plan.entries[1].action, A_NONE);
  EXPECT_NE(plan.entries[1].blocked.find("symbolic link"), std::string::npos) << plan.entries[1].blocked;
  ASSERT_EQ(plan.holds.size(), 1u);
  EXPECT_FALSE(plan.holds[0].left);
}

void make_socket(const fs::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

// Everything a scan leaves out, but for what the patterns exclude, is a hold that says what it is: each
// link that is not followed and each special file, whatever kind, on either side. Its name is left alone
// on the other side, so a mirror neither overwrites nor deletes the file there; a link that is followed
// (to a file inside the folder) is synced as that file.
TEST(SyncCompare, EveryLinkAndSpecialFileLeftOutIsAHold) {
  TempDir tmp;
  const fs::path L = tmp / "L", R = tmp / "R", elsewhere = tmp / "elsewhere";
  put(L / "real.txt", "real");
  put(elsewhere / "secret.txt", "secret");
  fs::create_directories(L / "folder");
  fs::create_directories(R);
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;  // at the path in L
    const char* reason;                         // the reason's start; the path follows it
  };
  const Kind kinds[] = {
      {"folder-link", [&](const fs::path& p) { fs::create_directory_symlink(L / "folder", p); },
       "folder is a symbolic link and is not synced: "},
      {"abs-outside", [&](const fs::path& p) { fs::create_symlink(elsewhere / "secret.txt", p); },
       "symbolic link points outside the folder and is not synced: "},
      {"rel-outside", [&](const fs::path& p) { fs::create_symlink("../elsewhere/secret.txt", p); },
       "symbolic link points outside the folder and is not synced: "},
      {"abs-nowhere", [&](const fs::path& p) { fs::create_symlink(tmp / "gone" / "clip.mov", p); },
       "symbolic link points to nothing and is not synced: "},
      {"loop", [&](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links: "},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "pipe is not a regular file and is not synced: "},
      {"socket", [](const fs::path& p) { make_socket(p); },
       "socket is not a regular file and is not synced: "},
      {"link-to-pipe", [&](const fs::path& p) { fs::create_symlink(L / "pipe", p); },
       "symbolic link points to a pipe and is not synced: "},
  };
  std::vector<Kind> all(std::begin(kinds), std::end(kinds));
  // A device node of the test's own, where the superuser may make one.
  if (::geteuid() == 0)
    all.push_back({"device",
                   [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
                   "device is not a regular file and is not synced: "});
  for (const Kind& k : all) {
    k.make(L / k.name);
    // The other side holds a file (or a folder's file) of that name, older than anything here.
    put(std::string(k.name) == "folder-link" ? R / k.name / "kept.txt" : R / k.name, "theirs", 1000);
  }
  fs::create_symlink(L / "real.txt", L / "abs-inside");  // followed: synced as the file it leads to
  const PairPlan plan = plan_pair(L.string(), R.string(), nullptr, "mirror", false);
  std::map<std::string, std::string> held;
  for (const SideHold& h : plan.holds) {
    EXPECT_TRUE(h.left) << h.hold.rel;
    held[h.hold.rel] = h.hold.reason;
  }
  EXPECT_EQ(held.size(), all.size());
  for (const Kind& k : all) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(held.count(k.name));
    const std::string shown = (L / k.name).string();
    EXPECT_EQ(held[k.name], std::string(k.reason) + shown);
  }
  std::map<std::string, std::string> actions;
  for (const SyncEntry& e : plan.entries)
    actions[e.rel] = std::string(e.action.view());
  std::map<std::string, std::string> want = {{"abs-inside", A_L2R}, {"real.txt", A_L2R}};
  for (const Kind& k : all)
    want[std::string(k.name) == "folder-link" ? "folder-link/kept.txt" : k.name] = A_NONE;
  EXPECT_EQ(actions, want);
}

// Folders that lie inside one another are never synced: a mirror would delete the source.
TEST(SyncCompare, NestedFoldersAreLeftAlone) {
  TempDir tmp;
  put(tmp / "data" / "a.txt", "a");
  put(tmp / "data" / "backup" / "old.txt", "o");
  fs::create_symlink(tmp / "data", tmp / "alias");
  const std::pair<fs::path, fs::path> pairs[] = {{tmp / "data", tmp / "data" / "backup"},
                                                 {tmp / "data" / "backup", tmp / "data"},
                                                 {tmp / "data", tmp / "alias"}};
  for (const auto& [l, r] : pairs) {
    PairPlan plan = plan_pair(l.string(), r.string(), nullptr, "mirror", false);
    ASSERT_FALSE(plan.entries.empty());
    for (const SyncEntry& e : plan.entries) {
      EXPECT_EQ(e.action, A_NONE) << l << " " << r << " " << e.rel;
      EXPECT_NE(e.blocked.find("inside one another"), std::string::npos) << e.blocked;
    }
  }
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
  PairPlan manual = plan_pair((tmp / "L").string(), (tmp / "R").string(), nullptr, "mirror", false);
  ASSERT_EQ(manual.entries.size(), 1u);
  EXPECT_EQ(manual.entries[0].action, A_DELR);
  PairPlan unattended = plan_pair((tmp / "L").string(), (tmp / "R").string(), nullptr, "mirror", true);
  ASSERT_EQ(unattended.entries.size(), 1u);
  EXPECT_EQ(unattended.entries[0].action, A_NONE);
  EXPECT_EQ(unattended.notes.size(), 1u);
}

// What a plan was made for, against each change a window may see before its Synchronise: a folder
// typed again with another spelling or patterns in another order are no change; the first change a
// user is told of is the folders', then the mode's, the exclude list's and the profile's.
TEST(SyncPlanBasis, EachChangeIsToldAndRespellingsAreNone) {
  const PlanBasis made = plan_basis({{"/data/L", "/data/R"}, {"/data/L2", "/data/R2"}}, "mirror",
                                    {"*.tmp", "Thumbs.db"}, "Show");
  struct Case {
    const char* what;
    std::vector<FolderPair> pairs;
    std::string mode;
    std::vector<std::string> excludes;
    std::string profile;
    const char* told;
  };
  const std::vector<FolderPair> same = {{"/data/L", "/data/R"}, {"/data/L2", "/data/R2"}};
  const Case cases[] = {
      {"nothing", same, "mirror", {"*.tmp", "Thumbs.db"}, "Show", ""},
      {"respelled",
       {{"/data/L/", "/data//R"}, {"/data/./L2", "/data/R2/."}},
       "mirror",
       {"Thumbs.db", "*.tmp"},
       "Show",
       ""},
      {"another right folder",
       {{"/data/L", "/data/R3"}, {"/data/L2", "/data/R2"}},
       "mirror",
       {"*.tmp", "Thumbs.db"},
       "Show",
       "folder pairs"},
      {"sides swapped",
       {{"/data/R", "/data/L"}, {"/data/L2", "/data/R2"}},
       "mirror",
       {"*.tmp", "Thumbs.db"},
       "Show",
       "folder pairs"},
      {"a pair removed", {{"/data/L", "/data/R"}}, "mirror", {"*.tmp", "Thumbs.db"}, "Show", "folder pairs"},
      {"a pair added",
       {{"/data/L", "/data/R"}, {"/data/L2", "/data/R2"}, {"/x", "/y"}},
       "mirror",
       {"*.tmp", "Thumbs.db"},
       "Show",
       "folder pairs"},
      {"New", {}, "mirror", {}, "Fresh", "folder pairs"},
      {"mode", same, "update", {"*.tmp", "Thumbs.db"}, "Show", "mode"},
      {"a pattern more", same, "mirror", {"*.tmp", "Thumbs.db", "cache"}, "Show", "exclude list"},
      {"a pattern less", same, "mirror", {"*.tmp"}, "Show", "exclude list"},
      {"profile", same, "mirror", {"*.tmp", "Thumbs.db"}, "Other", "profile"},
      {"folders and mode",
       {{"/data/L", "/elsewhere"}},
       "twoway",
       {"*.tmp", "Thumbs.db"},
       "Show",
       "folder pairs"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(basis_change(made, plan_basis(c.pairs, c.mode, c.excludes, c.profile)), c.told) << c.what;
}

// The folders a run changes and how often, counted as rsync counts a mirror's copies and deletions
// (its dry run, per pair), with a two-way pair's left folder after its right, and a folder two pairs
// change counted once at its first place.
TEST(SyncPlanBasis, FoldersChangedCountAsRsyncDoes) {
  TempDir tmp;
  const double t = 1700000000.0;
  const fs::path L1 = tmp / "L1", R1 = tmp / "R1", L2 = tmp / "L2", R2 = tmp / "R2";
  put(L1 / "new.txt", "n", t);
  put(L1 / "deep" / "new.bin", "nn", t);
  put(L1 / "changed.txt", "longer text", t + 100);
  put(R1 / "changed.txt", "short", t);
  put(L1 / "same.txt", "s", t);
  put(R1 / "same.txt", "s", t);
  put(R1 / "gone.txt", "g", t);
  put(R1 / "old" / "gone too.txt", "gg", t);
  put(L2 / "a.txt", "a", t);
  put(R2 / "b.txt", "b", t);
  put(R2 / "c.txt", "c", t);
  std::vector<PairPlan> plans = {plan_pair(L1.string(), R1.string(), nullptr, "mirror", false),
                                 plan_pair(L2.string(), R2.string(), nullptr, "twoway", false)};
  // The user turns one copy to the left into a deletion there.
  for (SyncEntry& e : plans[1].entries) {
    if (e.rel.str() == "c.txt") e.action = A_DELR;
  }
  auto rsync = run(
      {"rsync", "-r", "--dry-run", "--itemize-changes", "--delete", L1.string() + "/", R1.string() + "/"});
  ASSERT_EQ(rsync.exit_code, 0) << rsync.err_tail;
  std::int64_t copies = 0, deletions = 0;
  std::istringstream lines(rsync.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(">f", 0) == 0) ++copies;
    if (line.rfind("*deleting", 0) == 0 && line.back() != '/') ++deletions;
  }
  ASSERT_EQ(copies, 3);
  ASSERT_EQ(deletions, 2);
  std::vector<FolderChange> got = folders_changed(plans);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].folder, R1.string());
  EXPECT_EQ(got[0].copies, copies);
  EXPECT_EQ(got[0].deletions, deletions);
  EXPECT_EQ(got[1].folder, R2.string());
  EXPECT_EQ(got[1].copies, 1);     // a.txt
  EXPECT_EQ(got[1].deletions, 1);  // c.txt, as the user set it
  EXPECT_EQ(got[2].folder, L2.string());
  EXPECT_EQ(got[2].copies, 1);  // b.txt back to the left
  EXPECT_EQ(got[2].deletions, 0);

  // A third pair into the first right folder, spelled with a trailing "/": one folder, counted whole.
  put(tmp / "L3" / "more.txt", "m", t);
  plans.push_back(plan_pair((tmp / "L3").string(), R1.string() + "/", nullptr, "update", false));
  got = folders_changed(plans);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].folder, R1.string());
  EXPECT_EQ(got[0].copies, copies + 1);
  // Nothing to do changes no folder.
  for (PairPlan& p : plans) {
    for (SyncEntry& e : p.entries)
      e.action = A_NONE;
  }
  EXPECT_TRUE(folders_changed(plans).empty());
}

}  // namespace
}  // namespace qorsync
