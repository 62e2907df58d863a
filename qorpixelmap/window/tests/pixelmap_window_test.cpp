// The pixel-map tool window under a real Tk display: stand-alone and hosted construction, layout and
// theme, the project tree and its commands driven by events, Ctrl+Z, the wheel bindings, the tool state
// file at start and close, and the export report and conflict prompt.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/tests/export_support.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/window_support.h"
#include "raster/tests/pil_reference.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"
#include "testing/test_dirs.h"
#include "testing/window_look.h"
#include "testing/x11_windows.h"
#include "text/json.h"

namespace qorpixelmap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::settings_root;

// Looked up again at each call through module_paths(), so a test names the same file that the
// fixture's setup has checked to lie under the test settings root.
fs::path state_file() {
  return module_paths().STATE_FILE;
}

// Makes the missing parent folders first, since a stream does not create them. A file already
// there is replaced, and the binary mode writes the bytes as given. The unnamed stream is closed
// at the end of its statement, so the text is on disk before the tool opens and reads it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives an empty string for a missing file as well as for an empty one, as a stream that did not
// open yields no characters. A test that means to prove a file was written therefore checks for
// non-empty text or for known content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// gtest builds a new fixture for each test, so the interpreter, the window path, the recorded
// dialogs and the standing answer start afresh. The state file on disk and the global DPI_SCALE
// outlive a test; that is why the setup resets them. Tests that need a given state write the file
// first and open the window after that, because the tool reads it as it opens.
class PixelmapWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_root();
    // Must come before the removals below: a failed ASSERT_EQ returns from SetUp, so if the
    // settings folder did not lie under the test root, the state file found there would not be
    // deleted. gtest then skips the test body too.
    ASSERT_EQ(module_paths().CONFIG_DIR.parent_path(), settings_root());
    // The overloads with an error code do not throw, and a file that is not there is no error,
    // which is the usual case at the first test.
    std::error_code ec;
    fs::remove(state_file(), ec);
    fs::remove(state_file().string() + ".bad", ec);
    DPI_SCALE = 1.0;
  }

  // Opens the tool on the fixture's interpreter and leaves its window path in `win`, with its
  // dialogs recorded in `dialogs` and answered by `answer`. The returned reference is good while
  // the window lives; once close_window has run, the tests here look at files or ask
  // pixelmap_app_of instead.
  PixelmapApp& open_standalone() {
    PixelmapApp* a = testing::open_test_tool(interp, win, dialogs, answer);
    EXPECT_NE(a, nullptr);
    return *a;
  }

  std::string get(std::initializer_list<tk::Obj> words) { return interp.call(words); }

  // Texts of the tree's items, top to bottom, children indented by two blanks.
  std::vector<std::string> tree_texts(PixelmapApp& a) {
    std::vector<std::string> out;
    // The empty item name is the treeview's invisible root, so its children are the canvas rows,
    // and the children of those are the pixelmap rows. For a default project the result is two
    // strings: the canvas row as it stands, and the pixelmap row with two blanks put before its
    // icon.
    for (const auto& c : interp.call_list({a.tree, "children", ""})) {
      out.push_back(get({a.tree, "item", c, "-text"}));
      for (const auto& p : interp.call_list({a.tree, "children", c}))
        out.push_back("  " + get({a.tree, "item", p, "-text"}));
    }
    return out;
  }

  // A click on a widget as the user makes it: pointer in, press, release.
  void click(const std::string& w, int x = 5, int y = 5) {
    // Lays out and maps what is pending first, so the coordinates fall on a widget that is really
    // there. The pointer has to enter before the press: Tk's own button bindings run a button's
    // command on release only if they have seen the pointer come in.
    interp.update();
    get({"event", "generate", w, "<Enter>", "-x", x, "-y", y});
    get({"event", "generate", w, "<ButtonPress-1>", "-x", x, "-y", y});
    get({"event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y});
    // Runs what the click has queued, such as idle redraws and virtual events, so that a caller
    // can check the project and the tree on its next line.
    interp.update();
  }

  // The title-bar or tree button with this text (the properties pages have buttons of the same names).
  std::string button(const std::string& text) {
    // Searches the widget tree below the window with a stack of paths still to visit. Dialogs
    // opened as children of the window are found too, which is how the export tests press a
    // dialog's "Export". If nothing matches, the test is marked as failed and an empty path comes
    // back.
    std::vector<std::string> todo = {win};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      // A notebook is dropped together with its whole subtree, since its children are not put on
      // the stack.
      if (get({"winfo", "class", w}) == "TNotebook") continue;
      if (get({"winfo", "class", w}) == "Button" && get({w, "cget", "-text"}) == text) return w;
      for (const auto& c : interp.call_list({"winfo", "children", w}))
        todo.push_back(c);
    }
    ADD_FAILURE() << "no button " << text;
    return {};
  }

  // Clicks the tree row of the object with this id.
  void click_tree(PixelmapApp& a, const std::string& obj_id) {
    // Each entry of _tree_ids maps a tree item to a pair whose second part is the object's id, so
    // the id is searched for among the values. The row is scrolled into view first, because a
    // treeview gives an empty bbox for a row that is not visible.
    for (const auto& [item, entry] : a._tree_ids)
      if (entry.second == obj_id) {
        get({a.tree, "see", item});
        interp.update();
        const auto box = interp.call_list({a.tree, "bbox", item});
        ASSERT_EQ(box.size(), 4u);
        // The bbox is x, y, width, height, and the click goes to the middle of the row. A box of 0
        // 26 200 26 gives x = 0 + 100 and y = 26 + 13, so the click lands at (100, 39).
        click(a.tree, std::stoi(box[0]) + std::stoi(box[2]) / 2, std::stoi(box[1]) + std::stoi(box[3]) / 2);
        // Leaves at once, so the loop does not go on over _tree_ids after the click's handlers
        // have run.
        return;
      }
    ADD_FAILURE() << "no tree row for " << obj_id;
  }

  // Asked with the protocol's name alone, `wm protocol` returns the command registered for it.
  // Running that command does what a window manager's close button would do, and needs no window
  // manager on the test display.
  void close_window(PixelmapApp& a) {
    const std::string cmd = get({"wm", "protocol", a.root, "WM_DELETE_WINDOW"});
    interp.call({tk::Obj(cmd)});
    interp.update();
  }

  // Every dialog the window asks for is kept in `dialogs`, word by word, and answered by `answer_of`.
  void record_dialogs(PixelmapApp& a, std::function<std::string(const std::vector<std::string>&)> answer_of) {
    // Takes the place of the hook set up when the tool was opened. The answering function is moved
    // into the hook and so outlives this call: whatever a caller captures by reference must last
    // as long as the window may still ask. The words are recorded before the answer is worked out.
    a.dialog_hook = [this, answer_of = std::move(answer_of)](const std::vector<tk::Obj>& words) {
      std::vector<std::string> w;
      for (const auto& o : words)
        w.push_back(o.str());
      dialogs.push_back(w);
      return answer_of(w);
    };
  }

  tk::Interp interp{testing::test_interp_options()};
  std::string win;
  std::vector<std::vector<std::string>> dialogs;
  // What the dialogs get as their reply unless record_dialogs has installed another hook; a test
  // changes it between two steps. It serves message boxes ("yes", "no", "cancel"), prompts (the
  // typed text), and file and colour pickers (the path or colour, empty when dismissed).
  std::string answer = "yes";
};

// Shoots the window with ImageMagick.
void shoot(tk::Interp& interp, const std::string& window, const fs::path& file) {
  // Lets pending drawing happen first, so the shot shows the window's present state. A failing
  // assertion leaves only this helper and not the test that called it; the caller's own check of
  // the picture then reports the missing file.
  interp.update();
  platform::ProcessSpec spec;
  spec.argv = {"import", "-window", interp.call({"winfo", "id", window}), file.string()};
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
}

// The defaults expected here rest on the setup having removed the state file. The first part reads
// the fresh project and the remembered choices, the middle part the widgets and their style, and
// the last part waits for the preview, whose first fit comes from the event loop and not from the
// opening call.
TEST_F(PixelmapWindow, OpensStandAloneWithTitleBarTreeNotebookAndPreview) {
  PixelmapApp& a = open_standalone();
  EXPECT_EQ(win, ".");
  EXPECT_EQ(get({"wm", "title", "."}), "QOR Pixelmap \u2014 test patterns & LED cabling planner");
  EXPECT_EQ(get({"wm", "minsize", "."}), std::to_string(px(1100)) + " " + std::to_string(px(700)));
  EXPECT_TRUE(a.standalone);
  EXPECT_EQ(tree_texts(a), (std::vector<std::string>{"\U0001F5A5  Canvas 1", "  \u25A6  Pixelmap 1"}));
  EXPECT_EQ(a.sel_canvas_id, a.project.canvases[0].id);
  EXPECT_EQ(a.sel_pm_id, a.project.canvases[0].pixelmaps[0].id);
  EXPECT_EQ(a.cabling_mode, "select");
  EXPECT_TRUE(a.snap_enabled);
  EXPECT_EQ(a.last_export_codec, "png");
  EXPECT_EQ(a.last_export_mode, "folder");
  EXPECT_EQ(a.last_pm_logo_mode, "default");
  // The tree shows the current pixelmap selected.
  EXPECT_EQ(a._selected_kind().first, "pixelmap");
  std::vector<std::string> tabs;
  for (const auto& t : interp.call_list({a.nb, "tabs"}))
    tabs.push_back(get({a.nb, "tab", t, "-text"}));
  EXPECT_EQ(tabs, (std::vector<std::string>{"Canvas", "Pixelmap", "Pattern", "Cabling"}));
  EXPECT_EQ(get({a.nb, "tab", "current", "-text"}), "Canvas");
  for (const char* text : {"Export Pixelmap\u2026", "Export Canvas\u2026", "Load\u2026", "Save\u2026", "New",
                           "+ Canvas", "+ Pixelmap", "Duplicate", "Rename", "Delete"})
    EXPECT_FALSE(button(text).empty()) << text;
  EXPECT_EQ(get({button("New"), "cget", "-foreground"}), RED);
  EXPECT_EQ(get({button("Delete"), "cget", "-foreground"}), RED);
  EXPECT_EQ(get({button("Save\u2026"), "cget", "-activebackground"}), "#313142");
  // Read from the left the title bar runs New, Save, Load, Export Canvas, Export Pixelmap.
  std::vector<std::pair<int, std::string>> order;
  for (const char* t : {"Export Pixelmap\u2026", "Export Canvas\u2026", "Load\u2026", "Save\u2026", "New"})
    order.emplace_back(std::stoi(get({"winfo", "rootx", button(t)})), t);
  // Sorted by the buttons' x on the screen, so front() is the leftmost and back() the rightmost,
  // whatever order the buttons were created or packed in.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order.front().second, "New");
  EXPECT_EQ(order.back().second, "Export Pixelmap\u2026");
  // The theme: the tool's own style names, the tree rows px(26) high.
  EXPECT_EQ(get({"ttk::style", "lookup", PixelmapApp::style("Treeview"), "-rowheight"}),
            std::to_string(px(26)));
  EXPECT_EQ(get({"ttk::style", "theme", "use"}), "clam");
  // The preview shows the canvas once the first fit has run.
  ASSERT_TRUE(
      interp.run_until([&] { return a._preview_pil_img.has_value() && a._preview_scale != 1.0; }, 5s));
  // Drawn at the scale it is shown at.
  EXPECT_EQ(a._preview_pil_img->width, std::lround(512 * a._preview_scale));
  EXPECT_FALSE(interp.call_list({a.pv_canvas, "find", "all"}).empty());
}

// Tk makes each window's input context at its next event, a round trip each: the stand-alone start
// holds them until the first view has been drawn, so that no widget makes its context as it is first
// exposed, and gives them back as Tk had them.
TEST_F(PixelmapWindow, InputMethodsAreHeldUntilTheFirstViewIsDrawn) {
  const std::string before = get({"tk", "useinputmethods"});
  if (before != "1") GTEST_SKIP() << "Tk has no X input method on this display";
  std::set<std::string> exposed, first_exposed_unheld;
  interp.bind(
      "all", "<Expose>",
      [&](tk::Event& e) {
        // insert().second is true only the first time a widget is exposed. If the input methods
        // are already back on at that moment, the widget goes into the second set, which has to
        // stay empty.
        if (exposed.insert(e.widget).second && get({"tk", "useinputmethods"}) == "1")
          first_exposed_unheld.insert(e.widget);
      },
      tk::BindMode::add);
  // The binding on `all` is in place before the window is opened, or the first Expose events would
  // be missed.
  win = open_window(interp);
  set_window_pid(interp, win);  // as the stand-alone start does, which maps the window
  // The setting going back to its former value is the sign that the first view has been drawn.
  ASSERT_TRUE(interp.run_until([&] { return get({"tk", "useinputmethods"}) == before; }, 10s));
  // A condition that stays false keeps the event loop running for the full 300 ms, so that widgets
  // exposed after the setting was given back are noticed as well.
  interp.run_until([] { return false; }, 300ms);
  // Keeps the next check from passing for nothing: had no Expose event arrived, the set of widgets
  // exposed too late would be empty too.
  EXPECT_GT(exposed.size(), 20u);
  EXPECT_EQ(first_exposed_unheld, std::set<std::string>{});
}

// The preview's first picture, at its fitted zoom, is made while the window is laid out: it is in the
// preview as the window maps, so the preview's first drawing shows it. Stand-alone and in a host's
// window alike.
class PixelmapFirstPicture : public PixelmapWindow, public ::testing::WithParamInterface<bool> {};

// Runs once for each value of the parameter: false opens the tool as the main window, true below a
// toplevel that plays the host.
TEST_P(PixelmapFirstPicture, IsInThePreviewAsTheWindowMaps) {
  const bool hosted = GetParam();
  if (hosted) get({"toplevel", ".host"});
  // open_window lays the window out but its events have not run yet, so the <Map> binding made
  // below is still in time to see the window being mapped.
  win = hosted ? open_window(interp, ".host") : open_window(interp);
  PixelmapApp* a = find_pixelmap_app(interp, win);
  ASSERT_NE(a, nullptr);
  std::string items_at_map = "none";
  // No drawing has a negative size, so if the handler had not filled this in, the comparison with
  // the preview's size would fail.
  std::pair<int, int> drawn_at_map{-2, -2};
  interp.bind(win, "<Map>", [&](tk::Event& e) {
    // A binding on a toplevel also receives the events of the widgets inside it, because the
    // toplevel is among their bind tags; those are passed over. The second condition keeps the
    // values of the first mapping if the window is mapped again.
    if (e.widget != win || items_at_map != "none") return;
    items_at_map = get({a->pv_canvas, "find", "withtag", "all"});
    drawn_at_map = a->_preview_drawn_size;
  });
  ASSERT_TRUE(interp.run_until([&] { return items_at_map != "none"; }, 10s));
  interp.update();
  // "none" means the handler has not run, while an empty string means it ran and found no item on
  // the preview's canvas. The wait above rules out the first, this check the second.
  EXPECT_FALSE(items_at_map.empty());
  // The size the picture was drawn for must be the size the preview has after layout; otherwise
  // the first picture would be replaced at once by a second one.
  EXPECT_EQ(drawn_at_map, a->_preview_canvas_size());
  EXPECT_GT(drawn_at_map.first, 500);
}

INSTANTIATE_TEST_SUITE_P(StandAloneAndHosted, PixelmapFirstPicture, ::testing::Bool());

// One long run in which each step starts from what the step before left. The second canvas goes
// from one pixelmap to two with "+ Pixelmap", to three with Duplicate and back to two with Delete;
// then a third canvas is added, and canvases are deleted until the last one is refused.
TEST_F(PixelmapWindow, TreeButtonsAddDuplicateRenameAndDelete) {
  PixelmapApp& a = open_standalone();
  click(button("+ Canvas"));
  ASSERT_EQ(a.project.canvases.size(), 2u);
  EXPECT_EQ(a.project.canvases[1].name, "Canvas 2");
  EXPECT_EQ(a.project.canvases[1].pixelmaps[0].name, "Pixelmap 1");
  EXPECT_EQ(a.project.canvases[1].pixelmaps[0].color, "#2f6fed");
  EXPECT_EQ(a.project.canvases[1].pixelmaps[0].logo_mode, "default");
  EXPECT_EQ(a.sel_pm_id, a.project.canvases[1].pixelmaps[0].id);

  // "+ Pixelmap" on the current canvas: named by count, placed right of the last one, next colour.
  a.project.canvases[1].pixelmaps[0].x = 100;
  click(button("+ Pixelmap"));
  ASSERT_EQ(a.project.canvases[1].pixelmaps.size(), 2u);
  const Pixelmap& added = a.project.canvases[1].pixelmaps[1];
  EXPECT_EQ(added.name, "Pixelmap 2");
  // The x of the last pixelmap, its width and a gap of 20: 100 + 512 + 20 = 632. The x was moved
  // to 100 beforehand so that a position counted from 0 would not pass.
  EXPECT_EQ(added.x, 100 + 512 + 20);
  EXPECT_EQ(added.y, 0);
  EXPECT_EQ(added.color, "#e0574d");
  EXPECT_EQ(a.sel_pm_id, added.id);

  // Duplicate of a pixelmap with a route and a power circuit: new ids throughout, shifted by 20.
  Pixelmap& src = a.project.canvases[1].pixelmaps[1];
  src.name = "Wall";
  src.routes.emplace_back(Args{{"name", "A1"}, {"path", {{0, 0}, {1, 0}}}});
  src.power_groups.emplace_back(Args{{"name", "P1"}});
  // Copied as strings, because Duplicate adds to the list of pixelmaps, which may move its
  // elements in memory; `src` is not used after that click.
  const std::string src_id = src.id, route_id = src.routes[0].id;
  // The name was changed directly in the project, past the window's own commands, so the tree has
  // to be rebuilt before a row is clicked.
  a._refresh_tree();
  click_tree(a, src_id);
  click(button("Duplicate"));
  ASSERT_EQ(a.project.canvases[1].pixelmaps.size(), 3u);
  const Pixelmap& copy = a.project.canvases[1].pixelmaps[2];
  EXPECT_EQ(copy.name, "Wall copy");
  // The source stands at 632 after the step above, so the copy is expected at 652; its y goes from
  // 0 to 20 in the same way.
  EXPECT_EQ(copy.x, a.project.canvases[1].pixelmaps[1].x + 20);
  EXPECT_EQ(copy.y, 20);
  EXPECT_NE(copy.id, src_id);
  ASSERT_EQ(copy.routes.size(), 1u);
  // The route's id must be new while its path stays equal: a copy that kept the id would leave two
  // routes with one identifier in the project, and commands that find a route by its id could meet
  // the wrong one.
  EXPECT_NE(copy.routes[0].id, route_id);
  EXPECT_EQ(copy.routes[0].path, a.project.canvases[1].pixelmaps[1].routes[0].path);
  EXPECT_EQ(a.sel_pm_id, copy.id);
  EXPECT_EQ(a.active_route_id, copy.routes[0].id);

  // Rename through the prompt: blanks kept; Cancel changes nothing.
  dialogs.clear();
  answer = "  Floor  ";
  click(button("Rename"));
  ASSERT_FALSE(dialogs.empty());
  // The prompt reaches the hook as four words: its kind, title, label and the text the entry
  // starts with.
  EXPECT_EQ(dialogs[0], (std::vector<std::string>{"prompt", "Rename", "Pixelmap name:", "Wall copy"}));
  EXPECT_EQ(a.project.canvases[1].pixelmaps[2].name, "  Floor  ");
  // After the icon come four blanks: two from the tree's own format and two that belong to the
  // name. The two before the icon are put there by tree_texts.
  EXPECT_EQ(tree_texts(a).back(), "  \u25A6    Floor  ");
  answer = "\x18";
  click(button("Rename"));
  EXPECT_EQ(a.project.canvases[1].pixelmaps[2].name, "  Floor  ");

  // Delete: asks first; No keeps it; Yes removes it and selects the canvas's first pixelmap.
  answer = "no";
  dialogs.clear();
  click(button("Delete"));
  ASSERT_EQ(dialogs.size(), 1u);
  // The last two words are -parent and the window, so the message stands third from the end.
  EXPECT_EQ(dialogs[0][dialogs[0].size() - 3], "Delete \"  Floor  \"?");
  EXPECT_EQ(dialogs[0].back(), win);  // owned by the tool window
  EXPECT_EQ(a.project.canvases[1].pixelmaps.size(), 3u);
  answer = "yes";
  click(button("Delete"));
  EXPECT_EQ(a.project.canvases[1].pixelmaps.size(), 2u);
  EXPECT_EQ(a.sel_pm_id, a.project.canvases[1].pixelmaps[0].id);

  // The last pixelmap of a canvas and the last canvas are refused before any question.
  click(button("+ Canvas"));
  click_tree(a, a.project.canvases[2].pixelmaps[0].id);
  dialogs.clear();
  click(button("Delete"));
  // Although the standing answer is still "yes", exactly one box appears and nothing is removed:
  // the box states a refusal and its reply does not count.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(
      std::find(dialogs[0].begin(), dialogs[0].end(),
                "A canvas needs at least one pixelmap \u2014 delete the canvas instead if you want to remove "
                "this."),
      dialogs[0].end());
  EXPECT_EQ(a.project.canvases[2].pixelmaps.size(), 1u);

  // Deleting a canvas selects the first pixelmap of the first canvas.
  click_tree(a, a.project.canvases[2].id);
  click(button("Delete"));
  EXPECT_EQ(a.project.canvases.size(), 2u);
  EXPECT_EQ(a.sel_pm_id, a.project.canvases[0].pixelmaps[0].id);
  // After the third canvas has gone, the second is deleted in the same way, which leaves one. The
  // delete that follows is the one that has to be refused.
  click_tree(a, a.project.canvases[1].id);
  click(button("Delete"));
  click_tree(a, a.project.canvases[0].id);
  dialogs.clear();
  click(button("Delete"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(std::find(dialogs[0].begin(), dialogs[0].end(), "The project needs at least one canvas."),
            dialogs[0].end());
  EXPECT_EQ(a.project.canvases.size(), 1u);
}

TEST_F(PixelmapWindow, CanvasNamesCountAndACanvasNodeBringsItsFirstPixelmapIntoTheTabs) {
  PixelmapApp& a = open_standalone();
  a.project.canvases[0].name = "Canvas 1";
  a.project.canvases.emplace_back(Args{{"name", "Canvas 3"}});  // no pixelmaps, as a file may hold
  a._refresh_tree();
  click(button("+ Canvas"));
  // The name is made from the number of canvases and not from the names in use: with two canvases
  // present, one of them already called "Canvas 3", the new one is called "Canvas 3" as well.
  // Objects are told apart by id.
  EXPECT_EQ(a.project.canvases[2].name, "Canvas 3");
  // A canvas without pixelmaps becomes current and keeps the selected pixelmap.
  const auto keep = a.sel_pm_id;
  click_tree(a, a.project.canvases[1].id);
  EXPECT_EQ(a.sel_canvas_id, a.project.canvases[1].id);
  EXPECT_EQ(a.sel_pm_id, keep);
  // "+ Pixelmap" there makes "Pixelmap 1" at x 0.
  click(button("+ Pixelmap"));
  ASSERT_EQ(a.project.canvases[1].pixelmaps.size(), 1u);
  EXPECT_EQ(a.project.canvases[1].pixelmaps[0].name, "Pixelmap 1");
  // With no earlier pixelmap to stand beside, there is nothing to add a width and a gap to.
  EXPECT_EQ(a.project.canvases[1].pixelmaps[0].x, 0);
  // A canvas node of another canvas: its first pixelmap becomes current, routes included.
  a.project.canvases[0].pixelmaps[0].routes.emplace_back(Args{{"name", "A1"}});
  // Set so that the check further down means something: going to another pixelmap has to end a
  // drawing mode that belongs to the cabling of the one left behind.
  a.cabling_mode = "route";
  click_tree(a, a.project.canvases[0].id);
  EXPECT_EQ(a.sel_pm_id, a.project.canvases[0].pixelmaps[0].id);
  EXPECT_EQ(a.active_route_id, a.project.canvases[0].pixelmaps[0].routes[0].id);
  EXPECT_EQ(a.cabling_mode, "select");
  // The tabs now work on a pixelmap, yet the tree's selection stays on the canvas row that was
  // clicked, so Delete and Rename go on acting on the canvas.
  EXPECT_EQ(a._selected_kind().first, "canvas");
}

TEST_F(PixelmapWindow, CtrlZTakesBackTheLastTileAndTabChangesEndDrawing) {
  PixelmapApp& a = open_standalone();
  Pixelmap& pm = *a.current_pixelmap();
  pm.routes.emplace_back(Args{{"name", "A1"}, {"path", {{0, 0}, {1, 0}, {2, 0}}}});
  // Each entry names the kind of cable and the id of the route that got a tile. Two entries for a
  // path of three tiles mean two undos: the path goes from 3 to 2 to 1 and the stack is then
  // empty.
  a._click_undo_stack = {{"data", pm.routes[0].id}, {"data", pm.routes[0].id}};
  get({"focus", "-force", a.tree});
  // Key events go to the widget with the focus, so the forced focus has to take effect before the
  // key is sent.
  interp.update();
  get({"event", "generate", a.tree, "<Control-z>"});
  interp.update();
  EXPECT_EQ(pm.routes[0].path.size(), 2u);
  get({"event", "generate", a.tree, "<Control-Z>"});  // Caps Lock or Shift
  // Tk treats the keysyms z and Z as different keys, so the capital letter needs a binding of its
  // own for the shortcut to work with Caps Lock on.
  interp.update();
  EXPECT_EQ(pm.routes[0].path.size(), 1u);
  EXPECT_TRUE(a._click_undo_stack.empty());

  a.cabling_mode = "power";
  a.v_draw_power->set_bool(true);
  get({a.nb, "select", 2});
  // Notebook tabs are counted from 0, so 2 is Pattern, away from Cabling. The change of tab is
  // announced by a virtual event, which the update delivers.
  interp.update();
  EXPECT_EQ(a.cabling_mode, "select");
  EXPECT_FALSE(a.v_draw_power->get_bool());
}

// Tk sends a wheel event to the widget under the pointer and not to the scrolling canvas around
// it, which is why the binding sits on `all`. It reaches the whole application there, so it has to
// go as soon as the pointer leaves. Asked without a script, `bind` returns what is bound, and an
// empty string means nothing.
TEST_F(PixelmapWindow, TheWheelBindsApplicationWideOnlyWhileOverATab) {
  PixelmapApp& a = open_standalone();
  get({a.nb, "select", 1});
  interp.update();
  const std::string tab_canvas = get({a.nb, "select"}) + ".outer.canvas";
  ASSERT_EQ(get({"winfo", "exists", tab_canvas}), "1");
  // Under X11 the wheel arrives as presses of buttons 4 and 5, while <MouseWheel> is the form of
  // other platforms; the tool binds these and has to take them away again together.
  EXPECT_EQ(get({"bind", "all", "<Button-4>"}), "");
  get({"event", "generate", tab_canvas, "<Enter>"});
  EXPECT_NE(get({"bind", "all", "<Button-4>"}), "");
  EXPECT_NE(get({"bind", "all", "<MouseWheel>"}), "");
  get({"event", "generate", tab_canvas, "<Leave>"});
  EXPECT_EQ(get({"bind", "all", "<Button-4>"}), "");
  EXPECT_EQ(get({"bind", "all", "<Button-5>"}), "");
  EXPECT_EQ(get({"bind", "all", "<MouseWheel>"}), "");
}

// The wheel turned with the pointer on a dropdown of a tab, as a user scrolls the tab past it (X11's
// buttons 5 and 4 from the server): the tab scrolls where it can, and the dropdown keeps its choice.
// Every dropdown of every tab that scrolls, each brought to the middle of its tab's view.
TEST_F(PixelmapWindow, TheWheelOverADropdownScrollsTheTabAndLeavesItsChoice) {
  PixelmapApp& a = open_standalone();
  // Counted so that the test cannot pass by finding no dropdown at all; the total is checked at
  // the end.
  int boxes = 0;
  for (const std::string& tab : interp.call_list({a.nb, "tabs"})) {
    get({a.nb, "select", tab});
    interp.update();
    const std::string canvas = tab + ".outer.canvas";
    if (get({"winfo", "exists", canvas}) != "1") continue;
    // The fractions of the content that lie at the top and at the bottom edge of the view. (0, 1)
    // means all of it shows, (0.25, 0.75) that the middle half does.
    const auto view = [&] {
      const std::vector<std::string> v = interp.call_list({canvas, "yview"});
      return std::pair{std::stod(v.at(0)), std::stod(v.at(1))};
    };
    if (view().first == 0 && view().second == 1) continue;  // all of it shows: nothing scrolls
    // The scrolling canvas holds a single item, a window item whose -window is the frame with the
    // tab's controls, so `find all` gives just that one id.
    const std::string inner = get({canvas, "itemcget", get({canvas, "find", "all"}), "-window"});
    // Held in a std::function because the lambda has to call itself for the children of each
    // widget.
    std::function<void(const std::string&)> each = [&](const std::string& w) {
      for (const std::string& c : interp.call_list({"winfo", "children", w})) {
        each(c);
        // A dropdown that is not on screen, such as one in a group hidden for the present mode,
        // cannot have the pointer over it and is passed over. The recursion above has already gone
        // into the widget's children, so nothing below it is lost.
        if (get({"winfo", "class", c}) != "TCombobox" || get({"winfo", "ismapped", c}) != "1") continue;
        SCOPED_TRACE(c);
        // The difference of two screen positions is the dropdown's place inside the frame, and it
        // does not depend on how far the tab is scrolled at the moment.
        const double y = std::stod(get({"winfo", "rooty", c})) - std::stod(get({"winfo", "rooty", inner}));
        // The fraction to scroll to so that the dropdown sits in the middle. With y = 900, a view
        // 600 high and a frame 2000 high it is (900 - 300) / 2000 = 0.3: the view then starts at
        // 600 and the dropdown lies 300 below its top. A dropdown near the top gives a negative
        // number, which is raised to 0.
        const double place = (y - std::stod(get({"winfo", "height", canvas})) / 2) /
                             std::stod(get({"winfo", "height", inner}));
        get({canvas, "yview", "moveto", std::max(0.0, place)});
        interp.update();
        ++boxes;
        const std::string choice = get({c, "get"});
        const std::pair<double, double> start = view();
        for (const bool down : {true, false}) {
          ASSERT_TRUE(qor::test::wheel_over(interp, c, down));
          // A move is expected only where there is room: downwards if the bottom edge lies before
          // the end of the content, upwards if the top edge lies after its start. The unchanged
          // choice is required either way.
          if (down ? start.second < 1 : start.first > 0)
            EXPECT_NE(view().first, start.first) << "the tab did not scroll " << (down ? "down" : "up");
          EXPECT_EQ(get({c, "get"}), choice);
          get({canvas, "yview", "moveto", start.first});
          // The view goes back to its starting place after each direction, so both are measured
          // against the same `start`.
          interp.update();
        }
      }
    };
    each(inner);
  }
  EXPECT_GE(boxes, 4);
}

// Closes the window with changed settings and checks the file as text, for its exact form, and
// then through read_tool_state, for the values. The form is fixed down to key order, escapes and
// line ends.
TEST_F(PixelmapWindow, CloseSavesTheStateFileInItsFixedForm) {
  PixelmapApp& a = open_standalone();
  a.project.canvases[0].name = "B\u00fchne \u2014 1";
  a.last_export_codec = "hap";
  a.last_export_dir = "/tmp/out";
  close_window(a);
  const std::string text = slurp(state_file());
  ASSERT_FALSE(text.empty());
  const auto doc = text::json_loads(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "last_pm_logo_path", "last_pm_logo_mode",
                                            "last_export_codec", "last_export_dir", "last_export_mode"}));
  EXPECT_NE(text.find("B\\u00fchne \\u2014 1"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // rfind with position 0 asks whether the text begins with this piece. It fixes the indentation
  // at two blanks a level and "kind" as the first key of the project.
  EXPECT_EQ(text.rfind("{\n  \"project\": {\n    \"kind\"", 0), 0u);
  const auto back = read_tool_state(state_file());
  EXPECT_EQ(back.project.canvases[0].name, "B\u00fchne \u2014 1");
  EXPECT_EQ(back.last_export_codec, "hap");
  EXPECT_EQ(back.last_export_dir, "/tmp/out");
}

// The tool lives inside another program's window here, so the test records what belongs to the
// host (theme, styles, a Ctrl+Z script on `all`) before the tool opens, and checks that it is the
// same while the tool is open and that the bindings are the host's alone after it has gone.
TEST_F(PixelmapWindow, HostedWindowSavesWhenItsParentGoesAndLeavesNoBindingsBehind) {
  // The host has its own theme and styles before the tool opens.
  get({"ttk::style", "theme", "use", "alt"});
  get({"ttk::style", "configure", "TFrame", "-background", "#123456"});
  get({"ttk::style", "configure", "Treeview", "-rowheight", 17, "-background", "#fedcba"});
  get({"ttk::style", "map", "Treeview", "-background", tk::Obj::list({"selected", "#abcdef"})});
  get({"ttk::style", "configure", "TLabel", "-foreground", "#010203"});
  get({"ttk::style", "configure", ".", "-background", "#0a0b0c"});
  // The theme's name followed by the configure and map settings of seven styles, as one flat list:
  // two snapshots are equal only if none of these settings has changed.
  auto host_styles = [&] {
    std::vector<std::string> out = {get({"ttk::style", "theme", "use"})};
    for (const char* s : {".", "TFrame", "Treeview", "TLabel", "TButton", "TNotebook", "TCheckbutton"}) {
      out.push_back(get({"ttk::style", "configure", s}));
      out.push_back(get({"ttk::style", "map", s}));
    }
    return out;
  };
  const auto before = host_styles();
  get({"toplevel", ".host"});
  get({"entry", ".host.e"});
  get({"pack", ".host.e"});
  // Leaves a mark in a global Tcl variable, so that the test can tell later whether the host's own
  // script ran.
  const std::string host_script = "set ::host_keys 1";
  get({"bind", "all", "<Control-z>", "+" + host_script});
  win = open_window(interp, ".host");
  EXPECT_EQ(win.rfind(".host.qorpixelmap", 0), 0u) << win;
  PixelmapApp* a = pixelmap_app_of(interp, win);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->standalone);
  interp.update();
  // Ctrl+Z typed in the host's window is the host's own.
  Pixelmap& pm = *a->current_pixelmap();
  pm.routes.emplace_back(Args{{"name", "A1"}, {"path", {{0, 0}, {1, 0}}}});
  // Gives the tool something to undo, so that a Ctrl+Z wrongly taken by it would show: the path
  // would shrink from two tiles to one.
  a->_click_undo_stack = {{"data", pm.routes[0].id}};
  get({"focus", "-force", ".host.e"});
  interp.update();
  get({"event", "generate", ".host.e", "<Control-z>"});
  interp.update();
  EXPECT_EQ(pm.routes[0].path.size(), 2u);
  EXPECT_EQ(get({"set", "::host_keys"}), "1");
  // The host's own theme and styles keep every setting.
  EXPECT_EQ(host_styles(), before);
  // 17 is the host's row height set above; the tool's own rows use a style name of their own, so
  // both heights can exist in one interpreter.
  EXPECT_EQ(get({"ttk::style", "lookup", "Treeview", "-rowheight"}), "17");

  a->project.canvases[0].name = "Stage";
  // The pointer is over a tab when the window goes: its wheel bindings go with it.
  get({a->nb, "select", 1});
  interp.update();
  get({"event", "generate", get({a->nb, "select"}) + ".outer.canvas", "<Enter>"});
  EXPECT_NE(get({"bind", "all", "<Button-4>"}), "");
  get({"destroy", ".host"});  // the converter's window closes first
  // Destroying the host takes the tool's window with it, without the close command being run, so
  // the save has to hang on the destruction itself. From here on `a` is not used any more.
  interp.update();
  EXPECT_EQ(pixelmap_app_of(interp, win), nullptr);
  const auto st = read_tool_state(state_file());
  EXPECT_EQ(st.project.canvases[0].name, "Stage");
  // Only the host's own application-wide script is left.
  EXPECT_EQ(get({"bind", "all", "<Control-z>"}).find("host_keys") != std::string::npos, true);
  // Tcl joins scripts added to one binding with a newline. With no newline in it the binding holds
  // a single script, so the tool's part was taken out and the host's was kept.
  EXPECT_EQ(get({"bind", "all", "<Control-z>"}).find("\n"), std::string::npos);
  EXPECT_EQ(get({"bind", "all", "<Control-Z>"}), "");
  EXPECT_EQ(get({"bind", "all", "<Button-4>"}), "");
  EXPECT_EQ(get({"bind", "all", "<MouseWheel>"}), "");
  get({"event", "generate", ".", "<Control-z>"});
  // Sends the key once more with the tool gone: a binding left behind would now call into a window
  // that no longer exists.
  interp.update();
}

// The file is cut off in the middle, as an interrupted write might leave it. The bytes have to
// survive unchanged in the .bad copy, both right after the opening and after the close has written
// a new state under the old name.
TEST_F(PixelmapWindow, ADamagedStateFileIsKeptAsideAndTheWindowOpensOnDefaults) {
  put(state_file(), "{\"project\": {\"canvases\": [");
  PixelmapApp& a = open_standalone();
  EXPECT_EQ(a.project.canvases.size(), 1u);
  EXPECT_EQ(a.project.canvases[0].name, "Canvas 1");
  EXPECT_EQ(slurp(state_file().string() + ".bad"), "{\"project\": {\"canvases\": [");
  // One box over the window says so.
  EXPECT_EQ(get({"wm", "transient", ".start_notice"}), ".");
  EXPECT_EQ(get({".start_notice.text", "cget", "-text"}),
            "qorpixelmap_state.json could not be read (not valid JSON); it was kept as "
            "qorpixelmap_state.json.bad and "
            "the defaults are in use");
  close_window(a);
  EXPECT_EQ(slurp(state_file().string() + ".bad"), "{\"project\": {\"canvases\": [");
  EXPECT_TRUE(read_tool_state(state_file()).project.canvases.size() == 1);
}

// Puts a good file in place first, so that there is something to lose, and then lets each write
// fail as on a full disk. The close has to go through, tell the user once and leave the old bytes
// as they were.
TEST_F(PixelmapWindow, AFailedSaveStillClosesAndKeepsTheOldFile) {
  put(state_file(), tool_state_text(PixelmapToolState{Project::default_project()}));
  const std::string before = slurp(state_file());
  PixelmapApp& a = open_standalone();
  a.project.canvases[0].name = "Lost";
  // Begins with the real operations and replaces just the write, so that opening, renaming and
  // removing files go on as usual. The message shown later is made from the ENOSPC set here.
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  dialogs.clear();
  {
    // The failing write is in force only within this block; its destructor ends it before the file
    // is looked at.
    platform::testing::ScopedFileOps full(ops);
    close_window(a);
  }
  EXPECT_EQ(pixelmap_app_of(interp, "."), nullptr);
  EXPECT_EQ(slurp(state_file()), before);
  // One box said so before the window went.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0],
            (std::vector<std::string>{"tk_messageBox", "-icon", "error", "-type", "ok", "-title",
                                      "QOR Pixelmap", "-message",
                                      "qorpixelmap_state.json could not be saved (no space left on "
                                      "device)",
                                      "-parent", "."}));
}

TEST_F(PixelmapWindow, AStateFileWhoseFirstCanvasHasNoPixelmapOpensWithNoneSelected) {
  Project p;
  p.canvases.emplace_back(Args{{"name", "Empty"}});
  put(state_file(), tool_state_text(PixelmapToolState{p}));
  PixelmapApp& a = open_standalone();
  // A canvas is current with no pixelmap selected. This is a valid state of the window, so the
  // selection is optional and code that uses it has to cope with its absence.
  EXPECT_FALSE(a.sel_pm_id.has_value());
  EXPECT_EQ(a.sel_canvas_id, a.project.canvases[0].id);
  EXPECT_EQ(tree_texts(a), (std::vector<std::string>{"\U0001F5A5  Empty"}));
}

TEST_F(PixelmapWindow, ThePreviewShowsWhyAHugeCanvasCannotBeDrawn) {
  Project p = Project::default_project();
  // Placed so far out that the canvas grows beyond what can be drawn, while the project itself
  // remains a small and valid file.
  p.canvases[0].pixelmaps[0].x = 999000;
  put(state_file(), tool_state_text(PixelmapToolState{p}));
  PixelmapApp& a = open_standalone();
  // The preview is drawn once the window has been: its message comes then.
  bool found = false;
  // Polled from the event loop. It goes through the texts on the preview's canvas and looks for
  // the message's heading together with its reason; each text met while waiting also has to have
  // the error colour.
  auto message_shown = [&] {
    for (const auto& item : interp.call_list({a.pv_canvas, "find", "all"}))
      if (get({a.pv_canvas, "type", item}) == "text") {
        const std::string t = get({a.pv_canvas, "itemcget", item, "-text"});
        found = t.rfind("Could not render preview:\n", 0) == 0 && t.find("too large") != std::string::npos;
        EXPECT_EQ(get({a.pv_canvas, "itemcget", item, "-fill"}), RED);
      }
    return found;
  };
  ASSERT_TRUE(interp.run_until(message_shown, 5s));
  EXPECT_FALSE(a._preview_pil_img.has_value());
  EXPECT_TRUE(found);
}

TEST_F(PixelmapWindow, NewAndDuplicatedObjectsNeverTakeAnIdentifierInUse) {
  const Project p = Project::from_dict(Json::parse(R"({"canvases": [
      {"id": "c1", "name": "Canvas 1", "pixelmaps": [{"id": "p1", "routes": [{"id": "r1"}]}]}]})"));
  put(state_file(), tool_state_text(PixelmapToolState{p}));
  PixelmapApp& a = open_standalone();
  // Every draw first repeats an identifier in use.
  static int n = 0;
  // A static variable, so that the function below can use it without capturing anything; it is set
  // to 0 again because a static keeps its value if the test is repeated in one process.
  n = 0;
  testing::nid_source = [] {
    static const char* taken[] = {"c1", "p1", "r1"};
    ++n;
    // Odd draws repeat a known id and even draws give a new one: c1, n2, p1, n4, r1, n6, then c1
    // again. A command that took its first draw unchecked would put an id into the project twice.
    return n % 2 ? std::string(taken[(n / 2) % 3]) : "n" + std::to_string(n);
  };
  // Called directly instead of through clicks: a copy of the pixelmap with its route, a new
  // pixelmap, a new canvas with its pixelmap, and last a copy of the whole first canvas.
  a._select_pixelmap("p1");
  a._duplicate_selected();
  a._add_pixelmap();
  a._add_canvas();
  a._select_tree_item("c1");
  a._duplicate_selected();
  auto all_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& c : a.project.canvases) {
      ids.push_back(c.id);
      for (const auto& pm : c.pixelmaps) {
        ids.push_back(pm.id);
        for (const auto& r : pm.routes)
          ids.push_back(r.id);
        for (const auto& g : pm.power_groups)
          ids.push_back(g.id);
      }
    }
    return ids;
  };
  std::vector<std::string> ids = all_ids();
  // A set drops repeated values, so equal sizes mean that no id occurs twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // The project starts with 3 ids. The pixelmap's copy adds 2 (itself and its route), the new
  // pixelmap 1, the new canvas 2 (itself and its pixelmap), and the copied canvas 6 (itself, three
  // pixelmaps and two routes): 3 + 2 + 1 + 2 + 6 = 14.
  EXPECT_EQ(ids.size(), 14u);
  // New cables of the Cabling tab's "+" and of Auto Snake, on a copy of the pixelmap: the ids of the
  // canvases and pixelmaps elsewhere are as taken as the pixelmap's own cables.
  const std::string copy_id = a.project.canvases[0].pixelmaps[1].id;
  a._select_pixelmap(copy_id);
  for (const char* kind : {"data", "power"}) {
    SCOPED_TRACE(kind);
    a._add_cable(kind);
    ids = all_ids();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // One tile to a cable makes Auto Snake draw as many ids as the grid has tiles, which gives a
    // clash the most chances.
    a._section(kind).snake_n->set("1");
    a._auto_snake(kind);
    ids = all_ids();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  }
  // Looked up anew by its id, as the commands in between may have moved the pixelmaps in memory.
  // The cable counts equal the number of tiles, so Auto Snake has replaced the cables that were
  // there instead of adding to them.
  const Pixelmap& copy = *a._find_pixelmap(copy_id).second;
  const auto [cols, rows] = copy.grid_dims();
  EXPECT_EQ(copy.routes.size(), static_cast<std::size_t>(cols * rows));
  EXPECT_EQ(copy.power_groups.size(), static_cast<std::size_t>(cols * rows));
  // The source is a global of the tool, so it has to be given back, or later tests would go on
  // drawing from the repeating one.
  testing::nid_source = nullptr;
  // The objects that were there keep theirs.
  EXPECT_EQ(a.project.canvases[0].id, "c1");
  EXPECT_EQ(a.project.canvases[0].pixelmaps[0].id, "p1");
  EXPECT_EQ(a.project.canvases[0].pixelmaps[0].routes[0].id, "r1");
}

// The prompt returns the path to write to, or nothing when the file is to be skipped. Yes gives
// the same path back, Cancel and a box closed without an answer give nothing, and No leads to a
// save dialog whose result is used in its place.
TEST_F(PixelmapWindow, ConflictPromptAnswers) {
  PixelmapApp& a = open_standalone();
  answer = "yes";
  EXPECT_EQ(a._resolve_export_conflict("/out/wall.png"), "/out/wall.png");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(
      std::find(dialogs[0].begin(), dialogs[0].end(),
                "This file already exists:\n\n/out/wall.png\n\nYes = overwrite it\nNo = choose a different "
                "name\nCancel = skip this file (leave it as is)"),
      dialogs[0].end());
  EXPECT_NE(std::find(dialogs[0].begin(), dialogs[0].end(), "yesnocancel"), dialogs[0].end());
  answer = "cancel";
  EXPECT_EQ(a._resolve_export_conflict("/out/wall.png"), std::nullopt);
  answer = "";
  EXPECT_EQ(a._resolve_export_conflict("/out/wall.png"), std::nullopt);
  // No: a save dialog in the file's folder, with its name, extension and one file type.
  dialogs.clear();
  // Tells the two dialogs apart: the first question gets "no" and the save dialog after it gets
  // the path. It is set back to 0 before each further round.
  int asked = 0;
  record_dialogs(a, [&](const std::vector<std::string>&) -> std::string {
    return ++asked == 1 ? "no" : "/elsewhere/clip2.mov";
  });
  EXPECT_EQ(a._resolve_export_conflict("/out/clip.mov"), "/elsewhere/clip2.mov");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1], (std::vector<std::string>{"tk_getSaveFile", "-title", "Save export as", "-initialdir",
                                                  "/out", "-initialfile", "clip.mov", "-defaultextension",
                                                  ".mov", "-filetypes", "{MOV *.mov}", "-parent", win}));
  asked = 0;
  dialogs.clear();
  record_dialogs(a, [&](const std::vector<std::string>&) -> std::string { return ++asked == 1 ? "no" : ""; });
  // Dismissing the save dialog returns an empty path, which counts as skipping the file and not as
  // permission to overwrite it. The name has no extension, so -defaultextension is left out and
  // the file type is "All".
  EXPECT_EQ(a._resolve_export_conflict("/out/README"), std::nullopt);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1],
            (std::vector<std::string>{"tk_getSaveFile", "-title", "Save export as", "-initialdir", "/out",
                                      "-initialfile", "README", "-filetypes", "{All *}", "-parent", win}));
  // An extension made only of dots counts as none; a file named "-parent" is a value, not the option,
  // so the dialogs still belong to the tool window.
  struct Case {
    const char* path;
    std::vector<std::string> save_words;
  };
  // The last case shows both rules at once: the folder is called "-parent", and the extension
  // keeps its spelling in the pattern and as the default, ".Png", while the type's label is put in
  // capitals.
  const Case cases[] = {
      {"/out/wall.",
       {"tk_getSaveFile", "-title", "Save export as", "-initialdir", "/out", "-initialfile", "wall.",
        "-filetypes", "{All *}", "-parent", win}},
      {"/out/wall..",
       {"tk_getSaveFile", "-title", "Save export as", "-initialdir", "/out", "-initialfile", "wall..",
        "-filetypes", "{All *}", "-parent", win}},
      {"/out/-parent",
       {"tk_getSaveFile", "-title", "Save export as", "-initialdir", "/out", "-initialfile", "-parent",
        "-filetypes", "{All *}", "-parent", win}},
      {"/-parent/x.Png",
       {"tk_getSaveFile", "-title", "Save export as", "-initialdir", "/-parent", "-initialfile", "x.Png",
        "-defaultextension", ".Png", "-filetypes", "{PNG *.Png}", "-parent", win}},
  };
  for (const Case& c : cases) {
    asked = 0;
    dialogs.clear();
    EXPECT_EQ(a._resolve_export_conflict(c.path), std::nullopt) << c.path;
    ASSERT_EQ(dialogs.size(), 2u) << c.path;
    EXPECT_EQ(dialogs[0].back(), win) << c.path;
    EXPECT_EQ(dialogs[1], c.save_words) << c.path;
  }
  dialogs.clear();
  // Options stand at the odd places of a dialog command and their values at the even ones. Both
  // "-parent" words here stand at places 2 and 4, so they are values, and the window still has to
  // be added as the parent.
  a._mbox({"tk_messageBox", "-message", "-parent", "-title", "-parent"});
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], (std::vector<std::string>{"tk_messageBox", "-message", "-parent", "-title", "-parent",
                                                  "-parent", win}));
  dialogs.clear();
  a._mbox({"tk_messageBox", "-parent", ".", "-message", "m"});
  // Here "-parent" stands at place 1 as a real option, so the command is passed on as it is and
  // keeps the parent it named.
  EXPECT_EQ(dialogs[0], (std::vector<std::string>{"tk_messageBox", "-parent", ".", "-message", "m"}));
}

TEST_F(PixelmapWindow, ThePromptIsARealModalDialog) {
  PixelmapApp& a = open_standalone();
  // Without a hook the tool shows its real dialogs, which wait in an event loop of their own until
  // they are answered.
  a.dialog_hook = nullptr;
  // Type a name into the prompt's entry and click OK once it is on screen. Tk drops events for a
  // window that is not yet viewable, so the click is repeated until the prompt has gone.
  bool typed = false;
  tk::TimerId next;
  // Calls itself again through a timer every 20 ms. The timers go on firing inside the prompt's
  // own event loop, so this runs while _ask_string has not yet returned.
  std::function<void()> poke = [&] {
    for (const auto& c : interp.call_list({"winfo", "children", "."}))
      if (get({"winfo", "class", c}) == "Toplevel" && get({"wm", "title", c}) == "Rename") {
        const std::string ok = c + ".row.ok";
        // Leaves the loop over the windows but not the function: the timer below is set again, and
        // the next round tries once more.
        if (get({"winfo", "viewable", ok}) != "1") break;
        // The text is replaced once, while the click may be sent several times; without the flag a
        // later round would check the starting text against an entry that has already been
        // changed.
        if (!typed) {
          EXPECT_EQ(get({c + ".e", "get"}), "Pixelmap 1");
          get({c + ".e", "delete", 0, "end"});
          get({c + ".e", "insert", 0, "Main wall"});
          typed = true;
        }
        get({"event", "generate", ok, "<Enter>", "-x", 3, "-y", 3});
        get({"event", "generate", ok, "<ButtonPress-1>", "-x", 3, "-y", 3});
        get({"event", "generate", ok, "<ButtonRelease-1>", "-x", 3, "-y", 3});
        break;
      }
    next = interp.after(20, poke);
  };
  // Has to be set before the prompt is opened, as the call on the next line does not return until
  // the prompt has been answered.
  next = interp.after(20, poke);
  EXPECT_EQ(a._ask_string("Rename", "Pixelmap name:", "Pixelmap 1"), "Main wall");
  // One more round is still waiting, and it refers to this test's local variables, so it is
  // cancelled before they go.
  interp.cancel(next);
}

TEST_F(PixelmapWindow, TheDeleteQuestionIsARealMessageBoxAnsweredByItsButtons) {
  PixelmapApp& a = open_standalone();
  a._add_pixelmap();
  ASSERT_EQ(a.project.canvases[0].pixelmaps.size(), 2u);
  a.dialog_hook = nullptr;
  // Presses the message box's button once the box is on screen, again until it has gone.
  auto answer_with = [&](const std::string& button_name) {
    std::string seen_message;
    tk::TimerId next;
    std::function<void()> poke = [&] {
      for (const auto& c : interp.call_list({"winfo", "children", win == "." ? "." : win}))
        if (get({"winfo", "class", c}) == "Dialog" && get({"wm", "title", c}) == "Delete pixelmap") {
          // On X11 tk_messageBox is built from ordinary Tk widgets, with each button named after
          // the answer it gives, so the box can be read and pressed like any other window.
          const std::string b = c + "." + button_name;
          if (get({"winfo", "exists", b}) != "1" || get({"winfo", "viewable", b}) != "1") break;
          seen_message = get({c + ".msg", "cget", "-text"});
          get({"event", "generate", b, "<Enter>", "-x", 3, "-y", 3});
          get({"event", "generate", b, "<ButtonPress-1>", "-x", 3, "-y", 3});
          get({"event", "generate", b, "<ButtonRelease-1>", "-x", 3, "-y", 3});
          break;
        }
      next = interp.after(20, poke);
    };
    next = interp.after(20, poke);
    a._delete_selected();
    // _delete_selected has returned by now, so the box has gone; the pending timer goes too,
    // before the locals it refers to.
    interp.cancel(next);
    return seen_message;
  };
  EXPECT_EQ(answer_with("no"), "Delete \"Pixelmap 2\"?");
  EXPECT_EQ(a.project.canvases[0].pixelmaps.size(), 2u);
  EXPECT_EQ(answer_with("yes"), "Delete \"Pixelmap 2\"?");
  ASSERT_EQ(a.project.canvases[0].pixelmaps.size(), 1u);
  EXPECT_EQ(a.project.canvases[0].pixelmaps[0].name, "Pixelmap 1");
}

// ---- Pixelmap tab ---------------------------------------------------------------------------------

TEST_F(PixelmapWindow, PixelmapTabLoadsItsTargetsAndWritesBack) {
  // Writes a project with several values outside the tab's choices and opens the window on it. The
  // first half checks how the fields show such values without changing them, the second half what
  // typed texts turn into when they are stored.
  Project p = Project::default_project();
  Pixelmap& pm0 = p.canvases[0].pixelmaps[0];
  // Whole columns and the extra part are two settings in the project but one field in the tab: 3
  // and 0.5 are shown as "3.5".
  pm0.cols = 3;
  pm0.col_extra_frac = 0.5;
  pm0.col_extra_pos = "middle";  // not a choice: shows "Right"
  pm0.name_position = "nowhere";
  pm0.pattern_mode = "plaid";
  pm0.logo_scale = 0.00001;
  pm0.name_color = "not a colour";  // the toolkit rejects it; the load still completes
  put(state_file(), tool_state_text(PixelmapToolState{p}));
  PixelmapApp& a = open_standalone();
  a._load_props_panel();
  const Pixelmap& pm = *a.current_pixelmap();
  struct Target {
    tk::Var* var;
    std::string text;
  };
  const Target targets[] = {
      {a.v_pm_name.get(), "Pixelmap 1"},
      {a.v_pm_mode.get(), "grid"},
      {a.v_tile_w.get(), "128"},
      {a.v_tile_h.get(), "128"},
      {a.v_cols.get(), "3.5"},
      {a.v_rows.get(), "2"},
      {a.v_col_extra_pos.get(), "Right"},
      {a.v_row_extra_pos.get(), "Bottom"},
      {a.v_custom_w.get(), std::to_string(pm.custom_w)},
      {a.v_custom_h.get(), std::to_string(pm.custom_h)},
      {a.v_pm_x.get(), "0"},
      {a.v_pm_y.get(), "0"},
      {a.v_pattern_display.get(), "Checkerboard"},
      {a.v_ramp_steps.get(), std::to_string(pm.ramp_steps)},
      {a.v_pm_logo_x.get(), "None"},
      {a.v_pm_logo_y.get(), "None"},
      {a.v_pm_logo_scale.get(), "1e-05"},
      {a.v_pm_logo_opacity.get(), "0.6"},
      {a.v_show_name.get(), "1"},
      {a.v_name_pos_display.get(), "Center"},
      {a.v_name_scale.get(), "1.0"},
      {a.v_name_bg_opacity.get(), "0.24"},
      {a.v_name_outline_thickness.get(), "2"},
      {a.v_show_resolution.get(), "1"},
  };
  // The loop names the variable in a failure, so one wrong field can be told from the others in
  // the table.
  for (const Target& t : targets)
    EXPECT_EQ(t.var->get(), t.text) << t.var->name();
  EXPECT_EQ(get({a._pm_color_swatch, "cget", "-background"}), pm.color);
  // The stored colour cannot be shown, so the swatch stays white, while the project keeps the text
  // it was loaded with; that is checked again after the colour picker has been dismissed.
  EXPECT_EQ(get({a._name_color_swatch, "cget", "-background"}), "#ffffff");
  EXPECT_EQ(get({a.pm_logo_path_lbl, "cget", "-text"}), "(default QOR Convert logo)");
  // A setting that was rejected halfway must not leave the flag set, since the edits that follow
  // have to be applied.
  EXPECT_FALSE(a._suspend_apply);
  // The rows of the MODE & SIZE section: header in row 13, the custom rows hidden in grid mode.
  EXPECT_EQ(get({"grid", "info", a._custom_widgets[0].second}), "");
  // Typed values committed with Return, as the user does, on the Pixelmap tab.
  get({a.nb, "select", 1});
  interp.update();
  // Finds the entry by the variable it is tied to and not by its place in the grid, replaces its
  // text and commits with Return. The focus is forced first, because the key goes to the focused
  // widget.
  auto type_into = [&](tk::Var& v, const std::string& text) {
    std::string entry;
    for (const auto& w : interp.call_list({"winfo", "children", a.pm_tab_grid}))
      if (get({"winfo", "class", w}) == "Entry" && get({w, "cget", "-textvariable"}) == v.name()) entry = w;
    ASSERT_FALSE(entry.empty()) << v.name();
    get({entry, "delete", 0, "end"});
    get({entry, "insert", 0, text});
    get({"focus", "-force", entry});
    interp.update();
    get({"event", "generate", entry, "<Return>"});
    interp.update();
  };
  type_into(*a.v_pm_name, "  Main wall ");
  EXPECT_EQ(a.current_pixelmap()->name, "Main wall");
  // Blanks around a name are dropped, and a name of nothing but blanks is refused, so the earlier
  // one stays.
  type_into(*a.v_pm_name, "   ");
  EXPECT_EQ(a.current_pixelmap()->name, "Main wall");
  type_into(*a.v_cols, "4");
  EXPECT_EQ(a.current_pixelmap()->cols, 4);
  // "4" carries no fraction, so the extra half column from the loaded project is cleared along
  // with the change from 3 to 4.
  EXPECT_EQ(a.current_pixelmap()->col_extra_frac, 0.0);
  // Decimals are cut and not rounded, so 7.99 becomes 7. A text that is no number leaves the
  // stored 7 alone.
  type_into(*a.v_tile_w, "7.99");
  EXPECT_EQ(a.current_pixelmap()->tile_w, 7);
  type_into(*a.v_tile_w, "abc");
  EXPECT_EQ(a.current_pixelmap()->tile_w, 7);
  // A number below the setting's lower limit is raised to it, here from 1 to 2; the logo scale
  // further down goes from 0.004 to 0.01 in the same way.
  type_into(*a.v_ramp_steps, "1");
  EXPECT_EQ(a.current_pixelmap()->ramp_steps, 2);
  // Infinity reads as a number but is refused and not brought into range, so even the tiny scale
  // from the file stays.
  type_into(*a.v_pm_logo_scale, "inf");
  EXPECT_EQ(a.current_pixelmap()->logo_scale, 0.00001);
  type_into(*a.v_pm_logo_scale, "0.004");
  EXPECT_EQ(a.current_pixelmap()->logo_scale, 0.01);
  type_into(*a.v_pm_logo_opacity, "1.5");
  EXPECT_EQ(a.current_pixelmap()->logo_opacity, 1.0);
  // The stored opacity is limited to 1.0, while the field goes on showing what was typed.
  EXPECT_EQ(a.v_pm_logo_opacity->get(), "1.5");
  type_into(*a.v_pm_logo_x, "-12.9");
  // Cut towards zero: -12.9 gives -12, where rounding down would give -13.
  EXPECT_EQ(a.current_pixelmap()->logo_x, -12);
  // The mode radio button swaps the groups at once.
  a.v_pm_mode->set("custom");
  a._apply_pm_fields();
  EXPECT_EQ(a.current_pixelmap()->mode, "custom");
  EXPECT_EQ(a.current_pixelmap()->pattern_mode, "solid");
  EXPECT_NE(get({"grid", "info", a._custom_widgets[0].second}), "");
  EXPECT_EQ(get({"grid", "info", a._grid_widgets[0].second}), "");
  // The colour picker and the logo commands.
  answer = "#123456";
  a._pick_pm_color();
  EXPECT_EQ(a.current_pixelmap()->color, "#123456");
  EXPECT_EQ(get({a._pm_color_swatch, "cget", "-background"}), "#123456");
  EXPECT_EQ(dialogs.back()[0], "tk_chooseColor");
  EXPECT_NE(std::find(dialogs.back().begin(), dialogs.back().end(), "Pixelmap colour"), dialogs.back().end());
  // An empty answer is a dismissed colour picker, which has to leave the stored colour alone.
  answer = "";
  a._pick_name_color();
  EXPECT_EQ(a.current_pixelmap()->name_color, "not a colour");
  // The stored text is no colour Tk knows, and tk_chooseColor would fail on it, so the picker is
  // opened without a starting colour.
  EXPECT_EQ(std::find(dialogs.back().begin(), dialogs.back().end(), "-initialcolor"), dialogs.back().end());
  qor::test::TempDir logos;
  const fs::path bad = logos / "bad.png";
  put(bad, "not a picture");
  answer = bad.string();
  dialogs.clear();
  a._import_pm_logo();
  // The file dialog comes first and the box about the unreadable picture second; the pixelmap
  // keeps the logo it had.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1][0], "tk_messageBox");
  EXPECT_EQ(a.current_pixelmap()->logo_mode, "default");
  raster::save_png(logos / "good.png", raster::Image(4, 4, 9, 9, 9, 255));
  answer = (logos / "good.png").string();
  a._import_pm_logo();
  EXPECT_EQ(a.current_pixelmap()->logo_mode, "custom");
  EXPECT_EQ(get({a.pm_logo_path_lbl, "cget", "-text"}), (logos / "good.png").string());
  EXPECT_EQ(a.last_pm_logo_mode, "custom");
  a._remove_pm_logo();
  EXPECT_EQ(get({a.pm_logo_path_lbl, "cget", "-text"}), "(no logo)");
  // Taking the logo off one pixelmap does not change the remembered choice, which is why the
  // pixelmap added next starts with the custom logo again.
  EXPECT_EQ(a.last_pm_logo_mode, "custom");
  a._add_pixelmap();
  EXPECT_EQ(a.current_pixelmap()->logo_mode, "custom");
  EXPECT_EQ(a.current_pixelmap()->logo_opacity, 1.0);
  a._restore_pm_logo();
  EXPECT_EQ(a.v_pm_logo_opacity->get(), "0.6");
  EXPECT_EQ(a.last_pm_logo_mode, "default");
  // Going back to the default logo resets the remembered mode but keeps the path of the last
  // picture.
  EXPECT_EQ(a.last_pm_logo_path, (logos / "good.png").string());
}

TEST_F(PixelmapWindow, TheNameFieldTakesRealKeystrokes) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  PixelmapApp& a = open_standalone();
  get({a.nb, "select", 1});
  interp.update();
  std::string entry;
  for (const auto& w : interp.call_list({"winfo", "children", a.pm_tab_grid}))
    if (get({"winfo", "class", w}) == "Entry" && get({w, "cget", "-textvariable"}) == a.v_pm_name->name())
      entry = w;
  ASSERT_FALSE(entry.empty());
  get({entry, "delete", 0, "end"});
  get({"focus", "-force", entry});
  interp.update();
  // The keys come from the X server, typed by xdotool while this process keeps its event loop going.
  pid_t pid = 0;
  // The whole text is typed and then committed with Return, so the pixelmap's name changes once
  // and not letter by letter.
  const char* argv[] = {"/bin/sh", "-c", "xdotool type --delay 10 'Stage Left' && xdotool key Return",
                        nullptr};
  // Spawned and not run with system(), which would block this process: the keys can only be taken
  // in while the event loop below is running.
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const bool done = interp.run_until([&] { return a.current_pixelmap()->name == "Stage Left"; }, 20s);
  int status = 0;
  // Collects the finished child, whether or not the name arrived in time.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(done) << "the name reads " << a.current_pixelmap()->name;
  interp.update();  // the tree is rebuilt once the pending events have run
  EXPECT_EQ(tree_texts(a)[1], "  \u25A6  Stage Left");
}

// The cable's tiles are addressed by column and row, so a change of the grid would leave it
// pointing at other tiles. Each answer is tried on the same change from 4 to 6 columns: "no" puts
// the field back and keeps the route, "yes" resizes and deletes it.
TEST_F(PixelmapWindow, ResizingAPixelmapWithCablingAsksFirst) {
  PixelmapApp& a = open_standalone();
  Pixelmap& pm = *a.current_pixelmap();
  pm.routes.emplace_back(Args{{"name", "A1"}, {"path", {{0, 0}, {1, 0}}}});
  a._load_props_panel();
  answer = "no";
  a.v_cols->set("6");
  a._apply_pm_fields();
  EXPECT_EQ(a.current_pixelmap()->cols, 4);
  EXPECT_EQ(a.v_cols->get(), "4");
  EXPECT_EQ(a.current_pixelmap()->routes.size(), 1u);
  // The message is found as the word after "-message", so the check does not depend on the order
  // of the box's other options.
  auto msg = std::find(dialogs.back().begin(), dialogs.back().end(), "-message");
  ASSERT_NE(msg, dialogs.back().end());
  EXPECT_EQ(*(msg + 1),
            "Changing Columns/Rows will delete this pixelmap's existing cabling (1 data route(s), 0 power "
            "circuit(s)) "
            "\u2014 the tile addresses they point at will no longer match. Delete the cabling and resize?");
  answer = "yes";
  a.v_cols->set("6");
  a._apply_pm_fields();
  EXPECT_EQ(a.current_pixelmap()->cols, 6);
  EXPECT_TRUE(a.current_pixelmap()->routes.empty());
  // The arguments are the text, a fallback and an optional lower limit. Blanks are dropped and
  // decimals cut, so " 7.99 " gives 7. "0" with a limit of 1 gives 1, while "x" gives the fallback
  // 0 even though it lies below that limit: the limit applies to numbers that were read.
  EXPECT_EQ(PixelmapApp::_int(" 7.99 ", 0), 7);
  EXPECT_EQ(PixelmapApp::_int("0", 5, 1), 1);
  EXPECT_EQ(PixelmapApp::_int("x", 0, 1), 0);
  EXPECT_EQ(PixelmapApp::_int("None", 9), 9);
  EXPECT_EQ(PixelmapApp::_int("-2", 9), -2);
  // Splits a text into its whole and its extra part: "3.5" gives 3 and 0.5. "0" is raised to the
  // lower limit 1 with no extra part, and "nan" is refused, so both fallbacks, 4 and 0.25, come
  // back.
  EXPECT_EQ(PixelmapApp::_whole_frac("3.5", 1, 0, 1), (std::pair<std::int64_t, double>(3, 0.5)));
  EXPECT_EQ(PixelmapApp::_whole_frac("0", 4, 0, 1), (std::pair<std::int64_t, double>(1, 0.0)));
  EXPECT_EQ(PixelmapApp::_whole_frac("nan", 4, 0.25, 1), (std::pair<std::int64_t, double>(4, 0.25)));
}

// ---- Export dialog -------------------------------------------------------------------------------

// The text and colour of a dialog's status line once it has stopped saying what it is doing.
std::pair<std::string, std::string> final_status(tk::Interp& interp, const std::string& dlg) {
  // Polls the status until it is neither empty nor one of the two progress texts, and returns it
  // with its colour. If a minute passes first, the last text is returned as it is, so a stuck
  // export shows up in the caller's comparison with the text it was still showing.
  const std::string lbl = dlg + ".body.status.text";
  std::string text;
  interp.run_until(
      [&] {
        // Lines of a text widget count from 1 and columns from 0. The widget adds a newline of its
        // own at the end, and end-1c leaves it out.
        text = interp.call({lbl, "get", "1.0", "end-1c"});
        return !text.empty() && text.rfind("Exporting", 0) != 0 && text.rfind("Encoding", 0) != 0;
      },
      std::chrono::seconds(60));
  return {text, interp.call({lbl, "cget", "-foreground"})};
}

TEST_F(PixelmapWindow, ExportDialogLayoutAndTheCustomList) {
  PixelmapApp& a = open_standalone();
  // A codec the dialog does not know, as an edited state file may name one, has to fall back to
  // PNG in the format list.
  a.last_export_codec = "no such codec";
  a.last_export_dir = "/tmp/remembered";
  click(button("Export Canvas\u2026"));
  std::string dlg;
  for (const auto& c : interp.call_list({"winfo", "children", "."}))
    if (get({"winfo", "class", c}) == "Toplevel" && get({"wm", "title", c}).rfind("Export", 0) == 0) dlg = c;
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(get({"wm", "title", dlg}), "Export canvas \u2014 \"Canvas 1\"");
  EXPECT_EQ(get({dlg + ".body.header", "cget", "-text"}), "Exporting from: the whole canvas  \"Canvas 1\"");
  EXPECT_EQ(get({dlg + ".body.single", "cget", "-text"}), "Just this canvas");
  EXPECT_EQ(get({dlg + ".body.format.combo", "get"}), "PNG \u2014 still image");
  EXPECT_EQ(get({"wm", "minsize", dlg}), std::to_string(px(500)) + " " + std::to_string(px(440)));
  EXPECT_EQ(get({"wm", "transient", dlg}), win);
  // The order of the controls from the top, as laid out.
  interp.update();
  // Pairs each packed row's y with the last part of its widget path, so the layout can be compared
  // as a list of short names.
  std::vector<std::pair<int, std::string>> placed;
  for (const auto& w : interp.call_list({"pack", "slaves", dlg + ".body"}))
    placed.emplace_back(std::stoi(get({"winfo", "y", w})), w.substr(w.rfind('.') + 1));
  // Compares by y alone, and the sort is stable, so rows at the same height keep their packing
  // order. The list for the custom selection is missing from the result because it is not packed
  // until that option is chosen.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<std::string> order;
  for (const auto& [y, name] : placed)
    order.push_back(name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"header", "format", "sep1", "what", "single", "allc", "allp", "custom",
                                      "sep2", "folder", "dir", "auto", "expl", "status", "buttons"}));
  // Choosing the custom selection shows the list below its option; another choice hides it and keeps
  // what was picked.
  click(dlg + ".body.custom");
  EXPECT_EQ(get({"winfo", "manager", dlg + ".body.customf"}), "pack");
  EXPECT_EQ(get({"winfo", "ismapped", dlg + ".body.customf"}), "1");
  EXPECT_EQ(get({dlg + ".body.customf.list", "get", 0}), "Canvas 1 \u2014 Pixelmap 1");
  get({dlg + ".body.customf.list", "selection", "set", 0});
  {
    // A picked row reads as well as any text of the tool: its letters against the selection's colour,
    // as the screen shows them, have a contrast of at least 4.5.
    const std::string list = dlg + ".body.customf.list";
    // A listbox gives the bbox of a row as x, y, width and height within the widget. The shot
    // covers just that widget, so the same numbers fit the picture.
    const std::vector<std::string> box = interp.call_list({list, "bbox", 0});
    ASSERT_EQ(box.size(), 4u);
    const qor::test::TempDir shots;
    const fs::path shot = shots / "list.png";
    shoot(interp, list, shot);
    // The script takes the row's most frequent colour as its background and then the best contrast
    // any of the row's pixels has against it. The best one counts because the edges of smoothed
    // letters lie between the two colours and would drag an average down. It prints the background
    // and whether 4.5 is reached.
    EXPECT_EQ(raster::testing::run(
                  std::string(raster::testing::kPython) + " -c '\n"
                  "from collections import Counter\n"
                  "from PIL import Image\n"
                  "im = Image.open(\"" + shot.string() + "\").convert(\"RGB\")\n"
                  "x0, y0, w, h = " + box[0] + ", " + box[1] + ", " + box[2] + ", " + box[3] + "\n"
                  "px = [im.getpixel((x, y)) for x in range(x0, x0 + w) for y in range(y0, y0 + h)]\n"
                  "bg = Counter(px).most_common(1)[0][0]\n"
                  "def lum(c):\n"
                  "    f = [v / 255 for v in c]\n"
                  "    f = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in f]\n"
                  "    return 0.2126 * f[0] + 0.7152 * f[1] + 0.0722 * f[2]\n"
                  "best = max((max(lum(p), lum(bg)) + 0.05) / (min(lum(p), lum(bg)) + 0.05) for p in px)\n"
                  "print(\"#%02x%02x%02x\" % bg, best >= 4.5)' 2>&1"),
              "#2b3b52 True\n");
  }
  click(dlg + ".body.allp");
  EXPECT_EQ(get({"winfo", "manager", dlg + ".body.customf"}), "");
  click(dlg + ".body.custom");
  // Hiding the list unpacks it but does not destroy it, so row 0 is still picked when the list
  // comes back.
  EXPECT_EQ(get({dlg + ".body.customf.list", "curselection"}), "0");
  // A pixelmap dialog beside it keeps its own choices.
  click(button("Export Pixelmap\u2026"));
  std::string dlg2;
  for (const auto& c : interp.call_list({"winfo", "children", "."}))
    if (c != dlg && get({"winfo", "class", c}) == "Toplevel" &&
        get({"wm", "title", c}).rfind("Export", 0) == 0)
      dlg2 = c;
  ASSERT_FALSE(dlg2.empty());
  EXPECT_EQ(get({"wm", "title", dlg2}), "Export pixelmap \u2014 \"Pixelmap 1\"");
  EXPECT_EQ(get({dlg2 + ".body.single", "cget", "-text"}), "Just this pixelmap");
  EXPECT_EQ(get({"winfo", "manager", dlg2 + ".body.customf"}), "");
  // Choosing the custom selection in the first dialog has not opened the list in the second: each
  // dialog keeps its own state.
  EXPECT_EQ(get({"winfo", "manager", dlg + ".body.customf"}), "pack");
  // With nothing selected for its scope, nothing opens.
  a.sel_pm_id.reset();
  EXPECT_EQ(a._open_export_dialog("pixelmap"), "");
}

// Presses Export again and again in one dialog, changing one thing each time, and reads the
// outcome from the status line. The order matters: the second export into the folder meets the
// file written by the first, and the last part counts on the folder field being empty again.
TEST_F(PixelmapWindow, ExportDialogRunsReportsAndRemembers) {
  qor::test::TempDir out;
  PixelmapApp& a = open_standalone();
  const std::string dlg = a._open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  interp.update();
  const std::string entry = interp.call_list({"winfo", "children", dlg + ".body.dir"})[0];
  auto press_export = [&] { click(button("Export")); };
  // No folder: refused, the state file is written.
  press_export();
  EXPECT_EQ(final_status(interp, dlg),
            std::make_pair(std::string("Choose a destination folder first."), std::string(RED)));
  EXPECT_TRUE(fs::exists(state_file()));
  // Into a folder (typed with blanks around it).
  get({entry, "insert", 0, "  " + out.path().string() + "  "});
  press_export();
  const auto [w, h] = a.project.canvases[0].bounds();
  // The name is made of width, height and the canvas's name, with the blank turned into an
  // underscore: "Canvas 1" becomes "Canvas_1".
  const std::string name = std::to_string(w) + "x" + std::to_string(h) + "_Canvas_1.png";
  EXPECT_EQ(final_status(interp, dlg), std::make_pair("Written 1 file(s):\n" + name, std::string(ACCENT)));
  EXPECT_EQ(raster::testing::run(std::string(raster::testing::kPython) +
                                 " -c 'from PIL import Image; m=Image.open(\"" + (out / name).string() +
                                 "\"); print(m.mode, m.size[0], m.size[1])'"),
            "RGBA " + std::to_string(w) + " " + std::to_string(h) + "\n");
  // The blanks typed around the folder are gone from the remembered path.
  EXPECT_EQ(a.last_export_dir, out.path().string());
  EXPECT_EQ(raster::testing::run(std::string(raster::testing::kPython) +
                                 " -c 'import json; d=json.load(open(\"" + state_file().string() +
                                 "\")); print(d[\"last_export_dir\"], d[\"last_export_codec\"])'"),
            out.path().string() + " png\n");
  // Again: the existing file is put to the prompt (Yes/No/Cancel); Cancel keeps it.
  answer = "cancel";
  dialogs.clear();
  press_export();
  // Nothing was written and nothing failed, so the line has the dim colour and not the red of an
  // error.
  EXPECT_EQ(final_status(interp, dlg),
            std::make_pair(std::string("Written 0 file(s):\n\n1 skipped (kept the existing file)."),
                           std::string(FG_DIM)));
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0][0], "tk_messageBox");
  // A custom selection with nothing picked.
  click(dlg + ".body.custom");
  press_export();
  EXPECT_EQ(final_status(interp, dlg),
            std::make_pair(std::string("Pick at least one pixelmap first."), std::string(RED)));
  // Auto-Export of the tool on its own.
  click(dlg + ".body.single");
  click(dlg + ".body.auto");
  press_export();
  EXPECT_EQ(
      final_status(interp, dlg).first,
      "Auto-Export needs QOR Pixelmap to be opened from inside QOR Convert, with an active source folder.");
  // The choice is remembered although the run itself was refused.
  EXPECT_EQ(a.last_export_mode, "auto");
  // A video format without the host.
  click(dlg + ".body.folder");
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("hap")});
  press_export();
  EXPECT_EQ(final_status(interp, dlg).first, VIDEO_HOST_MESSAGE);
  EXPECT_EQ(a.last_export_codec, "hap");
  // The dialog stays open after all of it.
  EXPECT_TRUE(interp.window_exists(dlg));

  // Each run saves the state by itself: with the settings folder gone, the first of a run of
  // failed saves is told in a box, the next not; once a save has gone through, a failure is again.
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("png")});
  get({entry, "delete", 0, "end"});
  // Counts this exact sentence over all the words recorded since the list was last cleared, so the
  // number grows through the steps below and is not a count per press.
  auto state_boxes = [&] {
    long n = 0;
    for (const auto& d : dialogs)
      n += std::count(d.begin(), d.end(),
                      "qorpixelmap_state.json could not be saved (no such file or directory)");
    return n;
  };
  dialogs.clear();
  // With its folder gone the state file cannot be created. The destination was emptied just
  // before, so each press stops at that refusal without exporting anything but still tries to save
  // the state.
  fs::remove_all(module_paths().CONFIG_DIR);
  for (int run = 0; run < 2; ++run)
    press_export();
  EXPECT_EQ(state_boxes(), 1);
  fs::create_directories(module_paths().CONFIG_DIR);
  // This save succeeds and ends the run of failures, so the next failing one is told again and the
  // count goes from 1 to 2.
  press_export();
  EXPECT_TRUE(fs::exists(state_file()));
  fs::remove_all(module_paths().CONFIG_DIR);
  press_export();
  EXPECT_EQ(state_boxes(), 2);
  EXPECT_EQ(final_status(interp, dlg).first, "Choose a destination folder first.");
  // Puts back the folder that the tests after this one also use.
  fs::create_directories(module_paths().CONFIG_DIR);
}

TEST_F(PixelmapWindow, ExportDialogEncodesVideoWithoutBlockingTheWindow) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  qor::test::TempDir out;
  PixelmapApp& a = open_standalone();
  // A host whose encoder is ffmpeg itself, slowed down so the encode visibly takes a while.
  auto host = std::make_shared<ExportHost>();
  host->ffmpeg_path = [] { return std::string("ffmpeg"); };
  // -loop 1 repeats the still picture, -t 1 ends it after one second, and -re reads it at its real
  // pace, so the encode lasts about a second instead of ending at once. The scale rounds both
  // sides up to a multiple of 4, as the hap encoder needs: a width of 510 becomes 512.
  host->build_cmd = [](const fs::path& src, const fs::path& dst, const std::string&, bool,
                       const std::map<std::string, std::string>&) {
    return std::vector<std::string>{"ffmpeg",
                                    "-y",
                                    "-loglevel",
                                    "error",
                                    "-re",
                                    "-framerate",
                                    "25",
                                    "-loop",
                                    "1",
                                    "-i",
                                    src.string(),
                                    "-t",
                                    "1",
                                    "-r",
                                    "25",
                                    "-c:v",
                                    "hap",
                                    "-vf",
                                    "scale=ceil(iw/4)*4:ceil(ih/4)*4",
                                    dst.string()};
  };
  a.export_host = host;
  const std::string dlg = a._open_export_dialog("pixelmap");
  const std::string entry = interp.call_list({"winfo", "children", dlg + ".body.dir"})[0];
  get({entry, "insert", 0, out.path().string()});
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("hap")});
  click(button("Export"));
  // While ffmpeg runs, the window answers: its timers fire and the status shows progress.
  int ticks = 0;
  // Sets itself again each time it runs, so the count goes up only while the event loop is being
  // served.
  std::function<void()> tick = [&] {
    ++ticks;
    interp.after(10, tick, dlg);
  };
  interp.after(10, tick, dlg);
  bool saw_encoding = false;
  interp.run_until(
      [&] {
        saw_encoding = saw_encoding ||
                       get({dlg + ".body.status.text", "get", "1.0", "end-1c"}).rfind("Encoding", 0) == 0;
        // More than 20 ticks at 10 ms each mean at least some 200 ms in which the window was live.
        // An export that blocked the loop would hold up both conditions.
        return saw_encoding && ticks > 20;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(saw_encoding);
  EXPECT_GT(ticks, 20);
  const Pixelmap& pm = *a.current_pixelmap();
  const std::string name = std::to_string(pm.width()) + "x" + std::to_string(pm.height()) + "_Pixelmap_1.mov";
  EXPECT_EQ(final_status(interp, dlg), std::make_pair("Written 1 file(s):\n" + name, std::string(ACCENT)));
  const auto probe =
      text::json_loads(raster::testing::run("ffprobe -v error -count_frames -show_entries "
                                            "stream=codec_name,width,height,nb_read_frames -of json '" +
                                            (out / name).string() + "'"));
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["streams"][0]["codec_name"], "hap");
  EXPECT_EQ((*probe)["streams"][0]["width"], pm.width());
  // One second at 25 frames a second. ffprobe writes this count as a string in its JSON, while the
  // width comes as a number.
  EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "25");
}

// The host the converter gives the tool: its encoder and its own encoder command.
std::shared_ptr<ExportHost> converter_host() {
  // Each call makes a new host object, so a test can change its functions, as the next one does
  // with ffmpeg_path, without touching another test's host.
  return std::make_shared<ExportHost>(testing::converter_host());
}

// DXV 3 stays among the formats, as on a machine whose ffmpeg has its encoder; with an ffmpeg whose
// own list lacks it the press says so in one red line, before anything is rendered or written, and
// the next format the encoder has exports as ever.
TEST_F(PixelmapWindow, ExportDialogRefusesAFormatItsFfmpegHasNoEncoderFor) {
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  qor::test::TempDir out, tmp, bin;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  PixelmapApp& a = open_standalone();
  auto host = converter_host();
  // The list has no "dxv" but does have "hap", so with one and the same program the first press
  // has to be refused and the second has to go through.
  const std::string listing = qor::test::ffmpeg_listing(bin.path(), {"hap", "libx264", "png", "prores_ks"});
  host->ffmpeg_path = [listing] { return listing; };
  a.export_host = host;
  const std::string dlg = a._open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  interp.update();
  get({interp.call_list({"winfo", "children", dlg + ".body.dir"})[0], "insert", 0, out.path().string()});
  const std::vector<std::string> offered = interp.call_list({dlg + ".body.format.combo", "cget", "-values"});
  // The format is offered in the list all the same: the refusal comes at the press and not by
  // hiding the choice.
  EXPECT_NE(std::find(offered.begin(), offered.end(), CODEC_LABEL().at("dxv")), offered.end());
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("dxv")});
  click(button("Export"));
  EXPECT_EQ(final_status(interp, dlg),
            std::make_pair(std::string("DXV 3 cannot be exported with this ffmpeg: it has no 'dxv' encoder \u2014 "
                                       "choose another format."),
                           std::string(RED)));
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("hap")});
  click(button("Export"));
  const auto [w, h] = a.project.canvases[0].bounds();
  const std::string name = std::to_string(w) + "x" + std::to_string(h) + "_Canvas_1.mov";
  EXPECT_EQ(final_status(interp, dlg), std::make_pair("Written 1 file(s):\n" + name, std::string(ACCENT)));
  EXPECT_EQ(raster::testing::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                                 (out.path() / name).string() + "'"),
            "hap\n");
  ::unsetenv("TMPDIR");
}

TEST_F(PixelmapWindow, ExportDialogRefusesReadOnlyFilesAndWritesThroughLinks) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  if (::geteuid() == 0) {
    // The superuser writes through any mode: the case runs again as an unprivileged user, on a
    // display of its own.
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    // The link names the program that is running, so the same binary is started again with a
    // filter for this one test. The check looks for the line that reports one passed test, and the
    // whole output is shown if it is missing.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string said = raster::testing::run(
        "env -u XAUTHORITY setpriv --reuid=nobody --regid=nogroup --clear-groups '" + self +
        "' --gtest_filter=PixelmapWindow.ExportDialogRefusesReadOnlyFilesAndWritesThroughLinks 2>&1");
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    return;
  }
  qor::test::TempDir out, tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  PixelmapApp& a = open_standalone();
  a.export_host = converter_host();
  const std::string dlg = a._open_export_dialog("canvas");
  ASSERT_FALSE(dlg.empty());
  interp.update();
  get({interp.call_list({"winfo", "children", dlg + ".body.dir"})[0], "insert", 0, out.path().string()});
  const auto [w, h] = a.project.canvases[0].bounds();
  struct Case {
    const char* codec;
    bool link;  // the destination is a link to a file of 0640; otherwise a read-only file
  };
  // A video and a still format, each against a read-only file and against a link, so that both
  // ways of producing the file are held to the same rules.
  const Case cases[] = {{"libx264", false}, {"libx264", true}, {"png", false}, {"png", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.link ? ", a link" : ", a read-only file"));
    const std::string name =
        std::to_string(w) + "x" + std::to_string(h) + "_Canvas_1" + CODEC_EXT().at(c.codec);
    const fs::path dst = out / name;
    // The file that holds the bytes: behind a link it is a second file in the same folder,
    // otherwise it is the destination itself. The checks on mode and content are made on this one.
    const fs::path real = c.link ? out / ("real" + CODEC_EXT().at(c.codec)) : dst;
    std::ofstream(real) << "older export";
    ASSERT_EQ(::chmod(real.c_str(), c.link ? 0640 : 0444), 0);
    // The link holds just the file name, so it is relative and resolves within its own folder.
    if (c.link) fs::create_symlink(real.filename(), dst);
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    get({dlg + ".body.format.combo", "set", CODEC_LABEL().at(c.codec)});
    answer = "yes";  // overwrite it
    click(button("Export"));
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    if (!c.link) {
      EXPECT_EQ(final_status(interp, dlg),
                std::make_pair("Could not write " + name + ":\ncannot replace '" + dst.string() +
                                   "': the file is read-only",
                               std::string(RED)));
      EXPECT_EQ(slurp(real), "older export");
      // The same inode as before means that the file was not swapped for a new one with the same
      // text.
      EXPECT_EQ(after.st_ino, before.st_ino);
      // The mask drops the file type bits and leaves the permissions to be compared.
      EXPECT_EQ(after.st_mode & 07777, 0444u);
      EXPECT_EQ(fs::directory_iterator(out.path())->path().filename(), name);  // nothing beside it
    } else {
      EXPECT_EQ(final_status(interp, dlg), std::make_pair("Written 1 file(s):\n" + name, std::string(ACCENT)));
      // The export has to go through the link to the file behind it: the link stays a link with
      // the same target, and the file keeps its mode of 0640. Replacing the destination by a
      // rename would have turned the link into a regular file.
      EXPECT_TRUE(fs::is_symlink(dst));
      EXPECT_EQ(fs::read_symlink(dst), real.filename());
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      const std::string probe = raster::testing::run(
          "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + real.string() + "'");
      // ffprobe names the format and not the encoder, so a file made with libx264 is reported as
      // h264.
      EXPECT_EQ(probe, std::string(std::string(c.codec) == "png" ? "png" : "h264") + "," +
                           std::to_string(w) + "," + std::to_string(h) + "\n");
    }
    for (const auto& e : fs::directory_iterator(tmp.path()))
      ADD_FAILURE() << "left in the temporary folder: " << e.path();
    // Empties the folder, so the next case starts without the files and links of this one.
    for (const auto& e : fs::directory_iterator(out.path()))
      fs::remove(e.path());
  }
  ::unsetenv("TMPDIR");
}

// A project save that cannot write says which file and why, with the sentence of every failed save;
// an open that gives a setting its default for a value of the wrong kind says where the file as it
// was is kept.
TEST_F(PixelmapWindow, ProjectSavesAndOpensSayWhatTheyCouldNotKeep) {
  qor::test::TempDir dir;
  PixelmapApp& a = open_standalone();
  // File dialogs get the standing answer, a path, and message boxes an empty one, so one variable
  // can steer the picker without answering the box that follows it.
  record_dialogs(a, [&](const std::vector<std::string>& w) -> std::string {
    return w[0] == "tk_getSaveFile" || w[0] == "tk_getOpenFile" ? answer : "";
  });
  // The text after "-message" in the latest dialog. If that dialog was no message box, a fixed
  // text comes back, which makes the comparison fail with a readable reason.
  const auto said = [&] {
    const auto& box = dialogs.back();
    const auto m = std::find(box.begin(), box.end(), "-message");
    return box[0] == "tk_messageBox" && m != box.end() ? *(m + 1) : std::string("<no box>");
  };
  // The folder "gone" does not exist, so the file cannot be created there.
  answer = (dir / "gone" / "show.qorpixelmap.json").string();
  a._save_project();
  EXPECT_EQ(said(), "show.qorpixelmap.json could not be saved (no such file or directory)");
  // A failed save must not become the project's path, or the project would count as kept in a file
  // that is not there.
  EXPECT_FALSE(a.project_path);

  Json doc = a.project.to_dict();
  // A number where a text belongs: the JSON is valid, and only this one value cannot be used. The
  // project still opens, with the default name in its place, and the file as it was is copied to
  // the .bad name byte for byte.
  doc["canvases"][0]["name"] = 12;
  const fs::path file = dir / "hand-edited.json";
  put(file, text::json_dumps(doc));
  answer = file.string();
  dialogs.clear();
  a._load_project();
  EXPECT_EQ(said(), "hand-edited.json could not be read (the value of \"name\" cannot be used); it was kept as "
                    "hand-edited.json.bad and the defaults are in use");
  EXPECT_EQ(a.project_path, file);
  EXPECT_EQ(a.project.canvases[0].name, "Canvas 1");
  EXPECT_EQ(slurp(dir / "hand-edited.json.bad"), text::json_dumps(doc));
}

TEST_F(PixelmapWindow, ProjectCommandsTheirDialogsAndRefusals) {
  qor::test::TempDir dir;
  PixelmapApp& a = open_standalone();
  // Save: the dialog's words, then the file that Python reads back.
  const fs::path file = dir / "show.qorpixelmap.json";
  record_dialogs(a, [&](const std::vector<std::string>& w) -> std::string {
    return w[0] == "tk_getSaveFile" || w[0] == "tk_getOpenFile" ? answer : "";
  });
  answer = file.string();
  a._save_project();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], (std::vector<std::string>{
                            "tk_getSaveFile", "-title", "Save QOR Pixelmap project", "-defaultextension",
                            ".qorpixelmap.json", "-filetypes",
                            "{{QOR Pixelmap project} *.qorpixelmap.json} {{All files} *}", "-parent", win}));
  EXPECT_EQ(a.project_path, file);
  EXPECT_EQ(
      raster::testing::run(std::string(raster::testing::kPython) + " -c 'import json; d=json.load(open(\"" +
                           file.string() + "\")); print(d[\"kind\"], len(d[\"canvases\"]))'"),
      "QOR Pixelmap project 1\n");
  // Open refusals leave the open project as it was.
  const Project before = a.project;
  struct Case {
    const char* text;
    const char* message;  // nullptr: any error text
  };
  const Case cases[] = {{"{\"canvases\": []}", "That file has no canvases."},
                        {"{\"kind\": \"x\"}", "That file has no canvases."},
                        {"not json", nullptr},
                        {"[1, 2]", nullptr}};
  // For each text the picker comes first and one box second, and neither the project nor its path
  // changes. The last two texts are checked for a box with the right title, without fixing its
  // wording.
  for (const Case& c : cases) {
    const fs::path bad = dir / "bad.json";
    put(bad, c.text);
    answer = bad.string();
    dialogs.clear();
    a._load_project();
    ASSERT_EQ(dialogs.size(), 2u) << c.text;
    EXPECT_EQ(dialogs[0][0], "tk_getOpenFile");
    EXPECT_EQ(dialogs[0][4], "{{QOR Pixelmap project} {*.qorpixelmap.json *.json}} {{All files} *}");
    EXPECT_EQ(dialogs[1][0], "tk_messageBox");
    const auto title = std::find(dialogs[1].begin(), dialogs[1].end(), "-title");
    EXPECT_EQ(*(title + 1), "Open project");
    if (c.message)
      EXPECT_NE(std::find(dialogs[1].begin(), dialogs[1].end(), c.message), dialogs[1].end()) << c.text;
    EXPECT_EQ(a.project, before) << c.text;
    EXPECT_EQ(a.project_path, file);
  }
  // What the dialog can pick besides files is refused at once: a pipe no one writes to, an endless
  // device, a folder, a sparse file over the limit.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  put(dir / "sparse.json", "{");
  // Growing a file this way leaves a hole, so a file one byte over the limit takes hardly any disk
  // space.
  fs::resize_file(dir / "sparse.json", testing::project_file_limit + 1);
  const std::pair<fs::path, std::string> specials[] = {
      {dir / "pipe.json", ": cannot read '" + (dir / "pipe.json").string() + "': it is a pipe, not a regular file"},
      {"/dev/zero", ": cannot read '/dev/zero': it is a device, not a regular file"},
      {dir / "folder.json",
       ": cannot read '" + (dir / "folder.json").string() + "': it is a folder, not a regular file"},
      // A byte past the limit reads as the next whole MB, beside the limit itself.
      {dir / "sparse.json", ": the file is 257 MB, more than a project file may hold (256 MB)"},
  };
  for (const auto& [path, why] : specials) {
    answer = path.string();
    dialogs.clear();
    a._load_project();
    ASSERT_EQ(dialogs.size(), 2u) << path;
    EXPECT_EQ(dialogs[1][0], "tk_messageBox");
    EXPECT_NE(std::find(dialogs[1].begin(), dialogs[1].end(), "Could not open " + path.string() + why),
              dialogs[1].end())
        << path;
    EXPECT_EQ(a.project, before) << path;
    EXPECT_EQ(a.project_path, file);
  }
  // A good file of another kind and version opens, first canvas and pixelmap selected.
  Project other;
  other.canvases.emplace_back(Args{{"name", "Empty"}});
  // Neither an unknown kind nor a higher version stops a file from opening; what counts is that it
  // has usable canvases.
  put(dir / "other.json", "{\"kind\": \"else\", \"version\": 99, \"canvases\": " +
                              text::json_dumps(other.to_dict()["canvases"]) + "}");
  answer = (dir / "other.json").string();
  a._load_project();
  EXPECT_EQ(a.project.canvases.at(0).name, "Empty");
  // The first canvas has no pixelmap, so the pixelmap selected in the project before must not stay
  // selected.
  EXPECT_FALSE(a.sel_pm_id.has_value());
  EXPECT_EQ(a.project_path, dir / "other.json");
}

TEST_F(PixelmapWindow, ClosingTheDialogWhileEncodingStopsTheEncoderAndLeavesNothing) {
  qor::test::TempDir out, tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  PixelmapApp& a = open_standalone();
  auto host = std::make_shared<ExportHost>();
  host->ffmpeg_path = [] { return std::string("ffmpeg"); };
  // Stands in for an encoder that writes nothing and is still busy when the dialog goes. It sleeps
  // for 30 seconds while the test waits 10, so the working folder can only vanish in time if the
  // process was stopped and not left to finish.
  host->build_cmd = [](auto&&...) { return std::vector<std::string>{"/bin/sleep", "30"}; };
  a.export_host = host;
  const std::string dlg = a._open_export_dialog("pixelmap");
  get({interp.call_list({"winfo", "children", dlg + ".body.dir"})[0], "insert", 0, out.path().string()});
  get({dlg + ".body.format.combo", "set", CODEC_LABEL().at("hap")});
  click(button("Export"));
  // Counts the entries in the temporary folder whose name has the export's prefix; TMPDIR points
  // to a folder of this test, so other programs' files do not come in.
  auto working = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      n += e.path().filename().string().rfind("qorpixelmap_", 0) == 0;
    return n;
  };
  // Waits until the working folder exists, so that the dialog is destroyed during an encode and
  // not before it began.
  ASSERT_TRUE(interp.run_until([&] { return working() == 1; }, 10s));
  get({"destroy", dlg});
  // The encoder is killed and its working folder goes, though no dialog is left to finish the job.
  EXPECT_TRUE(interp.run_until([&] { return working() == 0; }, 10s));
  EXPECT_TRUE(fs::is_empty(out.path()));
  ::unsetenv("TMPDIR");
}

// ---- Without a window ----------------------------------------------------------------------------

TEST(ToolStateFile, ReadsDefaultsOlderFormsAndBadValues) {
  // These tests have no fixture, so the settings folder of the tests is set up by hand.
  settings_root();
  qor::test::TempDir dir;
  const fs::path f = dir / "qorpixelmap_state.json";
  const std::string project = project_file_text(Project::default_project());
  // Each case gives the file's text, or none for a missing file, and what should come out. A file
  // is moved aside (kept_aside) when it cannot be used as a whole, and copied when a single value
  // has the wrong kind. With an empty list of canvases the codec in the file is dropped too: the
  // defaults apply as a whole.
  struct Case {
    const char* what;
    std::optional<std::string> text;
    bool defaults;  // the default project
    bool kept_aside;
    std::string codec, mode, logo_mode, dir;
    bool copied = false;  // read, and a copy kept beside: a value of the wrong kind
  } cases[] = {
      {"missing", std::nullopt, true, false, "png", "folder", "default", ""},
      {"empty object", "{}", true, false, "png", "folder", "default", ""},
      {"no canvases", R"({"project": {"canvases": []}, "last_export_codec": "hap"})", true, false, "png",
       "folder", "default", ""},
      {"older form", project, false, false, "png", "folder", "default", ""},
      {"odd choices",
       R"({"project": )" + project +
           R"(, "last_pm_logo_mode": "none", "last_export_mode": "Auto", "last_export_codec": "xyz",
              "last_pm_logo_path": null})",
       false, false, "xyz", "folder", "default", ""},
      {"a number for a folder",
       R"({"project": )" + project + R"(, "last_export_codec": "hap", "last_export_dir": 5})", false, false,
       "hap", "folder", "default", "", true},
      {"a list for a codec", R"({"project": )" + project + R"(, "last_export_codec": ["hap"]})", false, false,
       "png", "folder", "default", "", true},
      {"good choices",
       R"({"project": )" + project +
           R"(, "last_pm_logo_mode": "custom", "last_export_mode": "auto", "last_export_codec": "",
              "last_export_dir": "/x"})",
       false, false, "png", "auto", "custom", "/x"},
      {"not JSON", "not json", true, true, "png", "folder", "default", ""},
      {"truncated", "{\"project\": ", true, true, "png", "folder", "default", ""},
      {"array", "[1, 2]", true, true, "png", "folder", "default", ""},
      {"byte-order mark", "\xef\xbb\xbf{}", true, true, "png", "folder", "default", ""},
      {"unreadable project", R"({"project": {"canvases": [5]}})", true, true, "png", "folder", "default", ""},
      {"NaN size", R"({"project": {"canvases": [{"name": "N", "width": NaN}]}})", true, true, "png", "folder",
       "default", ""},
      {"huge size", R"({"project": {"canvases": [{"name": "N", "pixelmaps": [{"tile_w": 1e300}]}]}})", false,
       false, "png", "folder", "default", ""},
  };
  // Each round begins without a state file and without a .bad copy, so that the copy found
  // afterwards comes from this case.
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(f, ec);
    fs::remove(f.string() + ".bad", ec);
    if (c.text) put(f, *c.text);
    bool moved = false;
    const auto st = read_tool_state(f, &moved);
    ASSERT_EQ(st.project.canvases.size(), 1u) << c.what;
    // The left side asks whether the project looks like the default one. That is expected for
    // defaults, and also for the cases whose text embeds the default project. The case with the
    // huge size is none of these: its canvas "N" has to be kept.
    EXPECT_EQ(st.project.canvases[0].name == "Canvas 1" && !st.project.canvases[0].pixelmaps.empty() &&
                  st.project.canvases[0].pixelmaps[0].name == "Pixelmap 1",
              c.defaults || c.copied || std::string(c.what) == "older form" ||
                  std::string(c.what).find("choices") != std::string::npos)
        << c.what;
    EXPECT_EQ(moved, c.kept_aside) << c.what;
    EXPECT_EQ(fs::exists(f.string() + ".bad"), c.kept_aside || c.copied) << c.what;
    if (c.kept_aside || c.copied) EXPECT_EQ(slurp(f.string() + ".bad"), *c.text) << c.what;
    // A copy leaves the original in place, unlike a file that was moved aside.
    if (c.copied) EXPECT_EQ(slurp(f), *c.text) << c.what << ": the file itself stays until the next save";
    const std::vector<std::string> told = tool_state_notice_lines(f);
    // One line for a file that was moved or copied and none otherwise, so an unknown choice that
    // is quietly replaced by its default is not reported.
    EXPECT_EQ(told.size(), c.kept_aside || c.copied ? 1u : 0u) << c.what << ": told when kept aside";
    if (c.copied && !told.empty())
      EXPECT_EQ(told[0], std::string("qorpixelmap_state.json could not be read (the value of \"") +
                             (c.dir.empty() && c.codec == "hap" ? "last_export_dir" : "last_export_codec") +
                             "\" cannot be used); it was kept as qorpixelmap_state.json.bad and the defaults "
                             "are in use");
    EXPECT_EQ(st.last_export_codec, c.codec) << c.what;
    EXPECT_EQ(st.last_export_mode, c.mode) << c.what;
    EXPECT_EQ(st.last_pm_logo_mode, c.logo_mode) << c.what;
    EXPECT_EQ(st.last_export_dir, c.dir) << c.what;
  }
}

// The state file and a project file are read with the checked reader and written only over a
// regular file: a pipe, a device, a folder, a loop of links or a huge file under the state's name is
// set aside as it lies and told; a save onto one is refused and leaves it as it was.
TEST(ToolStateFile, WhatIsNoRegularFileIsSetAsideOrRefusedAndLeftAsItWas) {
  qor::test::TempDir dir;
  const fs::path f = dir / "qorpixelmap_state.json";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  PixelmapToolState state;
  state.project = Project::default_project();
  // Each round puts one special file at the state's name, tries to save over it, reads it as at a
  // start, and saves again as at a close. The stat line is compared at each stage to show that the
  // thing itself was not touched.
  for (const auto& c : qor::test::special_files("8 MB")) {
    const fs::path node = c.make(f, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    // A save onto it, with no read first, is refused (a huge regular file is a file to replace).
    if (!fs::is_regular_file(fs::symlink_status(f))) {
      // Both ways of saving have to refuse: the state's writer by returning false, the project's
      // by throwing.
      EXPECT_FALSE(write_tool_state(f, state)) << c.what;
      try {
        state.project.save(f);
        ADD_FAILURE() << c.what << ": a project was saved onto it";
      } catch (const ModelError& e) {
        // True when exactly one of the two texts is in the message: either the refusal that says
        // what the thing is, or the system's error text for a loop of links, which cannot be
        // followed far enough to tell.
        EXPECT_NE(std::string(e.what()).find("cannot replace '" + f.string() + "': it ") == std::string::npos,
                  std::string(e.what()).find(std::strerror(ELOOP)) == std::string::npos)
            << c.what << ": " << e.what();
      }
      EXPECT_EQ(qor::test::stat_line(node), before) << c.what << ": left as it was";
    }
    // The start's read sets it aside and tells it; the close then writes a new state.
    bool moved = false;
    EXPECT_EQ(read_tool_state(f, &moved).project.canvases.size(), 1u) << c.what;
    EXPECT_TRUE(moved) << c.what;
    EXPECT_EQ(
        tool_state_notice_lines(f),
        std::vector<std::string>{"qorpixelmap_state.json could not be read (" + c.reason +
                                 "); it was kept as qorpixelmap_state.json.bad and the defaults are in use"})
        << c.what;
    const fs::path kept = f.string() + ".bad";
    // Where the thing itself is moved, it now lies under the .bad name; otherwise the watched node
    // has stayed where it was. In both cases its stat line must be the one from before.
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what;
    // Reading has freed the name, so the same save that was refused above now works and makes a
    // regular file.
    EXPECT_TRUE(write_tool_state(f, state)) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << c.what;
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what;
    // remove_all and not remove, because what was kept may be a folder with something in it.
    fs::remove_all(kept);
    fs::remove(f);
  }
}

// A damaged state that cannot be set aside (every name of the copies taken) is told so, and no
// save writes over it.
TEST(ToolStateFile, ADamagedStateThatCannotBeSetAsideIsNeverWrittenOver) {
  qor::test::TempDir dir;
  const fs::path f = dir / "qorpixelmap_state.json";
  put(f, "{\"project\": ");
  // With this name and the numbers 1 to 999 below, all 1000 names a copy could get are taken.
  put(f.string() + ".bad", "");
  for (int n = 1; n <= 999; ++n)
    put(f.string() + ".bad." + std::to_string(n), "");
  // Starts as true, so the false checked below must have been set by the call.
  bool moved = true;
  EXPECT_EQ(read_tool_state(f, &moved).project.canvases.at(0).name, "Canvas 1");
  EXPECT_FALSE(moved);
  EXPECT_EQ(tool_state_notice_lines(f),
            std::vector<std::string>{"qorpixelmap_state.json could not be read (not valid JSON) nor kept aside "
                                     "(cannot keep '" +
                                     f.string() + "' aside: every name up to '" + f.string() +
                                     ".bad.999' is taken); the defaults are in use and the file is left as it is"});
  PixelmapToolState state;
  state.project = Project::default_project();
  // Comes after the read on purpose: the read found the file unusable and could not keep it, and
  // from then on a save to that path is refused. The damaged file is the sole copy of the user's
  // data, so its text has to stay as it is.
  EXPECT_FALSE(write_tool_state(f, state));
  EXPECT_EQ(slurp(f), "{\"project\": ");
  // Nor a project saved under its name, as a user may pick it in "Save As".
  try {
    state.project.save(f);
    ADD_FAILURE() << "saved over the state file";
  } catch (const ProjectSaveError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not save the project to " + f.string() + ": cannot write '" +
                                         f.string() +
                                         "': it is a file the program could not use as it started, and no copy "
                                         "of it can be kept: every name up to '" + f.string() + ".bad.999' is taken");
  }
  EXPECT_EQ(slurp(f), "{\"project\": ");
}

TEST(ExportReport, TextsAndColours) {
  // Twenty files, to check that the report lists each of them and does not cut a long list short.
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i)
    twenty.push_back("/out/f" + std::to_string(i) + ".png");
  std::string twenty_text = "Written 20 file(s):";
  for (int i = 0; i < 20; ++i)
    twenty_text += "\nf" + std::to_string(i) + ".png";
  // The colour follows from the two counts: something written gives the accent colour, nothing
  // written but something skipped the dim one, and neither of them red. The files are listed by
  // name, without their folder.
  struct Case {
    std::vector<std::string> written;
    int skipped;
    std::string text;
    std::string colour;
  } cases[] = {
      {{"/out/a.png", "/out/b.png"},
       1,
       "Written 2 file(s):\na.png\nb.png\n\n1 skipped (kept the existing file).",
       ACCENT},
      {{"/out/a.qorpixelmap.json"}, 0, "Written 1 file(s):\na.qorpixelmap.json", ACCENT},
      {{}, 3, "Written 0 file(s):\n\n3 skipped (kept the existing file).", FG_DIM},
      {{}, 0, "Written 0 file(s):", RED},
      {twenty, 0, twenty_text, ACCENT},
  };
  for (const auto& c : cases) {
    const auto [text, colour] = export_result_text(c.written, c.skipped);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(colour, c.colour);
  }
}

// Runs the built program as a process of its own, with its settings sent to a temporary folder,
// finds its window through the X server and asks it to close as a window manager would. The exit
// code and the state file show that the close ran to its end.
TEST(StandAloneProgram, OpensItsWindowAndSavesTheStateWhenClosed) {
  qor::test::TempDir appdata;
  const fs::path exe = qor::test::binary_dir() / "qorpixelmap";
  ASSERT_TRUE(fs::exists(exe));
  // The environment is copied without a possible APPDATA entry before the new one is added; with
  // two entries of that name it would be open which one the program sees.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("APPDATA=", 0) != 0) env.emplace_back(*e);
  env.push_back("APPDATA=" + appdata.path().string());
  // The pointers lead into the strings of `env`, so they are taken only after the last entry has
  // been added, and `env` is not changed until the program has been started.
  std::vector<char*> envp;
  for (auto& s : env)
    envp.push_back(s.data());
  // posix_spawn finds the end of the environment by a null pointer.
  envp.push_back(nullptr);
  std::string exe_s = exe.string();
  char* argv[] = {exe_s.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe_s.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // Its window is the one of its own process (other programs on the display may show the same title).
  const std::string id = raster::testing::run("timeout 30 xdotool search --sync --onlyvisible --pid " +
                                              std::to_string(pid) + " 2>/dev/null | head -1");
  ASSERT_FALSE(id.empty()) << "no window of process " << pid;
  EXPECT_EQ(raster::testing::run("xdotool getwindowname " + id), std::string(WINDOW_TITLE) + "\n");
  ASSERT_TRUE(qor::test::send_close_request(std::stoul(id)));
  int status = 0;
  pid_t done = 0;
  // waitpid with WNOHANG returns 0 while the child is running. 3000 rounds of 10 ms give the
  // program about 30 seconds to end.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
  // A program that did not end is killed and collected before the assertion below leaves the test,
  // so no process stays on the display.
  if (done == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
  ASSERT_NE(done, 0) << "the program did not end on close";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const fs::path state = appdata.path() / "QOR Convert" / "qorpixelmap_state.json";
  const auto st = read_tool_state(state);
  // A missing file would also be read as the default project, so the name checked below would
  // match without any save; this line is what shows that the file was written.
  EXPECT_TRUE(fs::exists(state));
  EXPECT_EQ(st.project.canvases.at(0).name, "Canvas 1");
}

}  // namespace
}  // namespace qorpixelmap
