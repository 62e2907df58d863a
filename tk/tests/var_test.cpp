/*
 * Exercises `tk::Var` as C++, Tcl and widgets see it: names and lifetime, texts that must pass
 * unchanged, typed reads with and without a fallback, and write traces. Each test makes its
 * `Interp` before its variables, so the variables go first. Where a widget takes part it is given
 * the variable's name as an option, and the test compares what both sides hold.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tk/tests/hostile_texts.h"
#include "tk/tk.h"

namespace {

using tk_test::hostile_texts;

TEST(TkVar, NamesAreUniqueAndGlobal) {
  tk::Interp interp;
  tk::Var a(interp, "first"), b(interp);
  EXPECT_NE(a.name(), b.name());
  EXPECT_EQ(interp.call({"set", "::" + a.name()}), "first");
  EXPECT_EQ(b.get(), "");
  std::string name;
  {
    tk::Var gone(interp, "x");
    name = gone.name();
  }
  EXPECT_EQ(interp.call({"info", "exists", "::" + name}), "0");
}

TEST(TkVar, HostileTextsPassBothWays) {
  // A marker file that is already there would fail the last check whatever this run did.
  std::filesystem::remove(tk_test::marker_path());
  tk::Interp interp;
  tk::Var var(interp);
  interp.call({"entry", ".e", "-textvariable", var.name()});
  for (const std::string& t : hostile_texts()) {
    var.set(t);
    EXPECT_EQ(var.get(), t);
    EXPECT_EQ(interp.call({".e", "get"}), t);
    // The added "!" makes this value differ from the one C++ just wrote, so a stale read cannot
    // pass.
    interp.call({"set", var.name(), t + "!"});
    EXPECT_EQ(var.get(), t + "!");
  }
  EXPECT_FALSE(std::filesystem::exists(tk_test::marker_path()));
}

TEST(TkVar, BooleansReadTclsFormsAndWriteZeroOrOne) {
  tk::Interp interp;
  tk::Var var(interp);
  struct Case {
    const char* text;
    std::optional<bool> value;
  };
  for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"yes", true}, Case{"no", false},
                        Case{"true", true}, Case{"FALSE", false}, Case{"on", true}, Case{"off", false},
                        Case{"2", true}, Case{"maybe", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    var.set(c.text);
    if (c.value) {
      EXPECT_EQ(var.get_bool(), *c.value);
    } else {
      EXPECT_THROW(var.get_bool(), tk::Error);
    }
    // With true as the fallback, "0" must still give false, while "maybe" gives true.
    EXPECT_EQ(var.get_bool_or(true), c.value.value_or(true));
  }
  var.set_bool(true);
  EXPECT_EQ(var.get(), "1");
  var.set_bool(false);
  EXPECT_EQ(var.get(), "0");
}

TEST(TkVar, NumbersReadAsTclReadsThem) {
  tk::Interp interp;
  tk::Var var(interp);
  // An empty optional means that the read must throw. "1e300" has only a real value, because it is
  // far beyond the range of long long.
  struct Case {
    const char* text;
    std::optional<long long> integer;
    std::optional<double> real;
  };
  for (const Case& c : {Case{"42", 42, 42.0}, Case{"-7", -7, -7.0}, Case{" 12 ", 12, 12.0},
                        Case{"3.9", 3, 3.9}, Case{"-3.9", -3, -3.9}, Case{"0x10", 16, 16.0},
                        Case{"1e3", 1000, 1000.0}, Case{"abc", std::nullopt, std::nullopt},
                        Case{"", std::nullopt, std::nullopt}, Case{"1e300", std::nullopt, 1e300}}) {
    SCOPED_TRACE(c.text);
    var.set(c.text);
    if (c.integer) {
      EXPECT_EQ(var.get_int(), *c.integer);
    } else {
      EXPECT_THROW(var.get_int(), tk::Error);
    }
    if (c.real) {
      EXPECT_DOUBLE_EQ(var.get_double(), *c.real);
    } else {
      EXPECT_THROW(var.get_double(), tk::Error);
    }
    EXPECT_EQ(var.get_int_or(-1), c.integer.value_or(-1));
    EXPECT_DOUBLE_EQ(var.get_double_or(-1.5), c.real.value_or(-1.5));
  }
  // Does not fit in 32 bits, so a narrowing on the way would show.
  var.set_int(-12345678901LL);
  EXPECT_EQ(var.get(), "-12345678901");
  var.set_double(2.5);
  EXPECT_EQ(var.get(), "2.5");
  // Compared exactly below, without the tolerance used above.
  var.set_double(0.1);
  EXPECT_EQ(var.get_double(), 0.1);
}

TEST(TkVar, TracesFireOnWritesFromCodeAndFromWidgets) {
  tk::Interp interp;
  tk::Var text(interp), check(interp, "0");
  std::vector<std::string> text_seen;
  std::vector<bool> check_seen;
  text.trace_write([&] { text_seen.push_back(text.get()); });
  check.trace_write([&] { check_seen.push_back(check.get_bool()); });

  text.set("from code");
  interp.call({"set", text.name(), "from Tcl"});
  // Linking an existing variable to a new entry writes nothing, so "from Tcl" appears only once in
  // the expected list. The same holds for the checkbutton.
  interp.call({"entry", ".e", "-textvariable", text.name()});
  interp.call({".e", "delete", "0", "end"});
  interp.call({".e", "insert", "end", "typed"});
  interp.call({"checkbutton", ".c", "-variable", check.name()});
  interp.call({"pack", ".e", ".c"});
  interp.update();
  // A key press goes through the entry's own class bindings, as a user's typing does.
  interp.call({"focus", "-force", ".e"});
  interp.call({".e", "icursor", "end"});
  interp.call({"event", "generate", ".e", "<KeyPress>", "-keysym", "exclam"});
  interp.call({".c", "invoke"});
  interp.call({".c", "invoke"});
  // A click on the checkbutton, through its class bindings.
  interp.call({"event", "generate", ".c", "<Enter>", "-x", 2, "-y", 2});
  interp.call({"event", "generate", ".c", "<ButtonPress-1>", "-x", 2, "-y", 2});
  interp.call({"event", "generate", ".c", "<ButtonRelease-1>", "-x", 2, "-y", 2});

  EXPECT_EQ(text_seen, (std::vector<std::string>{"from code", "from Tcl", "", "typed", "typed!"}));
  // The two invokes write 1 and 0, and the whole click adds a single write of 1.
  EXPECT_EQ(check_seen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(check.get(), "1");
}

TEST(TkVar, WidgetsShowWritesFromCode) {
  tk::Interp interp;
  tk::Var check(interp, "1");
  interp.call({"checkbutton", ".c", "-variable", check.name()});
  check.set_bool(false);
  // Invoke flips the state the widget holds. Had it missed the write of "0", it would still be on
  // and would flip to off, so a true value shows that it followed.
  interp.call({".c", "invoke"});
  EXPECT_TRUE(check.get_bool());
}

TEST(TkVar, TracesCanBeRemovedSurviveAnUnsetAndDoNotRecurse) {
  tk::Interp interp;
  tk::Var var(interp);
  int first = 0, second = 0;
  // Runs before the second callback, since callbacks are called in the order they were added. It
  // counts the write of "a" only, because it is removed before "b".
  std::uint64_t id = var.trace_write([&] { ++first; });
  var.trace_write([&] {
    ++second;
    var.set("normalised");  // a write inside a trace does not call the traces again
  });
  var.set("a");
  EXPECT_EQ(var.get(), "normalised");
  var.untrace(id);
  var.set("b");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  interp.call({"unset", var.name()});
  EXPECT_EQ(var.get(), "");
  // This write makes the variable anew. The count goes from 2 to 3 only if the trace was put back
  // after the unset.
  var.set("again");
  EXPECT_EQ(second, 3);
}

TEST(TkVar, TraceMayDestroyItsOwnerWhileRunning) {
  tk::Interp interp;
  auto var = std::make_unique<tk::Var>(interp);
  int calls = 0;
  std::string name = var->name();
  var->trace_write([&] {
    ++calls;
    // Destroys the `Var`, and with it the callback list that holds this very lambda. The copy made
    // in `Trace::proc` keeps the lambda alive until it returns.
    var.reset();
  });
  interp.call({"set", name, "x"});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(var);
}

}  // namespace
