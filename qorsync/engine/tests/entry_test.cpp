// A compared path held small: relative paths that read as their text, details that read as an
// optional, and the process-wide tables of codes and reasons.
#include "qorsync/engine/entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qorsync {
namespace {

// Whatever the text, a path made from it gives it back whole and answers as the text would.
TEST(SyncEntry, PathsReadAsTheirText) {
  const char* texts[] = {"", "a", "a.txt", "a/b", "dir/sub/c.txt", "/lead", "a//b", "a/", "\xff/\xc3\xa9", "b/b.txt"};
  for (std::string t : texts) {
    SCOPED_TRACE(t);
    const RelPath p(t);
    EXPECT_EQ(p.str(), t);
    EXPECT_EQ(static_cast<std::string>(p), t);
    EXPECT_EQ(p.size(), t.size());
    EXPECT_EQ(p.empty(), t.empty());
    EXPECT_TRUE(p == t);
    EXPECT_FALSE(p == t + "x");
    EXPECT_TRUE(p == RelPath(t));
    for (std::size_t k = 0; k <= t.size(); ++k)
      EXPECT_TRUE(p.starts_with(t.substr(0, k))) << k;
    for (const std::string& other : std::vector<std::string>{"x", t + "x", "a/c", "dir/sub/d"})
      EXPECT_EQ(p.starts_with(other), std::string_view(t).starts_with(other)) << other;
  }
  EXPECT_EQ(RelPath("dir/sub/c.txt").folder(), "dir/sub");
  EXPECT_EQ(RelPath("dir/sub/c.txt").leaf(), "c.txt");
  EXPECT_EQ(RelPath("/lead").folder(), "");  // a "/" with nothing before it stays in the name
  EXPECT_EQ(RelPath("/lead").leaf(), "/lead");
  EXPECT_TRUE(RelPath().empty());
  EXPECT_EQ(RelPath().str(), "");
}

// Paths of one comparison share its table of names: a folder's block, then its files' names.
TEST(SyncEntry, PathsOfOneTableShareTheirFolder) {
  auto names = std::make_shared<PathNames>();
  names->blocks.push_back(std::string("\0top.txt\0", 9));
  names->blocks.push_back(std::string("a/b\0one\0two.txt\0", 16));
  const RelPath top(names, 0, 1), one(names, 1, 4), two(names, 1, 8);
  EXPECT_EQ(top.str(), "top.txt");
  EXPECT_EQ(one.str(), "a/b/one");
  EXPECT_EQ(two.str(), "a/b/two.txt");
  EXPECT_EQ(two.folder(), "a/b");
  EXPECT_TRUE(two == RelPath("a/b/two.txt"));
  EXPECT_FALSE(one == two);
  EXPECT_TRUE(two.starts_with("a/b/t"));
  EXPECT_FALSE(two.starts_with("a/bt"));
}

TEST(SyncEntry, DetailsReadAsAnOptional) {
  const MaybeStat none, gone = std::nullopt, empty_file = FileStat{0, 0.0}, file = FileStat{5, 1.5};
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(gone);
  EXPECT_TRUE(none == std::nullopt);
  EXPECT_THROW(none.value(), std::bad_optional_access);
  EXPECT_EQ(static_cast<std::optional<FileStat>>(none), std::nullopt);
  EXPECT_TRUE(empty_file.has_value());  // a file of no bytes is a file
  EXPECT_EQ(file->size, 5);
  EXPECT_EQ((*file).mtime, 1.5);
  EXPECT_EQ(static_cast<std::optional<FileStat>>(file), (FileStat{5, 1.5}));
  EXPECT_TRUE(none == gone);
  EXPECT_FALSE(file == empty_file);
  EXPECT_TRUE(file == MaybeStat(std::optional<FileStat>(FileStat{5, 1.5})));
  EXPECT_FALSE(MaybeStat(std::optional<FileStat>()).has_value());
}

// Codes and reasons compare as their texts; a new code gets one place however many threads ask.
TEST(SyncEntry, CodesAndReasonsAreSharedTexts) {
  for (const char* known : {"none", "l2r", "r2l", "del_r", "del_l", "left_only", "equal"}) {
    EXPECT_EQ(Code(known).str(), known);
    EXPECT_TRUE(Code(known) == Code(std::string(known)));
  }
  EXPECT_TRUE(Code().empty());
  EXPECT_TRUE(Code("").empty());
  EXPECT_FALSE(Code("l2r") == Code("r2l"));

  std::vector<std::thread> threads;
  std::vector<std::vector<Code>> made(8);
  for (std::size_t t = 0; t < made.size(); ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 40; ++i)
        made[t].emplace_back("entry-test-" + std::to_string(i));
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < 40; ++i) {
    for (const std::vector<Code>& m : made) {
      EXPECT_TRUE(m[static_cast<std::size_t>(i)] == made[0][static_cast<std::size_t>(i)]);
      EXPECT_EQ(m[static_cast<std::size_t>(i)].str(), "entry-test-" + std::to_string(i));
    }
  }

  const Reason none, held("the folder is a symbolic link"), again(std::string("the folder is a symbolic link"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(&held.str(), &again.str());  // kept once
  EXPECT_NE(held.find("symbolic"), std::string::npos);
  EXPECT_TRUE(Reason("").empty());
}

}  // namespace
}  // namespace qorsync
