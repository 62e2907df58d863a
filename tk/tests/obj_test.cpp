#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>

#include "tk/tests/hostile_texts.h"
#include "tk/tk.h"

namespace {

TEST(TkObj, HoldsOneReferenceAndGivesItBack) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  Tcl_Obj* raw = Tcl_NewStringObj("x", -1);
  Tcl_IncrRefCount(raw);  // the test's own reference
  {
    tk::Obj a(raw);
    EXPECT_EQ(raw->refCount, 2);
    tk::Obj b = a;
    EXPECT_EQ(raw->refCount, 3);
    tk::Obj c = std::move(b);
    EXPECT_EQ(raw->refCount, 3);
    EXPECT_FALSE(b);
    c = a;  // same object assigned over itself through another holder
    EXPECT_EQ(raw->refCount, 3);
    c = tk::Obj("other");
    EXPECT_EQ(raw->refCount, 2);
  }
  EXPECT_EQ(raw->refCount, 1);
  Tcl_DecrRefCount(raw);
}

TEST(TkObj, MakesWordsFromNumbersAndBooleans) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  EXPECT_EQ(tk::Obj(42).str(), "42");
  EXPECT_EQ(tk::Obj(-7LL).str(), "-7");
  EXPECT_EQ(tk::Obj(std::size_t{5}).str(), "5");
  EXPECT_EQ(tk::Obj(2.5).str(), "2.5");
  EXPECT_EQ(tk::Obj::from_bool(true).str(), "1");
  EXPECT_EQ(tk::Obj::from_bool(false).str(), "0");
  EXPECT_EQ(tk::Obj().str(), "");
  EXPECT_EQ(interp.call({"expr", tk::Obj(40), "+", 2}), "42");
}

TEST(TkLists, SplitFollowsTclRules) {
  struct Case {
    std::string list;
    std::vector<std::string> elements;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \n\t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"{a b} c", {"a b", "c"}},
      {"\"x y\" z", {"x y", "z"}},
      {"a\\ b", {"a b"}},
      {"{}", {""}},
      {"{a {b c}}", {"a {b c}"}},
      {"{[exec rm x]} $y", {"[exec rm x]", "$y"}},
      {"\\{", {"{"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::split_list(c.list), c.elements) << c.list;
  }
}

TEST(TkLists, SplitRefusesMalformedLists) {
  for (const char* bad : {"{", "a {b", "\"a", "{a}b", "\"a\"b"}) {
    EXPECT_THROW(tk::split_list(bad), tk::Error) << bad;
  }
}

TEST(TkLists, MergeAndSplitGiveHostileTextsBack) {
  const std::vector<std::string> texts = tk_test::hostile_texts();
  EXPECT_EQ(tk::split_list(tk::merge_list(texts)), texts);
  for (const std::string& t : texts) {
    EXPECT_EQ(tk::split_list(tk::merge_list({t})), std::vector<std::string>{t});
  }
  EXPECT_EQ(tk::merge_list({}), "");
  EXPECT_FALSE(std::filesystem::exists(tk_test::marker_path()));
}

TEST(TkLists, ListObjectsKeepEachWordWhole) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  const std::vector<std::string> texts = tk_test::hostile_texts();
  std::vector<tk::Obj> words(texts.begin(), texts.end());
  tk::Obj list = tk::Obj::list(words);
  std::vector<tk::Obj> back = list.elements();
  ASSERT_EQ(back.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(back[i].str(), texts[i]);
  EXPECT_EQ(interp.call({"llength", list}), std::to_string(texts.size()));
}

}  // namespace
