// The converter's file list in the real main window on a display of the test's own: rows, marks and
// tags, the filter, the folder view, sorting, real clicks and keys (xdotool), the tooltip, the context
// menu, copying to a folder (checked with diff, stat and cmp), removing and putting files back
// (the output record read back with python3's json), the name-conflicts window and the file-manager
// calls (a logging stand-in on PATH).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/main_window_fixture.h"
#include "qorconvert/tests/message_boxes.h"
#include "testing/private_display.h"
#include "testing/special_files.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copying onto a disk that fills up: the copy says why (the disk is full) and names the file asked
// for, not its hidden temporary, and leaves nothing behind. The disk is a 64 KiB tmpfs in a mount
// namespace of a child process of its own; this test comes first, while the program has no other
// threads.
TEST(CopyToFolder, AFullDiskIsReportedWithItsCauseAndTheDestination) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "big.bin";
  test::write_file(src, std::string(512 * 1024, 'x'));
  const fs::path disk = dir.path() / "disk";
  fs::create_directories(disk);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(out[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      say("skip: no mount namespace to be had");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
      say("skip: no tmpfs can be mounted here");
    std::string result;
    try {
      copy_preserving(src, disk / "big.bin");
      result = "copied";
    } catch (const std::exception& e) {
      result = e.what();
    }
    result += "\nleft:";
    for (const fs::directory_entry& e : fs::directory_iterator(disk))
      result += " " + e.path().filename().string();
    say(result);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "cannot write " + (disk / "big.bin").string() + ": No space left on device\nleft:");
}

// Names up to the folder's 255 bytes copy whole, with their mode and time, and nothing but the copy
// is left beside them; a name that is there already is left as it is. Judged by cmp and stat.
TEST(CopyToFolder, NamesOfEveryLengthCopyWithTheirModeAndTime) {
  qor::test::TempDir dir;
  fs::create_directories(dir / "from");
  fs::create_directories(dir / "to");
  for (const std::size_t length : {std::size_t{5}, std::size_t{247}, std::size_t{252}, std::size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".mov";
    SCOPED_TRACE(length);
    const fs::path src = dir / "from" / name, dest = dir / "to" / name;
    test::write_file(src, "clip bytes " + std::to_string(length));
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05' '" + src.string() + "'").c_str()), 0);
    copy_preserving(src, dest);
    EXPECT_EQ(std::system(("cmp -s '" + src.string() + "' '" + dest.string() + "'").c_str()), 0);
    EXPECT_EQ(platform::run_process({{"stat", "-c", "%a %Y", dest.string()}}).out,
              platform::run_process({{"stat", "-c", "%a %Y", src.string()}}).out);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "to"))
      ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_THROW(copy_preserving(src, dest), std::runtime_error);
    fs::remove(dest);
  }
}

class FileListTest : public test::MainWindowTest {
 protected:
  FileListTest() {
    app()._file_dialog_opener = [this](FileDialogRequest r, const std::vector<FileRef>& infos) {
      requests_.push_back({r, infos});
    };
  }
  std::string text_of(const std::string& w) { return tk().call({w, "cget", "-text"}); }

  FileRef add(const std::string& rel, const std::string& status = "Pending") {
    auto f = std::make_shared<FileInfo>();
    f->rel_path = rel;
    f->path = (dir_.path() / "src" / rel).string();
    f->status = status;
    f->src_codec = "h264";
    app().files.push_back(f);
    return f;
  }
  std::vector<std::string> values(const FileRef& f) {
    return tk().call_list({tree(), "item", *f->tree_iid, "-values"});
  }
  std::vector<std::string> tags(const FileRef& f) {
    return tk().call_list({tree(), "item", *f->tree_iid, "-tags"});
  }
  std::vector<std::string> rels_shown() {
    std::vector<std::string> out;
    std::map<std::string, std::string> by;
    for (const FileRef& f : app().files)
      if (f->tree_iid) by[*f->tree_iid] = f->rel_path;
    for (const std::string& row : tk().call_list({tree(), "children", ""}))
      out.push_back(by.count(row) ? by[row] : tk().call({tree(), "item", row, "-text"}));
    return out;
  }
  // Screen point of a row's first cell.
  std::pair<int, int> row_point(const std::string& iid, int dx = 30) {
    tk().update();
    const auto box = tk().call_list({tree(), "bbox", iid});
    const int rx = std::stoi(tk().call({"winfo", "rootx", tree()}));
    const int ry = std::stoi(tk().call({"winfo", "rooty", tree()}));
    return {rx + std::stoi(box[0]) + dx, ry + std::stoi(box[1]) + std::stoi(box[3]) / 2};
  }
  void click_row(const std::string& iid, const std::vector<std::string>& extra = {"click", "1"}) {
    const auto [x, y] = row_point(iid);
    pointer_to(x, y, extra);
  }
  // Presses a drawn button as the pointer does, once it is on screen.
  void press(const std::string& button) {
    ASSERT_TRUE(tk().run_until(
        [&] {
          return tk().call({"winfo", "viewable", button}) == "1";
        },
        20s))
        << button;
    tk().call({"event", "generate", button, "<Button-1>"});
  }
  std::optional<std::pair<FileDialogRequest, std::vector<FileRef>>> last(FileDialogRequest kind) {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
      if (it->first == kind) return *it;
    return std::nullopt;
  }
  // The toplevel with this title (other than `but`).
  std::string window_titled(const std::string& title, const std::string& but = "") {
    for (const std::string& w : tk().call_list({"winfo", "children", "."}))
      if (w != but && tk().call({"winfo", "class", w}) == "Toplevel" &&
          tk().call({"wm", "title", w}) == title)
        return w;
    return "";
  }
  // Runs the event loop until `done` holds (real events arrive when the X server sends them).
  bool until(const std::function<bool()>& done) { return tk().run_until(done, 10s); }
  // Waits until the event loop has handled what the X server has sent.
  void settle() {
    tk().update();
    xdo({"sleep", "0.05"});
    tk().update();
  }
  // Answers the next tk_chooseDirectory with `dir`, and yes/no questions with `answer`.
  void script_dialogs(const std::string& dir, const std::string& answer = "yes") {
    tk().call({"set", "::qor_boxes", ""});
    if (tk().call({"info", "commands", "::qor_real_box"}) != "") {
      tk().call({"rename", "tk_messageBox", ""});
      tk().call({"rename", "::qor_real_box", "tk_messageBox"});
    }
    tk().call({"proc", "tk_chooseDirectory", "args", "return " + tk::merge_list({dir})});
    tk().call({"rename", "tk_messageBox", "::qor_real_box"});
    tk().call({"proc", "tk_messageBox", "args",
               "lappend ::qor_boxes $args; if {[dict get $args -type] eq \"yesno\"} {return " + answer +
                   "}; return ok"});
  }
  std::vector<std::string> boxes() {
    return tk().call({"info", "exists", "::qor_boxes"}) == "1" ? tk().call_list({"set", "::qor_boxes"})
                                                               : std::vector<std::string>{};
  }
  std::string box_message(std::size_t i) { return tk().call({"dict", "get", boxes().at(i), "-message"}); }

  std::vector<std::pair<FileDialogRequest, std::vector<FileRef>>> requests_;
};

TEST_F(FileListTest, CellsMarkersAndTags) {
  struct Case {
    long long size;
    std::string status;
    bool alpha, audio, copied;
    std::string codec, path;
    std::optional<std::string> dedup, stem;
    std::vector<std::string> cells;  // alpha .. custom
    std::vector<std::string> tags;   // without the stripe
  };
  const std::vector<Case> cases = {
      {0,
       "Pending",
       false,
       false,
       false,
       "h264",
       "a.mov",
       {},
       {},
       {"", "", "h264", "0 KB", "Pending", ""},
       {}},
      {1048575,
       "Pending",
       true,
       true,
       false,
       " h264 ",
       "b.mov",
       {},
       {},
       {"\u2713", "\u266a", "h264", "1024 KB", "Pending", ""},
       {"alpha"}},
      {1048576,
       "Done",
       true,
       false,
       false,
       "",
       "c/Photo.PNG",
       {},
       {},
       {"\u2713", "", "png", "1.0 MB", "Converted", ""},
       {"done"}},
      {2560,
       "Done",
       false,
       false,
       true,
       "dxv",
       "d.mov",
       {},
       {},
       {"", "", "dxv", "2 KB", "Copied", ""},
       {"done"}},
      {1536,
       "Error",
       false,
       false,
       false,
       "",
       "noext",
       "_2",
       {},
       {"", "", "", "2 KB", "Error", "\u26a0"},
       {"error", "conflict"}},
      {10737418240LL,
       "Manual (\u03b1)",
       false,
       false,
       false,
       "prores",
       "e.mov",
       "_1",
       "intro",
       {"", "", "prores", "10240.0 MB", "Manual (\u03b1)", "\u2699\u26a0"},
       {"manual", "custom_ov", "conflict"}},
      {100,
       "Skipped",
       false,
       false,
       false,
       "vp9",
       "f.webm",
       {},
       "x",
       {"", "", "vp9", "0 KB", "Skipped", "\u2699"},
       {"skipped", "custom_ov"}},
  };
  std::vector<FileRef> recs;
  for (const Case& c : cases) {
    FileRef f = add(c.path, c.status);
    f->size = c.size;
    f->has_alpha = c.alpha;
    f->has_audio = c.audio;
    f->dxv_copied = c.copied;
    f->src_codec = c.codec;
    f->overrides.out_dedup = c.dedup;
    f->overrides.out_stem = c.stem;
    recs.push_back(f);
  }
  app()._rebuild_tree();
  // Python's own formatting is the oracle for the size texts.
  const std::string py = test::python(
      "import sys\nfor n in map(int, sys.argv[1:]):\n"
      "    print('{:.1f} MB'.format(n/1048576) if n >= 1048576 else '{:.0f} KB'.format(n/1024))",
      {"0", "1048575", "1048576", "2560", "1536", "10737418240", "100"});
  std::vector<std::string> py_sizes;
  for (std::size_t a = 0, b; (b = py.find('\n', a)) != std::string::npos; a = b + 1)
    py_sizes.push_back(py.substr(a, b - a));
  ASSERT_EQ(py_sizes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::vector<std::string> v = values(recs[i]);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0], cases[i].path);
    EXPECT_EQ(std::vector<std::string>(v.begin() + 1, v.end()), cases[i].cells) << cases[i].path;
    EXPECT_EQ(v[4], py_sizes[i]);
    std::vector<std::string> want = cases[i].tags;
    const bool conflict = cases[i].dedup.has_value();
    if (!conflict) want.push_back(i % 2 == 0 ? "evenrow" : "oddrow");  // stripes in display order
    if (conflict && std::find(want.begin(), want.end(), "conflict") == want.end()) want.push_back("conflict");
    std::vector<std::string> got = tags(recs[i]);
    if (conflict) {  // conflict rows keep their own background: no stripe
      EXPECT_EQ(std::count(got.begin(), got.end(), "evenrow") + std::count(got.begin(), got.end(), "oddrow"),
                0);
    }
    EXPECT_EQ(got, want) << cases[i].path;
  }
  // A status change re-tags the row and rewrites the status cell; the progress text stays until then.
  app()._tree_set_status_cell(*recs[0], "42%");
  EXPECT_EQ(values(recs[0])[5], "42%");
  app()._tree_update(*recs[0], STATUS_DONE);
  EXPECT_EQ(values(recs[0])[5], "Converted");
  EXPECT_EQ(tags(recs[0]), (std::vector<std::string>{"done", "evenrow"}));
  // A row that has gone: the status cell writer does nothing.
  tk().call({tree(), "delete", *recs[1]->tree_iid});
  EXPECT_NO_THROW(app()._tree_set_status_cell(*recs[1], "x"));
}

TEST_F(FileListTest, FilterStatsAndTheFolderView) {
  FileRef a = add("clips/b.mov");
  FileRef b = add("Audio/x.wav");
  FileRef c = add("clips/sub/c.mov");
  FileRef d = add("top.mov");
  b->src_codec = "pcm_s16le";
  c->overrides.out_stem = "intro";
  c->overrides.out_dedup = "_2";
  d->src_codec = "prores";
  struct Case {
    std::string filter;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"", {"clips/b.mov", "Audio/x.wav", "clips/sub/c.mov", "top.mov"}},
      {"   ", {"clips/b.mov", "Audio/x.wav", "clips/sub/c.mov", "top.mov"}},
      {std::string(RaraViduzevApp::_FILTER_PH), {"clips/b.mov", "Audio/x.wav", "clips/sub/c.mov", "top.mov"}},
      {"MOV prores", {"top.mov"}},
      {"prores  MOV", {"top.mov"}},
      {"conflict", {"clips/sub/c.mov"}},
      {"intro_2", {"clips/sub/c.mov"}},
      {"mov intro", {"clips/sub/c.mov"}},
      {"pending", {}},
      {"PCM_S16", {"Audio/x.wav"}},
  };
  for (const Case& k : cases) {
    app().filter_var.set(k.filter);  // the trace rebuilds the list and the line
    EXPECT_EQ(rels_shown(), k.shown) << "filter '" << k.filter << "'";
  }
  EXPECT_EQ(text_of(*app().stats_label), "4\u00a0files  \u00b7  4\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  showing 1");
  app().filter_var.set("nothing-here");
  EXPECT_NE(text_of(*app().stats_label).find("showing 0"), std::string::npos);
  for (const FileRef& f : app().files)
    EXPECT_FALSE(f->tree_iid);

  // The folder view, switched on by the check box as a user does.
  app().filter_var.set("");
  tk().call({".outer.list.cv.inner.srow.folders", "invoke"});
  ASSERT_TRUE(app().folder_view_var.get_bool());
  EXPECT_EQ(tk().call({"winfo", "manager", *app()._tree_header}), "pack");
  EXPECT_EQ(tk().call({tree(), "column", "#0", "-width"}), "300");
  EXPECT_EQ(tk().call({tree(), "column", "file", "-width"}), "0");
  const std::vector<std::string> top = tk().call_list({tree(), "children", ""});
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(tk().call({tree(), "item", top[0], "-text"}), "\U0001F4C1  Audio   (1)");
  EXPECT_EQ(tk().call({tree(), "item", top[1], "-text"}), "\U0001F4C1  clips   (2)");
  EXPECT_EQ(top[2], *d->tree_iid);
  EXPECT_EQ(tk().call({tree(), "item", *d->tree_iid, "-text"}), "      top.mov");
  EXPECT_EQ(values(d)[0], "");
  const std::vector<std::string> in_clips = tk().call_list({tree(), "children", top[1]});
  ASSERT_EQ(in_clips.size(), 2u);
  EXPECT_EQ(tk().call({tree(), "item", in_clips[0], "-text"}), "\U0001F4C1  sub   (1)");
  EXPECT_EQ(in_clips[1], *a->tree_iid);
  // Stripes run across folders over the file rows in display order: x.wav, c.mov, b.mov, top.mov.
  EXPECT_EQ(b->_zebra, "evenrow");
  EXPECT_EQ(c->_zebra, "oddrow");
  EXPECT_EQ(a->_zebra, "evenrow");
  EXPECT_EQ(d->_zebra, "oddrow");
  // Collapse all / Expand all by a click on the label.
  press(*app()._expand_all_lbl);
  EXPECT_EQ(text_of(*app()._expand_all_lbl), "\u25b6  Expand all");
  EXPECT_EQ(tk().call({tree(), "item", top[1], "-open"}), "0");
  press(*app()._expand_all_lbl);
  EXPECT_EQ(text_of(*app()._expand_all_lbl), "\u25bc  Collapse all");
  EXPECT_EQ(tk().call({tree(), "item", in_clips[0], "-open"}), "1");
  // A filter that hides one file of clips counts 1 there.
  app().filter_var.set("b.mov");
  EXPECT_EQ(tk().call({tree(), "item", tk().call_list({tree(), "children", ""})[0], "-text"}),
            "\U0001F4C1  clips   (1)");
  // The view is saved at once (read back by python3).
  const fs::path cfg = CONFIG_FILE();
  EXPECT_EQ(
      test::python("import json,sys; print(json.load(open(sys.argv[1]))['folder_view'])", {cfg.string()}),
      "True\n");
  tk().call({".outer.list.cv.inner.srow.folders", "invoke"});
  EXPECT_EQ(tk().call({tree(), "column", "file", "-width"}), "400");
  EXPECT_EQ(tk().call({"winfo", "manager", *app()._tree_header}), "");
}

TEST_F(FileListTest, SortingIsStableBothWaysAgainstPython) {
  struct Rec {
    const char* rel;
    long long size;
    bool alpha;
    const char* status;
    bool conflict, custom;
  };
  const std::vector<Rec> recs = {
      {"b.mov", 30, true, "Done", false, true},      {"A.mov", 10, false, "Error", true, false},
      {"a.mov", 30, false, "Odd", false, false},     {"c.mov", 20, true, "Skipped", true, true},
      {"d.mov", 10, false, "Pending", false, false}, {"e.mov", 20, false, "Manual (\u03b1)", false, true},
  };
  for (const Rec& r : recs) {
    FileRef f = add(r.rel, r.status);
    f->size = r.size;
    f->has_alpha = r.alpha;
    if (r.conflict) f->overrides.out_dedup = "_1";
    if (r.custom) f->overrides.audio = "strip";
  }
  app()._rebuild_tree();
  // The same sorts in Python (stable, reverse=True keeps ties) give the order to expect.
  const std::string oracle = R"PY(
import sys
recs = [("b.mov",30,1,"Done",0,1),("A.mov",10,0,"Error",1,0),("a.mov",30,0,"Odd",0,0),
        ("c.mov",20,1,"Skipped",1,1),("d.mov",10,0,"Pending",0,0),("e.mov",20,0,"Manual (\u03b1)",0,1)]
rank = ["Error","Manual (\u03b1)","Pending","Converting...","Done","Skipped"]
keys = {"size": lambda r: r[1], "alpha": lambda r: r[2], "file": lambda r: r[0].lower(),
        "status": lambda r: rank.index(r[3]) if r[3] in rank else 6, "custom": lambda r: (r[4], r[5])}
cur = list(recs)
for col, rev in [("size",0),("size",1),("size",0),("alpha",0),("alpha",1),("file",0),("status",0),("status",1),("custom",0)]:
    cur.sort(key=keys[col], reverse=bool(rev))
    print(" ".join(r[0] for r in cur))
)PY";
  const std::string want = test::python(oracle);
  std::string got;
  std::vector<std::string> heads;
  for (const char* col : {"size", "size", "size", "alpha", "alpha", "file", "status", "status", "custom"}) {
    // The heading's own command, as a click runs it.
    tk().eval_constant("update");
    tk().call({tk().call({tree(), "heading", col, "-command"})});
    std::string line;
    for (const std::string& r : rels_shown())
      line += (line.empty() ? "" : " ") + r;
    got += line + "\n";
    heads.push_back(tk().call({tree(), "heading", col, "-text"}));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(heads[0], "Size \u25b2");
  EXPECT_EQ(heads[1], "Size \u25bc");
  EXPECT_EQ(heads[2], "Size \u25b2");
  EXPECT_EQ(tk().call({tree(), "heading", "size", "-text"}), "Size");
  EXPECT_EQ(heads.back(), "\u2699 \u25b2");
}

TEST_F(FileListTest, RealClicksKeysTooltipAndMenu) {
  FileRef a = add("a.mov");
  FileRef b = add("b.mov");
  FileRef c = add("sub/c.mov");
  b->has_alpha = true;
  c->overrides.out_dedup = "_1";
  c->file_status = "ffmpeg failed";
  app()._rebuild_tree();
  tk().call({"focus", "-force", tree()});
  settle();
  // A click selects, Ctrl+A takes every top-level row, Delete toggles Skip for the whole selection.
  click_row(*a->tree_iid);
  EXPECT_TRUE(until([&] {
    return tk().call_list({tree(), "selection"}) == std::vector<std::string>{*a->tree_iid};
  }));
  xdo({"key", "ctrl+a"});
  EXPECT_TRUE(until([&] { return tk().call_list({tree(), "selection"}).size() == 3u; }));
  xdo({"key", "Delete"});
  EXPECT_TRUE(until([&] { return c->status == "Skipped"; }));
  for (const FileRef& f : {a, b, c}) {
    EXPECT_EQ(f->status, "Skipped");
    EXPECT_TRUE(f->_user_skipped);
  }
  xdo({"key", "Delete"});
  EXPECT_TRUE(until([&] { return c->status == "Pending"; }));
  for (const FileRef& f : {a, b, c}) {
    EXPECT_EQ(f->status, "Pending");
    EXPECT_TRUE(f->_force);
  }
  // A double click on one of several selected rows opens the settings for all of them.
  tk().call({tree(), "selection", "set", tk::Obj::list({*a->tree_iid, *b->tree_iid, *c->tree_iid})});
  settle();
  click_row(*b->tree_iid, {"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(until([&] { return last(FileDialogRequest::settings).has_value(); }));
  EXPECT_EQ(last(FileDialogRequest::settings)->second, (std::vector<FileRef>{a, b, c}));
  // Ctrl+double-click with nothing selected: its first press selects the row, the preview shows it.
  tk().call({tree(), "selection", "set", tk::Obj::list({})});
  click_row(*c->tree_iid,
            {"keydown", "ctrl", "click", "--repeat", "2", "--delay", "80", "1", "keyup", "ctrl"});
  ASSERT_TRUE(until([&] { return last(FileDialogRequest::preview).has_value(); }));
  EXPECT_EQ(last(FileDialogRequest::preview)->second, std::vector<FileRef>{c});

  // The tooltip of a conflict row with a note, 14/12 px from where the pointer entered the row.
  xdo({"mousemove", "--sync", "1", "1"});
  last_pointer_ = {1, 1};
  ASSERT_TRUE(tk().run_until([&] { return !app()._tip.has_value(); }, 5s));
  click_row(*c->tree_iid, {});
  ASSERT_TRUE(tk().run_until([&] { return app()._tip.has_value(); }, 5s));
  const std::string tip_text = tk().call({*app()._tip + ".l", "cget", "-text"});
  EXPECT_TRUE(
      tip_text.starts_with("\u26a0 Name conflict \u2014 another file wanted the same name.\n"
                           "   Auto-renamed to: "))
      << tip_text;
  EXPECT_TRUE(tip_text.ends_with("\n   Double-click to give it your own name.\nffmpeg failed")) << tip_text;
  tk().update();
  const auto [px_, py_] = last_pointer_;
  EXPECT_EQ(std::stoi(tk().call({"winfo", "rootx", *app()._tip})), px_ + 14);
  EXPECT_EQ(std::stoi(tk().call({"winfo", "rooty", *app()._tip})), py_ + 12);
  EXPECT_EQ(app()._row_reason(*b), "\u2713 Has an alpha channel.");
  EXPECT_EQ(app()._row_reason(*a), "");

  // A right-click on an unselected row selects it alone; the menu's entries are the exact labels.
  tk().call({tree(), "selection", "set", tk::Obj::list({*a->tree_iid, *b->tree_iid})});
  settle();
  tk().after(300, [&] {
    // The menu is up: read it, then dismiss it.
    if (tk().window_exists(".filemenu")) tk().call({".filemenu", "unpost"});
  });
  click_row(*c->tree_iid, {"click", "3"});
  ASSERT_TRUE(tk().run_until([&] { return tk().window_exists(".filemenu"); }, 5s));
  EXPECT_EQ(tk().call_list({tree(), "selection"}), std::vector<std::string>{*c->tree_iid});
  std::vector<std::string> labels;
  const int last = std::stoi(tk().call({".filemenu", "index", "end"}));
  for (int i = 0; i <= last; ++i)
    labels.push_back(tk().call({".filemenu", "type", i}) == "separator"
                         ? "-"
                         : tk().call({".filemenu", "entrycget", i, "-label"}));
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Edit settings", "\U0001F441  Open preview window  (Ctrl+Double-click)", "-",
                        "\u25b6  Convert this file", "\u29c9  Copy only (no convert) this file", "-",
                        "\u2298  Skip  (exclude from conversion)", "-", "\U0001F4C1  Show original in folder",
                        "\U0001F4C1  Show converted in folder", "-",
                        "\U0001F4C1  Set output folder for these files\u2026", "-",
                        "\u2715  Remove from list", "-", "Clear overrides"}));
  xdo({"key", "Escape"});
  settle();
  // Two files, one with an output folder of its own, all skipped: the counted forms.
  a->overrides.out_dir = "/renders/Clips/";
  a->status = b->status = "Skipped";
  tk().call({tree(), "selection", "set", tk::Obj::list({*a->tree_iid, *b->tree_iid})});
  settle();
  click_row(*b->tree_iid, {"click", "3"});
  ASSERT_TRUE(tk().run_until([&] { return tk().window_exists(".filemenu"); }, 5s));
  tk().update();
  EXPECT_EQ(tk().call({".filemenu", "entrycget", 0, "-label"}), "Edit 2 files");
  EXPECT_EQ(tk().call({".filemenu", "entrycget", 3, "-label"}), "\u25b6  Convert 2 selected files");
  EXPECT_EQ(tk().call({".filemenu", "entrycget", 6, "-label"}), "\u2713  Mark as Pending  (un-skip)");
  EXPECT_EQ(tk().call({".filemenu", "entrycget", 12, "-label"}),
            "\U0001F4C1  Use default folder again  (Clips)");
  EXPECT_EQ(tk().call({".filemenu", "entrycget", 14, "-label"}), "\u2715  Remove 2 files from list");
  xdo({"key", "Escape"});
  settle();
}

TEST_F(FileListTest, CopyToFolderKeepsOrFlattensAndNeverOverwrites) {
  const fs::path src = dir_.path() / "src";
  for (const char* rel : {"A/clip.mov", "B/clip.mov", "C/clip.mov", "clip_1.mov", "noext"}) {
    fs::create_directories((src / rel).parent_path());
    test::write_file(src / rel, std::string("data of ") + rel);
    add(rel);
  }
  ::chmod((src / "A/clip.mov").c_str(), 0640);
  ::system(("touch -d '2001-02-03 04:05:06' '" + (src / "A/clip.mov").string() + "'").c_str());
  app()._rebuild_tree();
  // Kept structure: diff -r of the source against the copy; times and modes as cp --preserve keeps them.
  const fs::path keep = dir_.path() / "keep";
  fs::create_directories(keep);
  script_dialogs(keep.string(), "yes");
  app()._copy_selected_to_folder();  // nothing selected: the whole list
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(box_message(0), "Keep folder structure?\n\nYes = recreate subfolders\nNo = flat copy");
  EXPECT_EQ(box_message(1), "Copied 5 file(s)");
  platform::ProcessSpec diff;
  diff.argv = {"diff", "-r", src.string(), keep.string()};
  EXPECT_EQ(platform::run_process(diff).exit_code, 0);
  platform::ProcessSpec st;
  st.argv = {"stat", "-c", "%Y %a", (src / "A/clip.mov").string(), (keep / "A/clip.mov").string()};
  const std::string stat_out = platform::run_process(st).out;
  const std::size_t nl = stat_out.find('\n');
  EXPECT_EQ(stat_out.substr(0, nl), stat_out.substr(nl + 1, stat_out.size() - nl - 2));
  // Again into the same folder: every file exists there, none is replaced, each is listed.
  test::write_file(keep / "B/clip.mov", "theirs");
  script_dialogs(keep.string(), "yes");
  app()._copy_selected_to_folder();
  EXPECT_TRUE(box_message(1).starts_with("Copied 0 file(s)\n\nErrors:\nA/clip.mov: ")) << box_message(1);
  EXPECT_EQ(*test::read_file(keep / "B/clip.mov"), "theirs");
  // Flat: tails from _1, names already in the destination count as taken.
  const fs::path flat = dir_.path() / "flat";
  fs::create_directories(flat);
  test::write_file(flat / "clip.mov", "already there");
  script_dialogs(flat.string(), "no");
  app()._copy_selected_to_folder();
  EXPECT_EQ(box_message(1), "Copied 5 file(s)");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(flat))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.mov", "clip_1.mov", "clip_1_1.mov", "clip_2.mov",
                                             "clip_3.mov", "noext"}));
  EXPECT_EQ(*test::read_file(flat / "clip.mov"), "already there");
  EXPECT_EQ(*test::read_file(flat / "clip_1.mov"), "data of A/clip.mov");
  EXPECT_EQ(*test::read_file(flat / "clip_1_1.mov"), "data of clip_1.mov");
  // The source's own folder as the destination, structure kept: the file itself is refused and stays.
  script_dialogs(src.string(), "yes");
  tk().call({tree(), "selection", "set", *app().files[0]->tree_iid});
  app()._copy_selected_to_folder();
  EXPECT_EQ(box_message(1),
            "Copied 0 file(s)\n\nErrors:\nA/clip.mov: the destination is the source file itself");
  EXPECT_EQ(*test::read_file(src / "A/clip.mov"), "data of A/clip.mov");
  // No leftovers of the temporaries anywhere.
  for (const fs::path& d : {keep, flat, src})
    for (const auto& e : fs::recursive_directory_iterator(d))
      EXPECT_EQ(e.path().string().find(".qorpart"), std::string::npos) << e.path();
}

// Rows whose sources are no regular file (a pipe, a folder and a link to a device under media names)
// are refused by Copy to folder, each in one line of the box, and nothing waits on the pipe; the
// regular file beside them is copied, and nothing else is left in the destination.
TEST_F(FileListTest, CopyToFolderRefusesWhatIsNoRegularFile) {
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  ASSERT_EQ(::mkfifo((src / "pipe.png").c_str(), 0600), 0);
  fs::create_directory(src / "folder.png");
  fs::create_symlink("/dev/zero", src / "zero.jpg");
  test::write_file(src / "clip.mov", "data");
  for (const char* rel : {"pipe.png", "folder.png", "zero.jpg", "clip.mov"})
    add(rel);
  app()._rebuild_tree();
  const fs::path dest = dir_.path() / "dest";
  fs::create_directories(dest);
  script_dialogs(dest.string(), "no");
  EXPECT_TRUE(qor::test::ends_without_waiting([&] { app()._copy_selected_to_folder(); }, {src / "pipe.png"}))
      << "the copy waited on the pipe";
  EXPECT_EQ(box_message(1),
            "Copied 1 file(s)\n\nErrors:\npipe.png: not a regular file\nfolder.png: not a regular file\n"
            "zero.jpg: not a regular file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"clip.mov"});
}

// The result box as it comes up: "Done" with the information icon when files were copied (some of
// them refused or not), an error titled "Copy failed" when every file was refused.
TEST_F(FileListTest, ACopyThatCopiedNothingEndsInAnErrorBox) {
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  for (const char* rel : {"a.mov", "b.mov"}) {
    test::write_file(src / rel, std::string("data of ") + rel);
    add(rel);
  }
  app()._rebuild_tree();
  const fs::path dest = dir_.path() / "dest";
  fs::create_directories(dest);
  tk().call({"proc", "tk_chooseDirectory", "args", "return " + tk::merge_list({dest.string()})});
  const auto copy = [&] {
    return test::answer_message_boxes(tk(), {"yes", "ok"}, [&] { app()._copy_selected_to_folder(); });
  };
  std::vector<test::SeenBox> seen = copy();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].title, "Done");
  EXPECT_EQ(seen[1].icon, "info");
  EXPECT_EQ(seen[1].text, "Copied 2 file(s)");
  // Both are there now and neither is replaced: nothing copied.
  seen = copy();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].title, "Copy failed");
  EXPECT_EQ(seen[1].icon, "error");
  EXPECT_TRUE(seen[1].text.starts_with("Copied 0 file(s)\n\nErrors:\na.mov: ")) << seen[1].text;
  // One copied, one refused: done, its error listed.
  fs::remove(dest / "b.mov");
  seen = copy();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].title, "Done");
  EXPECT_EQ(seen[1].icon, "info");
  EXPECT_TRUE(seen[1].text.starts_with("Copied 1 file(s)\n\nErrors:\na.mov: ")) << seen[1].text;
  EXPECT_EQ(*test::read_file(dest / "b.mov"), "data of b.mov");
}

TEST_F(FileListTest, RemoveClearExcludedAndPutBackThroughTheRecord) {
  const fs::path src = dir_.path() / "shoot";
  fs::create_directories(src / "Sub");
  for (const char* name : {"a.mov", "b.mov", "Sub/Clip.mov"})
    testing::make_clip(src / name, 4, false);
  app().source_var.set(src.string());
  app().output_var.set((dir_.path() / "out").string());
  app()._scan_files();
  ASSERT_TRUE(tk().run_until(
      [&] {
        return app().files.size() == 3 && !tk().call_list({tree(), "children", ""}).empty() &&
               tk().call_list({tree(), "children", ""}).size() == 3;
      },
      60s));
  ASSERT_TRUE(tk().run_until(
                  [&] {
                    return text_of(*app().status_label).find("Scan") == std::string::npos ||
                           text_of(*app().status_label).empty();
                  },
                  5s) ||
              true);
  FileRef clip, a;
  for (const FileRef& f : app().files) {
    if (f->rel_path == "Sub/Clip.mov") clip = f;
    if (f->rel_path == "a.mov") a = f;
  }
  ASSERT_TRUE(clip && a);
  const std::string record = (src / ".qorconvert.json").string();
  auto py = [&](const std::string& expr) {
    return test::python("import json,sys; d=json.load(open(sys.argv[1])); print(" + expr + ")", {record});
  };
  // Refused while that file converts; nothing changes.
  app().converting = true;
  clip->status = STATUS_CONVERTING;
  app()._remove_selected(std::vector<FileRef>{clip, a});
  EXPECT_EQ(text_of(*app().status_label), "Cannot remove a file that is being converted");
  EXPECT_EQ(app().files.size(), 3u);
  app()._clear_list();
  EXPECT_EQ(text_of(*app().status_label), "Cannot clear while converting");
  app().converting = false;
  clip->status = STATUS_PENDING;
  // Removed: gone from the list and the tree, marked in the record under its folded key.
  app()._remove_selected(std::vector<FileRef>{clip, clip});
  EXPECT_EQ(text_of(*app().status_label), "Removed 1 file(s)");
  EXPECT_EQ(app().files.size(), 2u);
  EXPECT_EQ(tk().call_list({tree(), "children", ""}).size(), 2u);
  EXPECT_EQ(app()._removed.at("sub/clip.mov"), "Sub/Clip.mov");
  EXPECT_EQ(
      py("d['version'], d['files']['sub/clip.mov'].get('removed'), d['files']['sub/clip.mov'].get('rel')"),
      "1 True Sub/Clip.mov\n");
  // Skipped by hand, through Delete.
  tk().call({tree(), "selection", "set", *a->tree_iid});
  app()._on_tree_delete_key();
  EXPECT_TRUE(a->_user_skipped);

  // The excluded window lists both, searches, sorts.
  app()._show_excluded();
  const std::string win = window_titled("Excluded files");
  ASSERT_TRUE(tk().window_exists(win)) << tk().call({"winfo", "children", "."});
  EXPECT_EQ(tk().call({"wm", "title", win}), "Excluded files");
  const std::string tv = win + ".wrap.tv";
  auto rows = [&] {
    std::vector<std::string> out;
    for (const std::string& r : tk().call_list({tv, "children", ""}))
      out.push_back(tk().call({tv, "set", r, "file"}));
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.mov", "Sub/Clip.mov"}));
  EXPECT_EQ(tk().call({tv, "heading", "file", "-text"}), "File \u25b2");
  tk().call({tk().call({tv, "heading", "why", "-command"})});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Sub/Clip.mov", "a.mov"}));
  EXPECT_EQ(tk().call({tv, "heading", "why", "-text"}), "Why hidden \u25b2");
  EXPECT_EQ(tk().call({tv, "heading", "file", "-text"}), "File");
  tk().call({"set", tk().call({win + ".srow.search.entry", "cget", "-textvariable"}), "REMOVED clip"});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Sub/Clip.mov"}));
  tk().call({"set", tk().call({win + ".srow.search.entry", "cget", "-textvariable"}), "zzz"});
  EXPECT_EQ(rows(), (std::vector<std::string>{"(nothing matches)"}));
  tk().call(
      {"set", tk().call({win + ".srow.search.entry", "cget", "-textvariable"}), "Search hidden files\u2026"});
  EXPECT_EQ(rows().size(), 2u);
  // Put back both: the record loses both marks, the rescan brings the removed file back.
  tk().call({tv, "selection", "set", tk().call_obj({tv, "children", ""})});
  press(win + ".bar.restore");
  EXPECT_FALSE(tk().window_exists(win));
  ASSERT_TRUE(tk().run_until(
      [&] {
        return app().files.size() == 3 && tk().call_list({tree(), "children", ""}).size() == 3;
      },
      60s));
  EXPECT_EQ(py("'removed' in d['files'].get('sub/clip.mov', {}), d['files'].get('a.mov', {}).get('skipped', "
               "False)"),
            "False False\n");
  EXPECT_TRUE(app()._removed.empty());

  // Clear, answered yes: the tree and the list are empty, the record is left as it is.
  const std::string box = test::answer_message_box(tk(), [&] { app()._clear_list(); });
  EXPECT_EQ(box, "Remove all 3 file(s) from the list?");
  EXPECT_TRUE(app().files.empty());
  EXPECT_TRUE(tk().call_list({tree(), "children", ""}).empty());
  EXPECT_EQ(text_of(*app().status_label), "List cleared");
  // Clear -> add in folder view gives fresh folder nodes.
  app().folder_view_var.set_bool(true);
  FileRef again = add("x/y.mov");
  app()._tree_add(*again);
  EXPECT_EQ(tk().call({tree(), "parent", *again->tree_iid}), app()._folder_nodes.at("x"));
}

TEST_F(FileListTest, NameConflictsWindow) {
  FileRef a = add("b/clip.mov");
  FileRef b = add("a/clip.png");
  FileRef c = add("c.mov");
  a->overrides.out_dedup = "_1";
  b->overrides.out_dedup = "_2";
  b->src_codec = "";
  app().output_var.set((dir_.path() / "out").string());
  app()._show_conflicts();
  const std::string win = window_titled("Name conflicts");
  ASSERT_TRUE(tk().window_exists(win));
  EXPECT_EQ(tk().call({"wm", "title", win}), "Name conflicts");
  const std::string tv = win + ".wrap.tv";
  auto rows = [&] {
    std::vector<std::vector<std::string>> out;
    for (const std::string& r : tk().call_list({tv, "children", ""}))
      out.push_back(tk().call_list({tv, "item", r, "-values"}));
    return out;
  };
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0][0], "a/clip.png");
  EXPECT_EQ(rows()[0][1], "png");
  EXPECT_EQ(rows()[0][2], app()._out_path_for(*b).filename().string());
  tk().call({tk().call({tv, "heading", "codec", "-command"})});
  EXPECT_EQ(tk().call({tv, "heading", "codec", "-text"}), "Codec \u25b2");
  EXPECT_EQ(rows()[0][0], "b/clip.mov");  // h264 before png
  const std::string var = tk().call({win + ".srow.search.entry", "cget", "-textvariable"});
  // Refilling the list (each keystroke of the search) makes no new commands.
  const std::size_t commands = tk().call_list({"info", "commands"}).size();
  for (const char* typed : {"c", "cl", "cli", "clip", "Search conflicts\u2026"}) {
    tk().call({"set", var, typed});
    for (int twice = 0; twice < 2; ++twice)
      tk().call({tk().call({tv, "heading", "codec", "-command"})});
  }
  EXPECT_EQ(tk().call_list({"info", "commands"}).size(), commands);
  tk().call({"set", var, "PNG  a/"});
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0][0], "a/clip.png");
  tk().call({"set", var, "nothing"});
  EXPECT_EQ(rows()[0][0], "(nothing matches)");
  tk().call({"set", var, "Search conflicts\u2026"});
  EXPECT_EQ(rows().size(), 2u);
  // Open settings: the topmost selected file only.
  tk().call({tv, "selection", "set", tk().call_obj({tv, "children", ""})});
  press(win + ".bar.open");
  ASSERT_TRUE(last(FileDialogRequest::settings));
  EXPECT_EQ(last(FileDialogRequest::settings)->second, std::vector<FileRef>{a});
  // Without conflicts: one placeholder row, in a second window of its own.
  a->overrides.out_dedup.reset();
  b->overrides.out_dedup.reset();
  app()._show_conflicts();
  const std::string second = window_titled("Name conflicts", win);
  ASSERT_FALSE(second.empty());
  const std::string tv2 = second + ".wrap.tv";
  EXPECT_EQ(tk().call_list({tv2, "item", tk().call_list({tv2, "children", ""})[0], "-values"})[0],
            "(no conflicts)");
}

// The conflict mark and colour follow the automatic tails: a file that gets one is marked at once,
// and one whose clash has gone loses both, in every caller's run.
TEST_F(FileListTest, ClashMarksFollowTheTails) {
  FileRef still = add("clip.png");
  FileRef video = add("clip.mov");
  FileRef other = add("other.mov");
  app().output_var.set((dir_.path() / "out").string());
  app().codec_var.set("hap");
  app()._rebuild_tree();
  auto marker = [&](const FileRef& f) { return values(f).back(); };
  auto conflict = [&](const FileRef& f) {
    const std::vector<std::string> t = tags(f);
    return std::find(t.begin(), t.end(), "conflict") != t.end();
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    bool video_marked;
  };
  const std::vector<Step> steps = {
      {"naming change with a still of the same name", [&] { app()._on_naming_change(); }, true},
      {"the still leaves the list",
       [&] {
         app().files.erase(app().files.begin());
         app()._on_naming_change();
       },
       false},
      {"the still comes back, full run",
       [&] {
         app().files.insert(app().files.begin(), still);
         app()._resolve_clashes(false);
       },
       true},
      {"the clash is settled by the user's own name",
       [&] {
         still->overrides.out_stem = "poster";
         app()._resolve_clashes(true);
       },
       false},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(video->overrides.out_dedup.has_value(), s.video_marked) << s.what;
    EXPECT_EQ(marker(video), s.video_marked ? "\u26a0" : "") << s.what;
    EXPECT_EQ(conflict(video), s.video_marked) << s.what;
    EXPECT_EQ(marker(other), "") << s.what;
    EXPECT_FALSE(conflict(other)) << s.what;
  }
}

// A suffix given to some files reaches their records, their marks and the status line; an empty one
// takes it away again.
TEST_F(FileListTest, SuffixIsSetAndRemoved) {
  FileRef a = add("a.mov");
  FileRef b = add("b.mov");
  FileRef c = add("c.mov");
  app().output_var.set((dir_.path() / "out").string());
  app()._rebuild_tree();
  const std::string line = *app().status_label;
  struct Case {
    std::vector<FileRef> files;
    std::string suffix;
    std::string status;
    std::vector<std::optional<std::string>> stored;  // a, b, c
  };
  const std::vector<Case> cases = {
      {{a, b}, "_v2", "Suffix \"_v2\" set on 2 file(s)", {"_v2", "_v2", std::nullopt}},
      {{c}, "  late", "Suffix \"  late\" set on 1 file(s)", {"_v2", "_v2", "  late"}},
      {{a, c}, "", "Suffix removed", {std::nullopt, "_v2", std::nullopt}},
  };
  for (const Case& k : cases) {
    app()._set_suffix(k.files, k.suffix);
    EXPECT_EQ(text_of(line), k.status);
    const std::vector<FileRef> all = {a, b, c};
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i]->overrides.out_suffix, k.stored[i]) << all[i]->rel_path << " after " << k.status;
      EXPECT_EQ(values(all[i]).back(), k.stored[i] ? "\u2699" : "") << all[i]->rel_path;
      if (k.stored[i] == "  late") continue;  // the naming rules' own business
      const std::string out = app()._out_path_for(*all[i]).filename().string();
      EXPECT_EQ(out, fs::path(all[i]->rel_path).stem().string() + k.stored[i].value_or("") + ".mov");
    }
  }
}

TEST_F(FileListTest, FileManagerCallsAreArgumentVectorsNeverAShell) {
  // Stand-ins for the desktop's tools that log their arguments, one per line, each call ended by "--".
  const fs::path bin = folders_.bin;  // at the front of PATH for the whole program
  const fs::path log = dir_.path() / "calls.log";
  for (const char* tool : {"dbus-send", "gio"}) {
    test::write_file(bin / tool, "#!/bin/sh\n{ echo " + std::string(tool) +
                                     "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" +
                                     log.string() + "'\n" +
                                     (std::string(tool) == "dbus-send" ? "exit 1\n" : "exit 0\n"));
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  const fs::path odd = dir_.path() / "src" / "a $(touch pwned), b.mov";
  fs::create_directories(odd.parent_path());
  test::write_file(odd, "x");
  app()._reveal_path(odd);
  // Until the second call has logged all of itself: its lines come one write at a time.
  ASSERT_TRUE(test::wait_until([&] {
    const auto s = test::read_file(log);
    const std::size_t at = s ? s->find("gio\n") : std::string::npos;
    return at != std::string::npos && s->find("\n--\n", at) != std::string::npos;
  }));
  const std::string want_uri =
      "file://" + (dir_.path() / "src").string() + "/a%20%24%28touch%20pwned%29%2C%20b.mov";
  EXPECT_EQ(*test::read_file(log),
            "dbus-send\n--session\n--print-reply\n--dest=org.freedesktop.FileManager1\n/org/freedesktop/"
            "FileManager1\n"
            "org.freedesktop.FileManager1.ShowItems\narray:string:" +
                want_uri +
                "\nstring:\n--\n"
                "gio\nopen\n" +
                odd.parent_path().string() + "\n--\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(odd.parent_path() / "pwned"));
  // A missing file and folder: the warning, nothing started.
  const std::string box =
      test::answer_message_box(tk(), [&] { app()._reveal_path(dir_.path() / "no" / "x.mov"); });
  EXPECT_EQ(box, "Folder does not exist:\n" + (dir_.path() / "no").string());
  const std::string box2 =
      test::answer_message_box(tk(), [&] { app()._open_path(dir_.path() / "none.mov"); });
  EXPECT_EQ(box2, "File does not exist:\n" + (dir_.path() / "none.mov").string());
  // A desktop without a folder handler: gio says why and exits 2, after the file manager's bus call
  // failed too. The last tool's own words come up in a box, for Reveal and Open alike.
  test::write_file(bin / "gio",
                   "#!/bin/sh\necho 'gio: file:///x: No application is registered as handling "
                   "this file' >&2\nexit 2\n");
  fs::permissions(bin / "gio", fs::perms::owner_all);
  for (const std::function<void()>& act :
       std::vector<std::function<void()>>{[&] { app()._reveal_path(odd); }, [&] { app()._open_path(odd); }}) {
    script_dialogs("");
    act();
    ASSERT_TRUE(tk().run_until([&] { return !boxes().empty(); }, 30s));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(tk().call({"dict", "get", boxes()[0], "-title"}), "Could Not Open");
    EXPECT_EQ(box_message(0), "gio: file:///x: No application is registered as handling this file");
  }
}

// A file replaced after the scan by one with an alpha channel and a sound track: the per-file settings
// dialog's own probe (the real dialog, with the real ffprobe) puts the marks in the file's row.
class RowFlagsTest : public test::MainWindowTest {
 protected:
  RowFlagsTest() { install_file_dialogs(app()); }
};

TEST_F(RowFlagsTest, TheDialogsProbeRepaintsAReplacedFilesRow) {
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  const fs::path clip = src / "clip.mov";
  testing::make_clip(clip, 5, false, {"-c:v", "ffv1"});
  app().source_var.set(src.string());
  app().output_var.set((dir_.path() / "out").string());
  app()._scan_files();
  ASSERT_TRUE(tk().run_until([&] { return app().files.size() == 1 && app().files[0]->tree_iid; }, 60s));
  const FileRef f = app().files[0];
  auto cells = [&] { return tk().call_list({tree(), "item", *f->tree_iid, "-values"}); };
  ASSERT_FALSE(f->has_alpha);
  ASSERT_FALSE(f->has_audio);
  EXPECT_EQ(cells()[1], "");
  EXPECT_EQ(cells()[2], "");
  // Replaced: PNG frames with an alpha channel, and a tone.
  const fs::path replacement = dir_.path() / "replacement.mov";
  testing::make_clip(replacement, 5, true, {"-c:v", "png", "-pix_fmt", "rgba"});
  EXPECT_EQ(testing::stream_info(replacement, "v").at("pix_fmt"), "rgba");
  EXPECT_FALSE(testing::stream_info(replacement, "a").empty());
  fs::rename(replacement, clip);
  app()._open_settings({f});
  ASSERT_TRUE(tk().run_until([&] { return cells()[1] == "\u2713" && cells()[2] == "\u266a"; }, 60s))
      << ::testing::PrintToString(cells());
  EXPECT_TRUE(f->has_alpha);
  EXPECT_TRUE(f->has_audio);
  EXPECT_EQ(cells()[3], RaraViduzevApp::_codec_label(*f));
  const std::vector<std::string> t = tk().call_list({tree(), "item", *f->tree_iid, "-tags"});
  if (f->status == STATUS_PENDING) EXPECT_NE(std::find(t.begin(), t.end(), "alpha"), t.end());
}

// The viewer's grid rows: a dim label in column 0, the widget (when it is one) in column 1.
TEST_F(RowFlagsTest, TheViewersGridRowPlacesALabelAndAWidget) {
  const fs::path clip = dir_.path() / "v.mov";
  testing::make_clip(clip, 5, false, {"-c:v", "ffv1"});
  auto f = std::make_shared<FileInfo>();
  f->path = clip.string();
  f->rel_path = "v.mov";
  f->status = std::string(STATUS_PENDING);
  app().files.push_back(f);
  app()._rebuild_tree();
  app()._open_preview({f});
  const std::shared_ptr<FileSettingsDialog> d = app()._preview_win.lock();
  ASSERT_TRUE(d);
  const std::string grid = d->win + ".lvgrid";
  tk().call({"ttk::frame", grid});
  tk().call({"ttk::entry", grid + ".value"});
  EXPECT_EQ(d->_lv_row(grid, "Codec", grid + ".value", 3), 4);
  EXPECT_EQ(d->_lv_row(grid, "Nothing beside", std::nullopt, 4), 5);
  EXPECT_EQ(d->_lv_row(grid, "Not a window", grid + ".none", 5), 6);
  const std::vector<std::string> slaves = tk().call_list({"grid", "slaves", grid});
  ASSERT_EQ(slaves.size(), 4u);  // three labels and the entry
  auto info = [&](const std::string& w) {
    std::map<std::string, std::string> out;
    const std::vector<std::string> words = tk().call_list({"grid", "info", w});
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
      out[words[i]] = words[i + 1];
    return out;
  };
  std::map<std::string, std::string> labels;  // text -> row
  for (const std::string& w : slaves) {
    const auto g = info(w);
    if (w == grid + ".value") {
      EXPECT_EQ(g.at("-row"), "3");
      EXPECT_EQ(g.at("-column"), "1");
      EXPECT_EQ(g.at("-sticky"), "w");
      EXPECT_EQ(g.at("-pady"), "4");
      EXPECT_EQ(g.at("-padx"), "0");
      continue;
    }
    EXPECT_EQ(tk().call({"winfo", "class", w}), "TLabel");
    EXPECT_EQ(tk().call({w, "cget", "-style"}), "CardDim.TLabel");
    EXPECT_EQ(g.at("-column"), "0");
    EXPECT_EQ(g.at("-sticky"), "w");
    EXPECT_EQ(g.at("-padx"), "0 12");
    EXPECT_EQ(g.at("-pady"), "4");
    labels[tk().call({w, "cget", "-text"})] = g.at("-row");
  }
  EXPECT_EQ(labels, (std::map<std::string, std::string>{
                        {"Codec", "3"}, {"Nothing beside", "4"}, {"Not a window", "5"}}));
}

}  // namespace
}  // namespace qorconvert
