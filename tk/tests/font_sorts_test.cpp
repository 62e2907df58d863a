// Kept sorts of the installed faces answer as fontconfig does: the same faces in the same order as
// fontconfig's own fc-match lists them, for a first request and for every later identical one; a
// request that differs in any value or binding is sorted on its own; a new configuration is never
// answered from an old one's sorts. The record of the requests brings back the same requests, sorted
// ahead, and a damaged record is read no further than its sound lines.
#include "tk/font_sorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace tk {
namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A request as fc-match makes it from `name`.
FcPattern* request(const std::string& name) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  return p;
}

std::vector<std::string> files_of(FcFontSet* set) {
  std::vector<std::string> files;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    files.push_back(FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch
                        ? reinterpret_cast<const char*>(file)
                        : "");
  }
  return files;
}

// What fontconfig's own fc-match lists for `name`: sorted and trimmed (-s) or every face (-a).
std::vector<std::string> fc_match(const std::string& name, bool trim) {
  const std::string command =
      std::string("fc-match ") + (trim ? "-s" : "-a") + " --format='%{file}\\n' '" + name + "'";
  std::vector<std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  ::pclose(out);
  return lines;
}

TEST(FontSorts, EveryAnswerListsTheFacesFcMatchListsInItsOrder) {
  forget_font_sorts();
  const std::vector<std::string> names{"DejaVu Sans:size=9",
                                       "DejaVu Sans:bold:size=10",
                                       "Segoe UI:size=9",
                                       "monospace:size=8",
                                       "Noto Sans:weight=200",
                                       "No Such Family Anywhere",
                                       "DejaVu Sans:size=9:slant=100"};
  for (const bool trim : {true, false}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (trim ? " (trimmed)" : " (every face)"));
      const std::vector<std::string> expected = fc_match(name, trim);
      ASSERT_FALSE(expected.empty()) << "fc-match listed nothing";
      // The first answer is fontconfig's; the second and third come from what was kept, one of them
      // with the character set the faces cover.
      for (int turn = 0; turn < 3; ++turn) {
        FcPattern* p = request(name);
        FcResult result = FcResultNoMatch;
        FcCharSet* charset = nullptr;
        FcFontSet* set =
            sorted_fonts(nullptr, p, trim ? FcTrue : FcFalse, turn == 2 ? &charset : nullptr, &result);
        EXPECT_EQ(result, FcResultMatch);
        EXPECT_EQ(files_of(set), expected) << "turn " << turn;
        if (turn == 2) {
          ASSERT_NE(charset, nullptr);
          EXPECT_TRUE(FcCharSetHasChar(charset, 'A'));
          FcCharSetDestroy(charset);
        }
        FcFontSetDestroy(set);
        FcPatternDestroy(p);
      }
    }
  }
  // One answer for each request, each kind of trim and with or without the character set: the
  // second turns were answered from what the first kept.
  EXPECT_EQ(kept_font_sorts(), static_cast<int>(names.size() * 2 * 2));
}

TEST(FontSorts, OnlyRequestsAlikeInEveryValueAndBindingShareAnAnswer) {
  struct Case {
    const char* what;
    void (*change)(FcPattern*);
    bool same;
  };
  const Case cases[] = {
      {"nothing changed", [](FcPattern*) {}, true},
      {"another size", [](FcPattern* p) { FcPatternDel(p, FC_SIZE), FcPatternAddDouble(p, FC_SIZE, 10.0); },
       false},
      {"a weak family in place of a strong one",
       [](FcPattern* p) {
         FcPatternDel(p, FC_FAMILY);
         FcPatternAddWeak(p, FC_FAMILY,
                          FcValue{FcTypeString, {.s = reinterpret_cast<const FcChar8*>("DejaVu Sans")}},
                          FcFalse);
       },
       false},
      {"one more value", [](FcPattern* p) { FcPatternAddBool(p, FC_EMBOLDEN, FcTrue); }, false},
      {"a second family after the first",
       [](FcPattern* p) { FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FcPattern* a = FcPatternCreate();
    FcPatternAddString(a, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcPatternAddDouble(a, FC_SIZE, 9.0);
    FcPattern* b = FcPatternDuplicate(a);
    c.change(b);
    EXPECT_EQ(same_request(a, b), c.same);
    EXPECT_EQ(same_request(b, a), c.same);
    FcPatternDestroy(a);
    FcPatternDestroy(b);
  }
}

TEST(FontSorts, AnswersOfAnEarlierConfigurationAreNeverGiven) {
  if (!std::filesystem::exists(kFont)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  qor::test::TempDir dir;
  const std::filesystem::path copy = dir.path() / "OnlyFace.ttf";
  std::filesystem::copy_file(kFont, copy);
  FcConfig* system = FcConfigReference(nullptr);
  ASSERT_NE(system, nullptr);

  FcPattern* p = request("DejaVu Sans:size=9");
  FcResult result;
  FcFontSet* before = sorted_fonts(nullptr, p, FcTrue, nullptr, &result);
  ASSERT_GT(files_of(before).size(), 1u);
  FcFontSetDestroy(before);
  EXPECT_GE(kept_font_sorts(), 1);

  // A configuration that knows one face, made current as a rescan would make a new one.
  FcConfig* own = FcConfigCreate();
  const std::string xml = "<fontconfig><dir>" + dir.path().string() + "</dir><cachedir>" +
                          (dir.path() / "cache").string() + "</cachedir></fontconfig>";
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(own, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigSetCurrent(own));
  FcFontSet* after = sorted_fonts(nullptr, p, FcTrue, nullptr, &result);
  EXPECT_EQ(files_of(after), std::vector<std::string>{copy.string()});
  FcFontSetDestroy(after);
  EXPECT_EQ(kept_font_sorts(), 1) << "the earlier configuration's answers were kept";

  // A configuration passed by name is answered from its own faces too.
  FcFontSet* named = sorted_fonts(system, p, FcTrue, nullptr, &result);
  EXPECT_GT(files_of(named).size(), 1u);
  FcFontSetDestroy(named);

  ASSERT_TRUE(FcConfigSetCurrent(system));
  FcConfigDestroy(own);
  FcConfigDestroy(system);
  FcPatternDestroy(p);
}

TEST(FontSorts, ThreadsAskingAtOnceGetWholeAnswers) {
  const std::vector<std::string> expected = fc_match("DejaVu Sans:size=11", true);
  ASSERT_FALSE(expected.empty());
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        FcPattern* p = request(i % 2 ? "DejaVu Sans:size=11" : "DejaVu Sans:size=11:bold");
        FcResult result;
        FcFontSet* set = sorted_fonts(nullptr, p, FcTrue, nullptr, &result);
        if (i % 2 && files_of(set) != expected) ++wrong[t];
        FcFontSetDestroy(set);
        FcPatternDestroy(p);
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// A request as Tk makes one: its family first, strong, then what the configuration adds.
FcPattern* tk_like(const std::string& family, double size, int weight) {
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddDouble(p, FC_SIZE, size);
  FcPatternAddInteger(p, FC_WEIGHT, weight);
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  return p;
}

// The faces of each of `asked`'s trimmed sorts, as sorted_fonts answers them.
std::vector<std::vector<std::string>> answers_of(const std::vector<FcPattern*>& asked) {
  std::vector<std::vector<std::string>> out;
  for (FcPattern* p : asked) {
    FcResult result;
    FcFontSet* set = sorted_fonts(nullptr, p, FcTrue, nullptr, &result);
    out.push_back(files_of(set));
    FcFontSetDestroy(set);
  }
  return out;
}

TEST(FontSorts, TheRecordBringsBackEachRequestSortedAhead) {
  forget_font_sorts();
  // Names with the record's own separators, blanks, a percent sign and letters beyond ASCII.
  const std::vector<FcPattern*> asked = {
      tk_like("Segoe UI", 9, FC_WEIGHT_REGULAR), tk_like("Segoe UI", 9, FC_WEIGHT_BOLD),
      tk_like("DejaVu Sans", 10.5, 80), tk_like("Odd, na=me %20 \xc3\xbc", 1.0 / 3, FC_WEIGHT_LIGHT)};
  const std::vector<std::vector<std::string>> first = answers_of(asked);
  const std::string record = font_requests_record(32);
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), static_cast<long>(asked.size())) << record;
  EXPECT_EQ(font_requests_record(2).find('\n', font_requests_record(2).find('\n') + 1) + 1,
            font_requests_record(2).size())
      << "more requests than asked for";

  forget_font_sorts();
  sort_ahead(record);
  ASSERT_EQ(kept_font_sorts(), static_cast<int>(asked.size()));
  EXPECT_EQ(answers_of(asked), first);
  EXPECT_EQ(kept_font_sorts(), static_cast<int>(asked.size())) << "a request sorted ahead was not found";
  // The record of what was read back is the record that was read.
  EXPECT_EQ(font_requests_record(32), record);
  for (FcPattern* p : asked)
    FcPatternDestroy(p);
}

TEST(FontSorts, ADamagedRecordIsReadNoFurtherThanItsSoundLines) {
  forget_font_sorts();
  FcPattern* sound = tk_like("DejaVu Sans", 9, FC_WEIGHT_REGULAR);
  FcResult result;
  FcFontSetDestroy(sorted_fonts(nullptr, sound, FcTrue, nullptr, &result));
  const std::string good = font_requests_record(1);
  ASSERT_FALSE(good.empty());
  const std::string line = good.substr(0, good.size() - 1);
  const std::vector<std::string> damaged = {"",
                                            "t",
                                            "x- family=ssA",
                                            "t- family",
                                            "t- family=",
                                            "t- family=ssA,",
                                            "t- family=,ssA",
                                            "t- family=qsA",
                                            "t- family=sxA",
                                            "t- Family=ssA",
                                            "t- fa%mily=ssA",
                                            "t-  family=ssA",
                                            "t- family=ssA%2",
                                            "t- family=ssA%0",
                                            "t- family=ssA%00B",
                                            "t- family=ssA%G0",
                                            "t- size=dsnot-hex",
                                            "t- size=is99999999999999999999",
                                            "t- size=is12x",
                                            "t- size=bs3",
                                            "t- " + std::string(40, 'a') + "=is1",
                                            line.substr(0, line.size() / 2) + "\x01",
                                            std::string(70 * 1024, 'a')};
  forget_font_sorts();
  for (const std::string& d : damaged) {
    SCOPED_TRACE(d.substr(0, 60));
    sort_ahead(d);
    sort_ahead(d + "\n" + line + "\n");
    EXPECT_EQ(kept_font_sorts(), 1) << "a damaged line was sorted, or the sound line after it was not";
  }
  // No more than 64 requests are sorted ahead, and nothing past 64 KiB is read.
  forget_font_sorts();
  std::string many;
  for (int i = 0; i < 100; ++i)
    many += "t- family=ssFamily" + std::to_string(i) + " size=ds1p+3\n";
  sort_ahead(many);
  EXPECT_EQ(kept_font_sorts(), 64);
  forget_font_sorts();
  sort_ahead(std::string(64 * 1024, '\n') + line + "\n");
  EXPECT_EQ(kept_font_sorts(), 0);
  FcPatternDestroy(sound);
}

TEST(FontSorts, ARequestAskedWhileItIsSortedAheadIsWaitedForNotSortedTwice) {
  forget_font_sorts();
  std::vector<FcPattern*> asked;
  for (int i = 0; i < 12; ++i)
    asked.push_back(tk_like("DejaVu Sans", 6 + i, FC_WEIGHT_REGULAR));
  const std::vector<std::vector<std::string>> first = answers_of(asked);
  const std::string record = font_requests_record(32);
  for (int round = 0; round < 5; ++round) {
    forget_font_sorts();
    std::thread ahead([&record] { sort_ahead(record); });
    EXPECT_EQ(answers_of(asked), first);
    ahead.join();
    EXPECT_EQ(kept_font_sorts(), static_cast<int>(asked.size())) << "round " << round;
  }
  for (FcPattern* p : asked)
    FcPatternDestroy(p);
}

}  // namespace
}  // namespace tk
