/*
 * Puts a Tcl interpreter, in most tests with Tk, through calls, callbacks, timers, bindings and
 * teardown, and compares what comes back with fixed expectations. Each fixture test gets a fresh
 * interpreter, so a window such as .f or a Tcl variable does not carry over to the next; the tests
 * of an interpreter's life build their own and let it go inside a block. Timers and idle calls
 * need a turning loop, so a test schedules work, turns the loop with a time limit, then reads
 * locals the callbacks captured by reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tk/tests/hostile_texts.h"
#include "tk/tk.h"

namespace {

using namespace std::chrono_literals;
using tk_test::hostile_texts;
using tk_test::marker_path;

// The interpreter is a member, so it exists before SetUp and still answers in TearDown. TearDown
// asks for a plain Tcl command, which works even after a test has destroyed the main window.
class TkInterp : public ::testing::Test {
 protected:
  // The marker's name holds the process id, so tests of one process share it; a leftover would be
  // blamed on the wrong test. Removing a file that does not exist is no error.
  void SetUp() override { std::filesystem::remove(marker_path()); }
  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(marker_path())) << "a text ran as a command";
    // One hostile text is "; set hacked 1": evaluated as a script at the global level it would
    // leave this variable behind.
    EXPECT_EQ(interp.call({"info", "exists", "hacked"}), "0") << "a text ran as a script";
  }
  // A window that exists on the display, as a window must for Tk to deliver events to it.
  void shown_frame(const std::string& path) {
    interp.call({"frame", path, "-width", 40, "-height", 30});
    interp.call({"pack", path});
    // pack leaves the layout to an idle moment; update runs it, so the frame is on the display
    // before a caller generates events for it.
    interp.update();
  }
  // Runs the loop until everything scheduled before now, timers and idle calls included, has run.
  void flush() {
    bool reached = false;
    // Idle calls after the timer: Tcl reports background errors from an idle call.
    interp.after(1, [&] { interp.after_idle([&] { reached = true; }); });
    // A timeout ends this helper and records a failure, but the calling test goes on. The ten
    // seconds are a limit, not a wait.
    ASSERT_TRUE(interp.run_until([&] { return reached; }, 10s));
  }

  tk::Interp interp;
};

TEST_F(TkInterp, CallReturnsTheResultAndTurnsTclErrorsIntoExceptions) {
  EXPECT_EQ(interp.call({"expr", "6*7"}), "42");
  // The list's string form needs braces round the element with a blank; call_list splits the same
  // result, so the braces are gone there.
  EXPECT_EQ(interp.call_obj({"list", "a b", "c"}).str(), "{a b} c");
  EXPECT_EQ(interp.call_list({"list", "a b", "c"}), (std::vector<std::string>{"a b", "c"}));
  // Two commands in one script: the result is that of the last, 5 raised to 6.
  EXPECT_EQ(interp.eval_constant("set x 5; incr x"), "6");

  try {
    interp.call({"nosuchcmd", "arg"});
    FAIL() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "invalid command name \"nosuchcmd\"");
    // The word "arg" is not in the message above, so finding it shows that the trace carries the
    // whole failed command.
    EXPECT_NE(e.error_info().find("nosuchcmd arg"), std::string::npos) << e.error_info();
  }
  EXPECT_THROW(interp.eval_constant("error boom"), tk::Error);
  // No words at all means no command to run; this is expected to be refused as an error, not
  // answered with an empty result.
  EXPECT_THROW(interp.call(std::span<const tk::Obj>()), tk::Error);
  // The interpreter is usable after an error.
  EXPECT_EQ(interp.call({"string", "length", "abc"}), "3");
}

// The texts include a NUL byte and bytes that are not UTF-8, so equality here asks for a
// conversion that loses nothing on the way into Tcl or back.
TEST_F(TkInterp, HostileTextsStayLiteralInWidgetOptions) {
  interp.call({"label", ".l"});
  interp.call({"entry", ".e"});
  interp.call({"button", ".b"});
  interp.call({"pack", ".l", ".e", ".b"});
  for (const std::string& t : hostile_texts()) {
    interp.call({".l", "configure", "-text", t});
    EXPECT_EQ(interp.call({".l", "cget", "-text"}), t);
    interp.call({".b", "configure", "-text", t});
    EXPECT_EQ(interp.call({".b", "cget", "-text"}), t);
    // An entry keeps its contents, and insert adds to them; without this, the second round would
    // read two texts joined.
    interp.call({".e", "delete", "0", "end"});
    interp.call({".e", "insert", "0", t});
    EXPECT_EQ(interp.call({".e", "get"}), t);
    interp.call({"wm", "title", ".", t});
    EXPECT_EQ(interp.call({"wm", "title", "."}), t);
  }
  interp.update();
}

TEST_F(TkInterp, HostileTextsReachCommandsAsWholeWords) {
  std::vector<std::string> seen;
  // Returning the first argument sends each text both ways: into C++ through `seen`, and back out
  // as the command's result. The command's own name is not among the arguments.
  std::string cmd = interp.command([&](const std::vector<std::string>& args) {
    seen = args;
    return args.empty() ? std::string() : args.front();
  });
  for (const std::string& t : hostile_texts()) {
    EXPECT_EQ(interp.call({cmd, t, "second"}), t);
    EXPECT_EQ(seen, (std::vector<std::string>{t, "second"}));
    // A list made by merge_list is a safe script of one command, as Tcl's own callbacks are.
    EXPECT_EQ(interp.call({"uplevel", "#0", tk::merge_list({cmd, t})}), t);
    EXPECT_EQ(seen, std::vector<std::string>{t});
  }
}

TEST_F(TkInterp, CommandsTakeAnyCallableShape) {
  int calls = 0;
  std::string a = interp.command([&] { ++calls; });
  std::string b = interp.command([&] { return std::string("text"); });
  std::string c =
      interp.command([&](const std::vector<std::string>& args) { calls += static_cast<int>(args.size()); });
  std::string d =
      interp.command([](const std::vector<std::string>& args) { return std::to_string(args.size()); });
  EXPECT_EQ(interp.call({a}), "");
  EXPECT_EQ(interp.call({b}), "text");
  EXPECT_EQ(interp.call({c, "x", "y"}), "");
  EXPECT_EQ(interp.call({d, "x", "y", "z"}), "3");
  // One from the first command, plus two arguments counted by the third; the other two commands
  // leave the counter alone.
  EXPECT_EQ(calls, 3);
  EXPECT_NE(a, b);
  interp.delete_command(a);
  EXPECT_EQ(interp.call({"info", "commands", a}), "");
  EXPECT_THROW(interp.call({a}), tk::Error);
}

TEST_F(TkInterp, CommandTiedToAWindowGoesWithIt) {
  interp.call({"frame", ".f"});
  std::string tied = interp.command(".f", [] { return "tied"; });
  std::string free = interp.command([] { return "free"; });
  EXPECT_EQ(interp.call({tied}), "tied");
  interp.call({"destroy", ".f"});
  EXPECT_EQ(interp.call({"info", "commands", tied}), "");
  EXPECT_EQ(interp.call({free}), "free");
  // A window that never existed and one already destroyed are both refused with an exception,
  // whereas a timer for a missing window gives an empty id.
  EXPECT_THROW(interp.command(".nosuch", [] {}), tk::Error);
  EXPECT_THROW(interp.command(".f", [] {}), tk::Error);
}

TEST_F(TkInterp, CommandMayDestroyItsOwnWindowWhileRunning) {
  interp.call({"frame", ".f"});
  std::string cmd;
  // Destroying .f removes this command in the middle of its own call, so the callable has to stay
  // alive until it returns.
  cmd = interp.command(".f", [&] {
    interp.call({"destroy", ".f"});
    // Still running although the command is gone.
    return std::string("finished");
  });
  EXPECT_EQ(interp.call({cmd}), "finished");
  EXPECT_EQ(interp.call({"info", "commands", cmd}), "");
}

TEST_F(TkInterp, TimerOfADestroyedWindowNeverRuns) {
  struct Case {
    const char* name;
    bool idle;
    int ms;
  };
  for (const Case& c : {Case{"immediate", false, 0}, Case{"later", false, 20}, Case{"idle", true, 0}}) {
    SCOPED_TRACE(c.name);
    interp.call({"frame", ".f"});
    bool ran = false;
    tk::TimerId id = c.idle ? interp.after_idle([&] { ran = true; }, ".f")
                            : interp.after(
                                  c.ms, [&] { ran = true; }, ".f");
    EXPECT_TRUE(id);
    interp.call({"destroy", ".f"});
    // A new window of the same name is not the one the timer was for.
    interp.call({"frame", ".f"});
    bool later = false;
    // Set after the tied timer and 30 ms longer, so a survivor would have run first: in the
    // "later" case the timer is due at 20 ms and this one at 50.
    interp.after(c.ms + 30, [&] { later = true; });
    ASSERT_TRUE(interp.run_until([&] { return later; }, 10s));
    EXPECT_FALSE(ran);
    // Frees the name for the next case; creating a second .f beside a live one is a Tcl error.
    interp.call({"destroy", ".f"});
  }
}

TEST_F(TkInterp, WhatADestroyHandlerTiesToItsDyingWindowIsDropped) {
  interp.call({"frame", ".f"});
  bool ran = false;
  tk::TimerId late;
  interp.on_destroy(".f", [&] {
    late = interp.after(
        0, [&] { ran = true; }, ".f");
  });
  interp.call({"destroy", ".f"});
  // An empty id says nothing was scheduled; the flush that follows gives a stray timer its chance
  // to show up.
  EXPECT_FALSE(late);
  flush();
  EXPECT_FALSE(ran);
}

TEST_F(TkInterp, TimersRunOnceCancelAndDropForMissingWindows) {
  interp.call({"frame", ".f"});
  std::vector<std::string> order;
  interp.after(
      5, [&] { order.push_back("tied to a live window"); }, ".f");
  interp.after(0, [&] { order.push_back("plain"); });
  interp.after_idle([&] { order.push_back("idle"); });
  tk::TimerId cancelled = interp.after(0, [&] { order.push_back("cancelled"); });
  interp.cancel(cancelled);
  // Cancelling a second time, or cancelling an empty id, must do nothing.
  interp.cancel(cancelled);
  interp.cancel(tk::TimerId{});
  bool missing_ran = false;
  EXPECT_FALSE(interp.after(
      0, [&] { missing_ran = true; }, ".nosuch"));
  EXPECT_FALSE(interp.after_idle([&] { missing_ran = true; }, ".nosuch"));
  ASSERT_TRUE(interp.run_until([&] { return order.size() >= 3; }, 10s));
  // The wait above ends at three entries; this extra turn lets a wrongly kept timer add a fourth.
  flush();
  // The test is about what ran and how often, not in which order, so the entries are sorted before
  // comparing.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"idle", "plain", "tied to a live window"}));
  EXPECT_FALSE(missing_ran);
}

TEST_F(TkInterp, BindingsSeeEventFieldsAndGoWithTheirOwner) {
  shown_frame(".f");
  tk::Event seen;
  int own = 0, app_wide = 0;
  interp.bind(".f", "<<Poke>>", [&](tk::Event& ev) {
    seen = ev;
    ++own;
  });
  // An application-wide binding that belongs to .f, beside a script of someone else's.
  interp.eval_constant("bind all <<Poke>> {+incr ::others}");
  // Added to the script already bound to "all", with .f as owner: its end is tied to the window
  // although the binding is not on the window.
  interp.bind(
      "all", "<<Poke>>", [&](tk::Event&) { ++app_wide; }, tk::BindMode::add, ".f");
  // Without -when, the event is handled before the command returns, so the counters can be read at
  // once.
  interp.call({"event", "generate", ".f", "<<Poke>>", "-x", 3, "-y", 4});
  EXPECT_EQ(own, 1);
  EXPECT_EQ(app_wide, 1);
  EXPECT_EQ(seen.widget, ".f");
  EXPECT_EQ(seen.x, 3);
  EXPECT_EQ(seen.y, 4);
  EXPECT_EQ(interp.call({"set", "::others"}), "1");

  interp.call({"destroy", ".f"});
  std::string script = interp.call({"bind", "all", "<<Poke>>"});
  EXPECT_EQ(script.find("qor_cmd"), std::string::npos) << script;
  EXPECT_NE(script.find("incr ::others"), std::string::npos) << script;
  shown_frame(".g");
  // A second window sets off what is left on "all": the foreign script counts from 1 to 2, while
  // the owned handler stays at 1.
  interp.call({"event", "generate", ".g", "<<Poke>>"});
  EXPECT_EQ(app_wide, 1);
  EXPECT_EQ(interp.call({"set", "::others"}), "2");
  EXPECT_THROW(interp.bind(".nosuch", "<<Poke>>", [](tk::Event&) {}), tk::Error);
  EXPECT_THROW(interp.bind(".g", "<Bogus-Sequence>", [](tk::Event&) {}), tk::Error);
}

TEST_F(TkInterp, StopEndsTheBindingChainAndUnbindRemovesOnlyItsScript) {
  shown_frame(".f");
  int window = 0, all = 0;
  // By default Tk runs a window's own bindings before those of "all", so stopping here keeps the
  // second handler from running.
  tk::BindingId stopper = interp.bind(".f", "<<Poke>>", [&](tk::Event& ev) {
    ++window;
    ev.stop = true;
  });
  tk::BindingId on_all = interp.bind("all", "<<Poke>>", [&](tk::Event&) { ++all; });
  interp.call({"event", "generate", ".f", "<<Poke>>"});
  EXPECT_EQ(window, 1);
  EXPECT_EQ(all, 0);
  interp.unbind(stopper);
  // With the stopper gone the same event gets through: the window count stays 1 and the other
  // rises from 0 to 1.
  interp.call({"event", "generate", ".f", "<<Poke>>"});
  EXPECT_EQ(window, 1);
  EXPECT_EQ(all, 1);
  interp.unbind(on_all);
  interp.unbind(on_all);
  interp.call({"event", "generate", ".f", "<<Poke>>"});
  EXPECT_EQ(all, 1);
  EXPECT_EQ(interp.call({"bind", "all", "<<Poke>>"}), "");
}

TEST_F(TkInterp, ExceptionsInCallbacksReachStandardErrorAndTheLoopGoesOn) {
  shown_frame(".f");
  tk::Var var(interp);
  struct Source {
    const char* message;
    std::function<void()> trigger;
  };
  // Each message is both the text thrown and the text looked for on standard error, so the two
  // must stay alike.
  const std::vector<Source> sources = {
      {"from a timer", [&] { interp.after(0, [] { throw std::runtime_error("from a timer"); }); }},
      {"from an idle call",
       [&] { interp.after_idle([] { throw std::runtime_error("from an idle call"); }); }},
      {"from a binding",
       [&] {
         interp.bind(".f", "<<Boom>>", [](tk::Event&) { throw std::runtime_error("from a binding"); });
         interp.call({"event", "generate", ".f", "<<Boom>>"});
       }},
      {"from a trace",
       [&] {
         var.trace_write([] { throw std::runtime_error("from a trace"); });
         var.set("x");
       }},
      {"from a posted item",
       [&] { interp.poster().post([] { throw std::runtime_error("from a posted item"); }); }},
      {"from a widget's command",
       [&] {
         std::string cmd =
             interp.command([]() -> std::string { throw std::runtime_error("from a widget's command"); });
         interp.call({"button", ".b", "-command", cmd});
         // Invoked from a timer, the failing command has no C++ caller to throw to; through call
         // the error would come back as an exception instead.
         interp.eval_constant("after 0 {.b invoke}");
       }},
      {"a Tcl error in a callback",
       [&] { interp.after(0, [&] { interp.eval_constant("error {a Tcl error in a callback}"); }); }},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.message);
    // Capturing starts before the trigger because the binding and the trace fail inside it, before
    // the loop turns.
    testing::internal::CaptureStderr();
    s.trigger();
    flush();
    bool after = false;
    interp.after(0, [&] { after = true; });
    EXPECT_TRUE(interp.run_until([&] { return after; }, 10s)) << "the loop stopped";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(s.message), std::string::npos) << err;
  }
}

TEST_F(TkInterp, CommandErrorsReachTheCaller) {
  std::string cmd = interp.command([]() -> std::string { throw std::runtime_error("refused"); });
  try {
    interp.call({cmd});
    FAIL() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  // catch returns 1 for an error and leaves the message in the variable named last.
  EXPECT_EQ(interp.call({"catch", tk::merge_list({cmd}), "msg"}), "1");
  EXPECT_EQ(interp.call({"set", "msg"}), "refused");
}

TEST_F(TkInterp, DestroyHandlersAndMainLoopEndWithTheWindows) {
  interp.call({"frame", ".f"});
  std::vector<std::string> destroyed;
  EXPECT_TRUE(interp.on_destroy(".f", [&] { destroyed.push_back(".f"); }));
  EXPECT_FALSE(interp.on_destroy(".nosuch", [&] { destroyed.push_back(".nosuch"); }));
  EXPECT_TRUE(interp.window_exists(".f"));
  EXPECT_FALSE(interp.window_exists(".nosuch"));
  EXPECT_FALSE(interp.window_exists("not a path"));
  // Destroying the main window takes its child .f along and is what lets main_loop return.
  interp.after(0, [&] { interp.call({"destroy", "."}); });
  interp.main_loop();
  EXPECT_EQ(destroyed, std::vector<std::string>{".f"});
  EXPECT_FALSE(interp.window_exists(".f"));
  EXPECT_FALSE(interp.run_until([] { return false; }, 20ms));
}

TEST_F(TkInterp, ScopeCancelsWhatItHolds) {
  shown_frame(".f");
  bool timer_ran = false, binding_ran = false, cleanup_ran = false;
  std::string cmd;
  {
    // The scope ends with this block, before the event and the loop's turn below, while .f lives
    // on; so a binding or timer that stays silent was cancelled by the scope.
    tk::Scope scope(interp);
    scope.add(interp.after(0, [&] { timer_ran = true; }));
    scope.add(interp.bind("all", "<<Poke>>", [&](tk::Event&) { binding_ran = true; }));
    cmd = scope.add_command(interp.command([] {}));
    scope.add([&] { cleanup_ran = true; });
  }
  interp.call({"event", "generate", ".f", "<<Poke>>"});
  flush();
  EXPECT_FALSE(timer_ran);
  EXPECT_FALSE(binding_ran);
  EXPECT_TRUE(cleanup_ran);
  EXPECT_EQ(interp.call({"info", "commands", cmd}), "");
}

TEST_F(TkInterp, AHeldFontIsGivenBackWithItsWindow) {
  interp.call({"toplevel", ".held"});
  interp.call({"font", "create", "qor_held", "-family", "Helvetica", "-size", 9});
  interp.hold_font(tk::Obj("qor_held"), ".held");
  interp.hold_font(tk::Obj::list({"Helvetica", 11, "bold"}));
  EXPECT_THROW(interp.hold_font(tk::Obj("qor_held"), ".nosuch"), tk::Error);
  EXPECT_THROW(interp.hold_font(tk::Obj("-nosuchoption"), ".held"), tk::Error);
  // A named font that is deleted while held stays loaded until the hold goes with the window.
  interp.call({"font", "delete", "qor_held"});
  interp.call({"destroy", ".held"});
  flush();
  // The name must be free again; reading back 12 shows the new definition and not the held one of
  // size 9.
  interp.call({"font", "create", "qor_held", "-family", "Helvetica", "-size", 12});
  EXPECT_EQ(interp.call({"font", "configure", "qor_held", "-size"}), "12");
  EXPECT_GT(std::stoi(interp.call({"font", "measure", tk::Obj::list({"Helvetica", 11, "bold"}), "Held"})), 0);
}

TEST(TkInterpLife, WhatIsLeftIsCancelledWhenTheInterpreterGoes) {
  bool stale_ran = false;
  // Watches the token without keeping it alive: it expires once the timer's and the command's
  // callables, which hold copies, are both destroyed.
  std::weak_ptr<int> held;
  {
    tk::Interp first;
    auto token = std::make_shared<int>(1);
    held = token;
    first.after(0, [&stale_ran, token] { stale_ran = true; });
    first.after_idle([&stale_ran] { stale_ran = true; });
    first.command([token] {});
  }
  EXPECT_TRUE(held.expired()) << "a callable outlived its interpreter";
  // Tcl keeps timers per thread, not per interpreter, so turning this second loop would also run
  // any the first had left behind.
  tk::Interp second;
  bool reached = false;
  second.after(5, [&] { reached = true; });
  ASSERT_TRUE(second.run_until([&] { return reached; }, 10s));
  EXPECT_FALSE(stale_ran);
}

// What waits for an idle moment that never comes (an object to free once its window has gone) is
// handed over as the interpreter closes: after the windows' destroy handlers, while variables,
// commands and bindings still work, and only once.
TEST(TkInterpLife, CloseCallbacksRunAfterTheWindowsWhileTheInterpreterStillWorks) {
  // Declared outside the block because entries are still added while the interpreter is being
  // destroyed.
  std::vector<std::string> order;
  {
    tk::Interp interp;
    interp.call({"frame", ".f"});
    interp.call({"set", "::kept", "kept"});
    const std::string cmd = interp.command([] { return std::string("answered"); });
    // `cmd` is captured by copy: it is declared after the interpreter, so it is destroyed before
    // the destructor that runs this handler.
    interp.on_destroy(".f", [&order, &interp, cmd] {
      order.push_back("destroy .f");
      interp.after_idle([&order] { order.push_back("idle"); });
      interp.at_close([&order, &interp, cmd] {
        order.push_back("close: " + interp.call({"set", "::kept"}) + " " + interp.call({cmd}) + " " +
                        (interp.window_exists(".f") ? "1" : "0"));
        interp.at_close([&order] { order.push_back("close again"); });
      });
    });
  }
  // "idle" is absent because the loop does not turn again, the 0 says .f was already gone, and a
  // callback registered during closing still had its turn.
  EXPECT_EQ(order, (std::vector<std::string>{"destroy .f", "close: kept answered 0", "close again"}));
}

TEST(TkInterpLife, WorksWithoutTk) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  EXPECT_FALSE(interp.has_tk());
  EXPECT_EQ(interp.call({"info", "commands", "winfo"}), "");
  EXPECT_EQ(interp.call({"expr", "1+1"}), "2");
  // Without Tk, asking about a window gives a plain no, while binding to one or making a photo
  // throws.
  EXPECT_FALSE(interp.window_exists("."));
  tk::Var v(interp, "7");
  EXPECT_EQ(v.get_int(), 7);
  EXPECT_THROW(interp.bind(".", "<<X>>", [](tk::Event&) {}), tk::Error);
  EXPECT_THROW(tk::Photo photo(interp), tk::Error);
  bool ran = false;
  interp.after(0, [&] { ran = true; });
  EXPECT_TRUE(interp.run_until([&] { return ran; }, 10s));
  interp.main_loop();  // nothing to wait for
}

TEST(TkInterpLife, TakesTheApplicationClassAndReportsAMissingDisplay) {
  {
    tk::InterpOptions options;
    options.class_name = "QorTest";
    tk::Interp interp(options);
    EXPECT_EQ(interp.call({"winfo", "class", "."}), "QorTest");
  }
  // Copied into a string before the variable is unset, since the pointer getenv returns need not
  // stay valid after that.
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  try {
    tk::Interp interp;
    ADD_FAILURE() << "Tk started without a display";
  } catch (const tk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("display"), std::string::npos) << e.what();
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  // A failed start must not spoil the next one in the same process; the display has been put back
  // by now, for later tests too.
  tk::Interp again;
  EXPECT_TRUE(again.has_tk());
}

TEST(TkInterpLife, RefusesCallsFromOtherThreads) {
  tk::Interp interp(tk::InterpOptions::tcl_only());
  EXPECT_EQ(interp.thread_id(), std::this_thread::get_id());
  bool refused = false;
  std::thread([&] {
    try {
      // The refusal is caught inside the thread, since an exception leaving a thread's function
      // ends the process. The join comes before the flag is read, so the two threads do not race
      // on it.
      interp.call({"set", "x", "1"});
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

}  // namespace
