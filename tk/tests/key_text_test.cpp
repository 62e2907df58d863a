// Keys as a user types them, through xdotool on a display of the test's own, into Tk's own fields,
// a posted menu and a window's underlined labels, with input methods on and off: characters beyond
// U+FFFF (an emoji, U+10000, a flag, an emoji with its skin tone) and a combining sequence reach each
// field whole, and what the field holds passes Tcl's string commands that Tk's own scripts run on a
// key (before, a menu's lower-casing of an emoji ended the process with SIGSEGV). Compose sequences
// and dead keys still type accented letters, and libX11's compose sequence for an emoji types it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/private_display.h"
#include "testing/x11_windows.h"
#include "tk/tk.h"

namespace {

using namespace std::chrono_literals;

// Whether the interpreter uses the X input method (on as Tk starts; off as a tool holds them while
// it builds its window).
struct Mode {
  const char* name;
  bool input_methods;
};
void PrintTo(const Mode& m, std::ostream* out) {
  *out << m.name;
}

class KeyText : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // A locale with a compose table, whatever the suite runs under.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    display_ = &qor::test::PrivateDisplay::get(96, "1920x1080x24");
    interp_ = std::make_unique<tk::Interp>();
    tk::Interp& in = *interp_;
    in.call({"tk", "useinputmethods", GetParam().input_methods ? 1 : 0});
    if (in.call({"tk", "useinputmethods"}) != (GetParam().input_methods ? "1" : "0"))
      GTEST_SKIP() << "no X input method on this display";
    in.call({"wm", "geometry", ".", "500x400+0+0"});
    in.call({"ttk::entry", ".ttk_entry"});
    in.call({"entry", ".entry"});
    in.call({"ttk::combobox", ".combobox", "-values", tk::Obj::list({"one", "two"})});
    in.call({"spinbox", ".spinbox", "-from", 0, "-to", 10});
    in.call({"text", ".text", "-height", 4});
    // What a window's Alt key reaches: a label's and a menu button's underlined letter.
    in.call({"label", ".underlined", "-text", "Ünder", "-underline", 0});
    in.call({"menubutton", ".button", "-text", "Über", "-underline", 0, "-menu", ".button.menu"});
    in.call({"menu", ".button.menu", "-tearoff", 0});
    in.call({".button.menu", "add", "command", "-label", "one"});
    for (const char* w : {".ttk_entry", ".entry", ".combobox", ".spinbox", ".text", ".underlined", ".button"})
      in.call({"pack", w, "-fill", "x"});
    in.update();
    // The keyboard's focus on the window, as a window manager gives it to the window a user clicks in.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(std::stoul(in.call({"wm", "frame", "."}), nullptr, 0))}));
  }

  // Runs xdotool while the interpreter handles the events it makes, as a program does while a user
  // types.
  bool xdotool(std::vector<std::string> args) {
    std::atomic<bool> done = false;
    bool ok = false;
    std::thread run([&] {
      ok = display_->xdotool(args);
      done = true;
    });
    interp_->run_until([&] { return done.load(); }, 60s);
    run.join();
    interp_->update();
    return ok;
  }

  // xdotool's keys that type `text`, 20 ms apart, each character on a key of its own
  // (qor::test::keys_typing); with `names`, the keys of those keysyms.
  static std::vector<std::string> keys(const std::string& text) {
    std::vector<std::string> args = {"key", "--delay", "20"};
    const std::vector<std::string> codes = qor::test::keys_typing(text);
    EXPECT_FALSE(codes.empty()) << "no keys type \"" << text << "\"";
    args.insert(args.end(), codes.begin(), codes.end());
    return args;
  }
  static std::vector<std::string> keysyms(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"key", "--delay", "20"};
    const std::vector<std::string> codes = qor::test::keys_for_keysyms(names);
    EXPECT_FALSE(codes.empty());
    args.insert(args.end(), codes.begin(), codes.end());
    return args;
  }

  // Types `text` into `widget` (Tk's focus), and waits until the field holds `expected`, or a while.
  std::string type_into(const std::string& widget, const std::vector<std::string>& xdotool_args,
                        const std::string& expected) {
    interp_->call({"focus", "-force", widget});
    interp_->update();
    EXPECT_TRUE(xdotool(xdotool_args));
    std::string held;
    interp_->run_until([&] { return (held = field(widget)) == expected; }, 10s);
    return held;
  }

  // What the field holds, as Tcl holds it.
  tk::Obj held(const std::string& widget) {
    return widget == ".text" ? interp_->call_obj({widget, "get", "1.0", "end-1c"})
                             : interp_->call_obj({widget, "get"});
  }
  std::string field(const std::string& widget) { return held(widget).str(); }

  void clear(const std::string& widget) {
    if (widget == ".text") {
      interp_->call({widget, "delete", "1.0", "end"});
    } else {
      interp_->call({widget, "delete", 0, "end"});
    }
  }

  const qor::test::PrivateDisplay* display_ = nullptr;
  std::unique_ptr<tk::Interp> interp_;
};

const char* const kFields[] = {".ttk_entry", ".entry", ".combobox", ".spinbox", ".text"};

// Each already in lower case, so Tcl's lower-casing gives it back as it is.
const char* const kTexts[] = {
    "\u00fc\u20ac\U0001F600",  // ü€😀
    "\U0001F600",              // an emoji alone
    "\U00010000",              // the first character past U+FFFF
    "e\u0301",                 // e and a combining acute
    "\U0001F44D\U0001F3FD",    // a thumb with its skin tone: two characters past U+FFFF
    "\U0001F1E9\U0001F1EA",    // a flag: two regional indicators
    "a\U0001F600b \u00e9",     // beside plain letters
};

TEST_P(KeyText, EveryFieldTakesTypedCharactersWhole) {
  for (const char* w : kFields) {
    for (const char* text : kTexts) {
      SCOPED_TRACE(std::string(w) + " typed \"" + text + "\"");
      clear(w);
      EXPECT_EQ(type_into(w, keys(text), text), text);
      // What the field holds, through the string commands Tk's own scripts run on a key's text
      // and on a field's.
      const tk::Obj now = held(w);
      EXPECT_EQ(interp_->call({"string", "tolower", now}), text);
      EXPECT_EQ(interp_->call({"string", "tolower", interp_->call_obj({"string", "toupper", now})}), text);
      EXPECT_EQ(interp_->call({"string", "equal", "-nocase", now, text}), "1");
      EXPECT_EQ(interp_->call({"string", "first", now, now}), "0");
    }
  }
}

// A posted menu looks each key up among its entries' underlined letters, lower-casing it: an emoji
// passes, and the ü typed after it still chooses the entry that underlines "Ü".
TEST_P(KeyText, APostedMenuTakesTheKeys) {
  tk::Interp& in = *interp_;
  in.call({"menu", ".menu", "-tearoff", 0});
  in.call({".menu", "add", "command", "-label", "Über", "-underline", 0, "-command", "set ::chosen über"});
  in.call({".menu", "add", "command", "-label", "Other", "-underline", 0, "-command", "set ::chosen other"});
  in.call({"set", "::chosen", ""});
  // Posted from a window that has the focus, as a right click in it posts its menu.
  in.call({"focus", "-force", ".ttk_entry"});
  in.update();
  in.call({"tk_popup", ".menu", 100, 100});
  ASSERT_TRUE(in.run_until([&] { return in.call({"winfo", "ismapped", ".menu"}) == "1"; }, 10s));
  EXPECT_TRUE(xdotool(keys("\U0001F600\U00010000")));
  EXPECT_EQ(in.call({"winfo", "ismapped", ".menu"}), "1");
  EXPECT_TRUE(xdotool(keys("\u00fc")));
  EXPECT_TRUE(in.run_until([&] { return in.call({"set", "::chosen"}) == "über"; }, 10s))
      << "the menu chose \"" << in.call({"set", "::chosen"}) << "\"";
}

// With Alt held, each key is looked up among the window's underlined letters: Tk's binding on "all"
// lower-cases it to find a menu button, and a dialog's own (a file dialog's, a message box's)
// compares it without case with its labels'. An emoji passes both; the ü after it posts the menu
// button's menu and reaches the label.
TEST_P(KeyText, AnAltKeyReachesTheUnderlinedLetters) {
  tk::Interp& in = *interp_;
  in.call({"set", "::reached", ""});
  in.call({"bind", ".underlined", "<<AltUnderlined>>", "set ::reached %W"});
  in.call({"bind", ".", "<Alt-Key>", "tk::AltKeyInDialog . %A"});
  in.call({"focus", "-force", ".ttk_entry"});
  in.update();
  EXPECT_TRUE(xdotool({"keydown", "Alt_L"}));
  EXPECT_TRUE(xdotool(keys("\U0001F600")));
  EXPECT_TRUE(xdotool(keys("\u00fc")));
  EXPECT_TRUE(xdotool({"keyup", "Alt_L"}));
  EXPECT_TRUE(in.run_until([&] { return in.call({"set", "::reached"}) == ".underlined"; }, 10s));
  EXPECT_TRUE(in.run_until([&] { return in.call({"winfo", "ismapped", ".button.menu"}) == "1"; }, 10s));
}

// Dead keys and compose sequences go through the input method: the letters they make, and the
// emoji of libX11's own table ("<Multi_key> p o o").
TEST_P(KeyText, ComposeSequencesAndDeadKeysTypeWhatTheyMake) {
  if (!GetParam().input_methods) GTEST_SKIP() << "Tk composes only through the input method";
  for (const char* w : {".ttk_entry", ".text"}) {
    SCOPED_TRACE(w);
    clear(w);
    const std::string made = "\u00e9\u20ac\u00fc\U0001F4A9";
    EXPECT_EQ(type_into(w,
                        keysyms({"dead_acute", "e", "Multi_key", "e", "equal", "Multi_key", "quotedbl", "u",
                                 "Multi_key", "p", "o", "o"}),
                        made),
              made);
    EXPECT_EQ(interp_->call({"string", "tolower", held(w)}), made);
  }
}

INSTANTIATE_TEST_SUITE_P(InputMethods, KeyText,
                         ::testing::Values(Mode{"On", true}, Mode{"Off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
