// Every program of the suite typed into as a user types, with characters beyond U+FFFF: each program
// started from its own `main` (the companions also from the converter's header buttons, in its one
// interpreter), each field of its first views clicked and typed into with real keys (xdotool), and
// each of its file dialogs and folder choosers opened with a real click and typed into: its name
// field, each of its menus while it is posted, its list of files, and its window with Alt held
// (Tk's own scripts look each key up there, lower-casing it: an emoji ended the program with
// SIGSEGV). The program answers after each step and a later click works. A field keeps what was
// typed, ü, € and the emoji alike, and its text passes the string commands Tk's scripts run; names
// typed so reach the disk whole: a folder pair compared, a config and presets saved under a typed
// name (read back by Python), a source folder scanned. Dead keys and compose sequences still compose
// once the window is up (the window holds input methods while it is built).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"
#include "testing/x11_windows.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What every field is given: a letter and a sign of the first 64K characters, and an emoji.
const std::string kTyped = "\u00fc\u20ac\U0001F600";
// What a name field is given: beside those, U+10000, an e with a combining acute, an emoji with its
// skin tone and a flag (each already in lower case).
const std::string kName = kTyped + " \U00010000 e\u0301 \U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA";
// How far apart the keys are pressed.
constexpr int kKeyDelayMs = 20;

class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs in a UTF-8 locale, which has a compose table, whatever the suite runs under (Tcl
    // names files in the locale's encoding).
    ::setenv("LC_ALL", "C.UTF-8", 1);
    display_ = &PrivateDisplay::get(96, "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  std::unique_ptr<Walker> start(const std::string& program, const std::vector<std::string>& args,
                                const std::string& title) {
    auto w = std::make_unique<Walker>(*display_, program, args, dir_.path());
    EXPECT_TRUE(w->wait_up(title)) << program << " did not show its window \"" << title << "\": " << w->error();
    return w;
  }

  // The program still runs and its interpreter answers.
  bool answers(Walker& w) { return w.running() && w.ask({"winfo", "exists", "."}) == "1"; }

  std::vector<std::string> paths(Walker& w) {
    std::vector<std::string> out;
    for (const Toplevel& t : w.toplevels())
      out.push_back(t.path);
    return out;
  }

  void close_others(Walker& w, const std::vector<std::string>& keep) {
    for (const Toplevel& t : w.close_all_but(keep))
      ADD_FAILURE() << "window \"" << t.title << "\" (" << t.path << ") still open after a close request";
  }

  // The widget below `top` that shows `text`, where it lies once the window has settled.
  std::optional<Spot> find(Walker& w, const std::string& top, const std::string& text) {
    std::vector<Spot> found;
    w.settle();
    poll([&] { return !(found = w.find(top, text)).empty(); }, 20s);
    if (found.empty()) {
      ADD_FAILURE() << "no \"" << text << "\" shows in " << top;
      return std::nullopt;
    }
    return found.front();
  }

  // Clicks `spot` and waits for a window that was not there; the window.
  std::optional<Toplevel> open(Walker& w, const Spot& spot, const std::string& view, int count = 1) {
    const std::vector<Toplevel> before = w.toplevels();
    w.click(spot, 1, count);
    std::optional<Toplevel> t = w.wait_new(before);
    if (!t) {
      std::string shown;
      for (const Toplevel& o : w.toplevels())
        shown += " " + o.path + " (" + o.cls + " \"" + o.title + "\")";
      ADD_FAILURE() << view << ": clicking " << spot.widget << " at " << spot.x << "," << spot.y
                    << " opened no window; on screen:" << shown;
    }
    return t;
  }

  void select_tab(Walker& w, const std::string& top, const std::string& text) {
    EXPECT_FALSE(w.select_tab(top, text).empty()) << "no tab \"" << text << "\" came up in " << top;
  }

  // Clicks the field (three times when `replace`, which selects what it holds, so that the typing
  // replaces it) and types `text`; then waits a while for the field to hold `expected`, if given.
  std::string type_into(Walker& w, const std::string& top, const Spot& field, const std::string& text,
                        bool replace, const std::string& expected = {}) {
    w.click(field, 1, replace ? 3 : 1);
    EXPECT_TRUE(w.type(top, text, kKeyDelayMs));
    std::string held;
    poll([&] { return (held = w.ask({"::qorwalk::field_text", field.widget})) == expected || !w.running(); },
         expected.empty() ? 0ms : 10s);
    return held;
  }

  // Every field of `top` that shows now, typed into: the program answers, and what each field holds
  // has no half of a character and passes the string commands Tk's scripts run.
  // With `seen`, the fields in it are passed over and those typed into added; the last one's place
  // goes to `last`.
  int type_fields(Walker& w, const std::string& top, const std::string& view, std::set<std::string>* seen = nullptr,
                  Spot* last = nullptr) {
    const std::vector<std::string> keep = paths(w);
    int typed = 0;
    std::vector<std::string> fields;
    poll([&] { return !(fields = w.ask_list({"::qorwalk::fields", top})).empty(); }, seen ? 0s : 10s);
    for (const std::string& f : fields) {
      const std::vector<std::string> p = w.ask_list({"lrange", f, 0, "end"});
      if (p.size() != 3 || (seen && !seen->insert(p[0]).second)) continue;
      const Spot field{p[0], std::stoi(p[1]), std::stoi(p[2])};
      if (last) *last = field;
      const std::string held = type_into(w, top, field, kTyped, false);
      ++typed;
      if (!answers(w)) {
        ADD_FAILURE() << view << ": the program ended as " << kTyped << " was typed into " << field.widget;
        return typed;
      }
      // A field may take fewer characters than were typed (its own rules), but never half of one.
      EXPECT_EQ(held.find("\uFFFD"), std::string::npos) << view << ": " << field.widget << " holds \"" << held << "\"";
      EXPECT_EQ(w.ask({"::qorwalk::field_lower", field.widget}), w.ask({"string", "tolower", held}))
          << view << ": " << field.widget;
      if (!answers(w)) {
        ADD_FAILURE() << view << ": the program ended as Tcl read what " << field.widget << " holds";
        return typed;
      }
      close_others(w, keep);
    }
    if (!seen) EXPECT_GT(typed, 0) << view << ": no field showed";
    log_.push_back(view + ": " + std::to_string(typed) + " fields typed into");
    return typed;
  }

  // Types `text` while a key held down (`modifier`, or none) into whatever has the focus now.
  void keys(const std::string& text, const char* modifier = nullptr) {
    std::vector<std::string> args = {"key", "--delay", std::to_string(kKeyDelayMs)};
    const std::vector<std::string> codes = keys_typing(text);
    ASSERT_FALSE(codes.empty()) << "no keys type \"" << text << "\"";
    args.insert(args.end(), codes.begin(), codes.end());
    if (modifier) display_->xdotool({"keydown", modifier});
    display_->xdotool(args);
    if (modifier) display_->xdotool({"keyup", modifier});
  }

  // The file dialog or folder chooser that a click on `opener` brings up, typed into: its name field
  // (which then holds kName), each of its menus posted, its list of files, and its window with Alt
  // held. Then `then` runs on it (`name` is its name field), or, without one, its Cancel closes it.
  void dialog_keys(Walker& w, const Spot& opener, const std::string& view,
                   const std::function<void(const Toplevel& d, const std::string& name)>& then = {}) {
    const std::vector<std::string> keep = paths(w);
    const std::optional<Toplevel> d = open(w, opener, view);
    if (!d) return;
    const std::string dview = view + " › window \"" + d->title + "\"";
    w.settle();
    ASSERT_TRUE(d->cls == "TkFDialog" || d->cls == "TkChooseDir") << dview << " is of the class " << d->cls;
    std::vector<std::string> parts = w.ask_list({"::qorwalk::dialog_parts", d->path});
    ASSERT_EQ(parts.size(), 4u) << dview;
    const std::string name = parts[0], list = parts[2], cancel = parts[3];
    const std::vector<std::string> menus = w.ask_list({"lrange", parts[1], 0, "end"});
    ASSERT_FALSE(name.empty()) << dview << ": no name field";

    EXPECT_EQ(type_into(w, d->path, w.centre(name), kName, true, kName), kName) << dview << ": its name field";
    ASSERT_TRUE(answers(w)) << dview << ": the program ended as its name field was typed into";
    EXPECT_EQ(w.ask({"::qorwalk::field_lower", name}), kName) << dview;
    ASSERT_TRUE(answers(w)) << dview << ": the program ended as Tcl read its name field";

    EXPECT_FALSE(menus.empty()) << dview << ": no menu button";
    for (const std::string& mb : menus) {
    // Pressed and held, as the folder's path posts its menu over the button, where a release
    // would choose the entry under the pointer.
    const std::vector<Toplevel> before = w.toplevels();
    const Spot c = w.centre(mb);
    display_->xdotool({"mousemove", "--sync", std::to_string(c.x), std::to_string(c.y)});
    display_->xdotool({"mousedown", "1"});
    const std::optional<Toplevel> m = w.wait_new(before, 10s);
    if (!m || m->cls != "Menu") {
      display_->xdotool({"mouseup", "1"});
      ADD_FAILURE() << dview << ": pressing " << mb << " posted no menu";
      continue;
    }
    keys(kTyped);
    ASSERT_TRUE(answers(w)) << dview << ": the program ended as " << kTyped << " was typed into the menu of " << mb;
    w.key("Escape");
    w.wait_gone(m->path, 5s);
    display_->xdotool({"mouseup", "1"});
    close_others(w, paths_with(keep, d->path));
  }

    if (!list.empty()) {
      w.click(w.centre(list));
      keys(kTyped);
      ASSERT_TRUE(answers(w)) << dview << ": the program ended as " << kTyped << " was typed into its list of files";
    }
    keys(kTyped, "Alt_L");
    ASSERT_TRUE(answers(w)) << dview << ": the program ended as " << kTyped << " was typed with Alt held";
    ASSERT_TRUE(w.toplevel(d->path)) << dview << ": the typing closed it";

    if (then) {
      then(*d, name);
    } else if (!cancel.empty()) {
      w.click(w.centre(cancel));
      EXPECT_TRUE(w.wait_gone(d->path, 10s)) << dview << ": its Cancel did not close it";
    }
    close_others(w, keep);
    EXPECT_TRUE(answers(w)) << dview;
    log_.push_back(dview + ": its name field, " + std::to_string(menus.size()) + " menus, its list and Alt typed into");
  }

  static std::vector<std::string> paths_with(std::vector<std::string> keep, const std::string& more) {
    keep.push_back(more);
    return keep;
  }

  // Replaces what the dialog's name field holds with `file_name` and presses Return.
  void choose(Walker& w, const Toplevel& d, const std::string& name, const std::string& file_name) {
    EXPECT_EQ(type_into(w, d.path, w.centre(name), file_name, true, file_name), file_name);
    w.key("Return");
    EXPECT_TRUE(w.wait_gone(d.path, 10s)) << "choosing \"" << file_name << "\" did not close " << d.path;
  }

  // Python's reading of a JSON file: the texts it holds, keys and values, one a line ("" when it
  // cannot be read).
  static std::string json_texts(const fs::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {"python3", "-c",
                 "import json, sys\n"
                 "def walk(v):\n"
                 "    if isinstance(v, dict):\n"
                 "        for k, x in v.items(): print(k); walk(x)\n"
                 "    elif isinstance(v, list):\n"
                 "        for x in v: walk(x)\n"
                 "    elif isinstance(v, str): print(v)\n"
                 "sys.stdout.reconfigure(encoding='utf-8')\n"
                 "walk(json.load(open(sys.argv[1], encoding='utf-8')))\n",
                 file.string()};
    spec.timeout = 60s;
    const platform::ProcessResult r = platform::run_process(spec);
    return r.exit_code == 0 ? r.out : std::string();
  }

  // What the case typed into, for the log of a run.
  void TearDown() override {
    for (const std::string& line : log_)
      std::cout << "  " << line << "\n";
  }

  PrivateDisplay* display_ = nullptr;
  TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(Typing, Generator) {
  auto w = start("qorgenerator", {}, "QOR Generator");
  if (HasFailure()) return;
  for (const char* page : {"LTC", "Test Patterns", "A/V Sync"}) {
    select_tab(*w, ".", page);
    type_fields(*w, ".", std::string("\"") + page + "\"");
    if (!w->running()) return;
  }
  select_tab(*w, ".", "LTC");
  if (const std::optional<Spot> browse = find(*w, ".", "Browse…")) dialog_keys(*w, *browse, "LTC › Browse…");

  // A preset saved under a typed name, exported to a file of a typed name, read back by Python.
  select_tab(*w, ".", "Queue");
  type_fields(*w, ".", "\"Queue & Presets\"");
  if (!w->running()) return;
  const std::vector<std::string> fields = w->ask_list({"::qorwalk::fields", "."});
  ASSERT_GE(fields.size(), 1u);
  const std::vector<std::string> f = w->ask_list({"lrange", fields.front(), 0, "end"});
  const std::string preset = kName + " preset";
  EXPECT_EQ(type_into(*w, ".", {f[0], std::stoi(f[1]), std::stoi(f[2])}, preset, true, preset), preset);
  if (const std::optional<Spot> save = find(*w, ".", "\U0001f4be  Save ticked tabs as preset")) {
    const std::optional<Toplevel> saved = open(*w, *save, "Save ticked tabs as preset");
    EXPECT_TRUE(saved && saved->cls == "Dialog");
    close_others(*w, {"."});
  }
  const std::string exported = kName + " presets.json";
  if (const std::optional<Spot> b = find(*w, ".", "\u21e9  Export to JSON\u2026"))
    dialog_keys(*w, *b, "Queue › Export to JSON…", [&](const Toplevel& d, const std::string& name) {
      choose(*w, d, name, exported);
    });
  EXPECT_TRUE(poll([&] { return fs::exists(dir_.path() / exported); }, 10s)) << dir_.path() / exported;
  EXPECT_NE(json_texts(dir_.path() / exported).find(preset + "\n"), std::string::npos)
      << "the exported presets: " << json_texts(dir_.path() / exported);
  close_others(*w, {"."});
  // The file chosen again by its typed name: the import finds it (and asks before it overwrites the
  // preset of the same name).
  if (const std::optional<Spot> b = find(*w, ".", "\u21e7  Import from JSON\u2026"))
    dialog_keys(*w, *b, "Queue › Import from JSON…", [&](const Toplevel& d, const std::string& name) {
      const std::vector<Toplevel> before = w->toplevels();
      choose(*w, d, name, exported);
      const std::optional<Toplevel> asked = w->wait_new(before, 10s);
      ASSERT_TRUE(asked) << "importing \"" << exported << "\" showed nothing";
      EXPECT_EQ(asked->cls, "Dialog") << asked->path;
    });
  close_others(*w, {"."});
  // Input methods, which the window held while it was built, compose again: a dead key's letter
  // and libX11's compose sequence for an emoji, typed into the search field.
  const std::vector<std::string> queue_fields = w->ask_list({"::qorwalk::fields", "."});
  ASSERT_GE(queue_fields.size(), 2u);
  const std::vector<std::string> search = w->ask_list({"lrange", queue_fields[1], 0, "end"});
  w->click({search[0], std::stoi(search[1]), std::stoi(search[2])}, 1, 3);
  w->type(".", "");
  std::vector<std::string> args = {"key", "--delay", std::to_string(kKeyDelayMs)};
  for (const std::string& k : keys_for_keysyms({"dead_acute", "e", "Multi_key", "p", "o", "o"}))
    args.push_back(k);
  display_->xdotool(args);
  const std::string composed = "\u00e9\U0001F4A9";
  EXPECT_TRUE(poll([&] { return w->ask({"::qorwalk::field_text", search[0]}) == composed; }, 10s))
      << "the search field holds \"" << w->ask({"::qorwalk::field_text", search[0]}) << "\"";
  EXPECT_EQ(w->ask({"::qorwalk::field_lower", search[0]}), composed);
  // A later click still works.
  select_tab(*w, ".", "LTC");
  EXPECT_TRUE(answers(*w));
}

TEST_F(Typing, Sync) {
  const fs::path left = dir_.path() / ("left " + kTyped), right = dir_.path() / ("right " + kTyped);
  fs::create_directories(left);
  fs::create_directories(right);
  std::ofstream(left / ("only left " + kTyped + ".txt")) << "left";
  auto w = start("qorsync", {}, "QOR Sync");
  if (HasFailure()) return;
  type_fields(*w, ".", "main window");
  if (!w->running()) return;
  // The folder pair typed in, compared.
  const std::vector<std::string> entries = w->ask_list({"::qorwalk::all_of", ".", "Entry"});
  ASSERT_GE(entries.size(), 2u);
  const std::string l = entries[entries.size() - 2], r = entries[entries.size() - 1];
  for (const auto& [field, path] : {std::pair{l, left}, std::pair{r, right}})
    EXPECT_EQ(type_into(*w, ".", w->centre(field), path.string(), true, path.string()), path.string());
  if (const std::optional<Spot> compare = find(*w, ".", "Compare")) w->click(*compare);
  EXPECT_TRUE(poll([&] { return !w->first_row(".").widget.empty(); }, 20s))
      << "comparing the typed folders listed nothing";

  // The config saved under a typed name, read back by Python.
  const std::string config = kName + " pair.json";
  if (const std::optional<Spot> b = find(*w, ".", "Save config…"))
    dialog_keys(*w, *b, "Save config…", [&](const Toplevel& d, const std::string& name) { choose(*w, d, name, config); });
  EXPECT_TRUE(poll([&] { return fs::exists(dir_.path() / config); }, 10s)) << dir_.path() / config;
  const std::string texts = json_texts(dir_.path() / config);
  EXPECT_NE(texts.find(left.string() + "\n"), std::string::npos) << "the saved config: " << texts;
  EXPECT_NE(texts.find(right.string() + "\n"), std::string::npos) << "the saved config: " << texts;
  close_others(*w, {"."});

  if (const std::optional<Spot> b = find(*w, ".", "Load config…")) dialog_keys(*w, *b, "Load config…");
  if (const std::optional<Spot> b = find(*w, ".", "…")) dialog_keys(*w, *b, "a folder's …");
  // The exclude editor's text.
  if (const std::optional<Spot> b = find(*w, ".", "Exclude…"))
    if (const std::optional<Toplevel> e = open(*w, *b, "Exclude…")) {
      type_fields(*w, e->path, "Exclude…");
      close_others(*w, {"."});
    }
  if (const std::optional<Spot> compare = find(*w, ".", "Compare")) w->click(*compare);
  EXPECT_TRUE(answers(*w));
}

TEST_F(Typing, Pixelmap) {
  auto w = start("qorpixelmap", {}, "QOR Pixelmap");
  if (HasFailure()) return;
  for (const char* tab : {"Canvas", "Pixelmap"}) {
    select_tab(*w, ".", tab);
    type_fields(*w, ".", std::string("\"") + tab + "\"");
    if (!w->running()) return;
  }
  const std::string project = kName + " wall";
  if (const std::optional<Spot> b = find(*w, ".", "Save…"))
    dialog_keys(*w, *b, "Save…", [&](const Toplevel& d, const std::string& name) { choose(*w, d, name, project); });
  bool saved = false;
  poll([&] {
    for (const auto& e : fs::directory_iterator(dir_.path()))
      saved = saved || e.path().filename().string().rfind(project, 0) == 0;
    return saved;
  }, 10s);
  EXPECT_TRUE(saved) << "no project saved as \"" << project << "\" in " << dir_.path();
  close_others(*w, {"."});
  select_tab(*w, ".", "Canvas");
  for (const char* text : {"Load…", "Import image…"})
    if (const std::optional<Spot> b = find(*w, ".", text)) dialog_keys(*w, *b, text);
  if (const std::optional<Spot> b = find(*w, ".", "Export Pixelmap…"))
    if (const std::optional<Toplevel> e = open(*w, *b, "Export Pixelmap…")) {
      type_fields(*w, e->path, "Export Pixelmap…");
      if (const std::optional<Spot> browse = find(*w, e->path, "Browse…"))
        dialog_keys(*w, *browse, "Export Pixelmap… › Browse…");
      close_others(*w, {"."});
    }
  select_tab(*w, ".", "Canvas");
  EXPECT_TRUE(answers(*w));
}

TEST_F(Typing, Converter) {
  // A source folder of a typed name with one tiny clip, scanned from its typed path.
  const fs::path source = dir_.path() / ("source " + kTyped), output = dir_.path() / ("output " + kTyped);
  fs::create_directories(source);
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=50",
                                    "-t", "0.5", "-c:v", "mpeg4", (source / ("clip " + kTyped + ".mov")).string()}})
                .exit_code,
            0);
  auto w = start("qorconvert", {}, "QOR Convert");
  if (HasFailure()) return;
  const std::vector<std::string> entries = w->ask_list({"::qorwalk::all_of", ".", "Entry"});
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(type_into(*w, ".", w->centre(entries[0]), source.string(), true, source.string()), source.string());
  EXPECT_EQ(type_into(*w, ".", w->centre(entries[1]), output.string(), true, output.string()), output.string());
  if (const std::optional<Spot> scan = find(*w, ".", "⟳  Scan")) w->click(*scan);
  EXPECT_TRUE(poll([&] { return !w->first_row(".").widget.empty(); }, 30s)) << "scanning the typed folder listed nothing";
  type_fields(*w, ".", "main window");
  if (!w->running()) return;
  if (const std::optional<Spot> b = find(*w, ".", "Browse")) dialog_keys(*w, *b, "Browse");
  if (const std::optional<Spot> b = find(*w, ".", "＋  Quick-convert files…")) dialog_keys(*w, *b, "Quick-convert files…");
  EXPECT_TRUE(answers(*w));
}

// A file's own settings, as a double click on its row opens them: each of their fields.
TEST_F(Typing, ConverterFileSettings) {
  const fs::path clip = dir_.path() / ("clip " + kTyped + ".mov");
  ASSERT_EQ(platform::run_process({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=50",
                                    "-t", "0.5", "-c:v", "mpeg4", clip.string()}})
                .exit_code,
            0);
  auto w = start("qorconvert", {clip.string()}, "QOR Convert");
  if (HasFailure()) return;
  Spot row;
  ASSERT_TRUE(poll([&] { return !(row = w->first_row(".")).widget.empty(); }, 20s)) << "the list shows no row";
  w->settle();
  row = w->first_row(".");
  const std::optional<Toplevel> d = open(*w, row, "a double click on the file's row", 2);
  ASSERT_TRUE(d);
  // The form scrolls: each field as the wheel brings it into view.
  std::set<std::string> seen;
  Spot last;
  for (int round = 0, typed = 1; round < 20 && typed > 0 && !HasFailure(); ++round) {
    typed = type_fields(*w, d->path, "the file's settings \"" + d->title + "\"", &seen, &last);
    for (int wheel = 0; wheel < 4 && !last.widget.empty(); ++wheel)
      w->click(last, 5);
    w->settle();
    if (typed == 0) typed = type_fields(*w, d->path, "the file's settings, scrolled", &seen, &last);
  }
  EXPECT_GE(seen.size(), 10u) << "of the file's settings, only " << seen.size() << " fields showed";
  close_others(*w, {"."});
  EXPECT_TRUE(answers(*w));
}

// The companions as the converter's header buttons open them, in the converter's own interpreter.
TEST_F(Typing, ConverterCompanions) {
  auto w = start("qorconvert", {}, "QOR Convert");
  if (HasFailure()) return;
  struct Companion {
    const char* button;  // the converter's header button
    const char* tab;     // the page typed into, "" for the window as it opens
    const char* dialog;  // the button that opens one of its file dialogs
  };
  for (const Companion& c : {Companion{"⇄  Sync", "", "Load config…"}, Companion{"▦  Pixelmap", "Canvas", "Load…"},
                             Companion{"⏱  Generator", "Queue", "\u21e7  Import from JSON\u2026"}}) {
    const std::optional<Spot> b = find(*w, ".", c.button);
    if (!b) continue;
    const std::optional<Toplevel> t = open(*w, *b, c.button);
    if (!t) continue;
    const std::string view = std::string(c.button) + " from the header";
    if (*c.tab) select_tab(*w, t->path, c.tab);
    type_fields(*w, t->path, view);
    if (!w->running()) return;
    if (const std::optional<Spot> d = find(*w, t->path, c.dialog)) dialog_keys(*w, *d, view + " › " + c.dialog);
    close_others(*w, {"."});
    EXPECT_TRUE(answers(*w)) << view;
  }
  // The converter's own window answers a click after them.
  if (const std::optional<Spot> b = find(*w, ".", "⇄  Sync")) open(*w, *b, "⇄  Sync once more");
  EXPECT_TRUE(answers(*w));
}

}  // namespace
}  // namespace qor::test
