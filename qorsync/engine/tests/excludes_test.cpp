// Exclude patterns: their normal form and the matcher, judged against Python's fnmatch.
#include "qorsync/engine/excludes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qorsync/engine/definitions.h"
#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
namespace fs = std::filesystem;

// Blanks are trimmed before slashes are stripped, so " x " keeps its blanks. A pattern of nothing
// but blanks or slashes ends up empty, and an empty pattern must later match nothing. A backslash
// survives only in a bracket set that is closed: "A[\]B\c" becomes "a[\]b/c".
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
  // The flag is_path picks the matcher, since the same pattern can answer differently for a bare
  // name and for a path.
  struct Case {
    PatternList patterns;
    const char* text;
    bool is_path;
    bool excluded;
  };
  // Some cases guard odd spots of the syntax. A "]" right after the opening bracket is a member of
  // the set, so "[]]x" takes "]x"; an unclosed "[ab" is plain text. "RECYCLE?" needs exactly one
  // more character, while the star in "*.tmp" may stand for none. Letters outside ASCII are
  // lowered too: "ÄB*" takes "äbc".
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
    EXPECT_EQ(got, c.excluded) << c.text << " against " << (c.patterns.empty() ? "" : c.patterns[0]);
  }
  // Callers may pass no list at all, which has to act like an empty one.
  EXPECT_FALSE(name_excluded("x", nullptr));
  EXPECT_FALSE(path_excluded("x/y", nullptr));
}

// The matcher against Python's fnmatch on lower-cased text, over generated names and patterns.
TEST(SyncExcludes, AgreesWithPythonFnmatch) {
  // A constant seed makes a failing case come back on the next run.
  std::mt19937 rng(20240305);
  // No atom may hold a tab or a newline, or a case would split into wrong fields when the script
  // reads it back.
  const std::vector<std::string> atoms = {"a", "B", ".", "*",  "?", "[", "]", "!",
                                          "^", "-", "/", "\\", " ", "Ä", "é", "x"};
  auto gen = [&](int max_len) {
    std::string s;
    // Adding 1 to the remainder rules out empty texts: gen(6) gives 1 to 6 atoms.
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
    // The stream must be closed, and so flushed, before the script runs; the enclosing block sees
    // to that.
    std::ofstream out(tmp / "cases.txt", std::ios::binary);
    for (auto& [t, p] : cases)
      out << t << '\t' << p << '\n';
  }
  // For a pattern with a slash the script accepts three fits: its last part against the file name,
  // the whole against the whole path, or the whole after any leading folders. Without a slash, it
  // tries each segment of the path.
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
  // A script that failed would leave no usable answers, so the test stops here and shows its error
  // output.
  ASSERT_EQ(r.exit_code, 0) << r.err_tail;
  std::istringstream answers(r.out);
  for (auto& [t, p] : cases) {
    int name_want = -1, path_want = -1;
    // Answers are matched to cases by position alone, name first and path second.
    answers >> name_want >> path_want;
    PatternList pats{p};
    // The message quotes text and pattern, since blanks at either end are part of many cases.
    EXPECT_EQ(name_excluded(t, &pats), name_want == 1) << "name '" << t << "' pattern '" << p << "'";
    EXPECT_EQ(path_excluded(t, &pats), path_want == 1) << "path '" << t << "' pattern '" << p << "'";
  }
}

}  // namespace
}  // namespace qorsync
