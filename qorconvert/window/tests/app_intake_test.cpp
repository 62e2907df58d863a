// Quick-convert intake in the window: drops, the folder choice, the scan started from the window, the
// switch between the two lists and the output record written by the application, on a real Tk root.
#include "qorconvert/media/intake.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_system.h"
#include "text/json.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the application on a real root ----------------------------------------------------------------

class IntakeApp : public ::testing::Test {
 protected:
  IntakeApp() : folders_(test::fresh_process_folders()) {
    fs::create_directories(dir_.path() / "appdata");
    create_config_dir();
    // As the program's entry does: the drop extension is loaded before the application is built.
    if (DND_AVAILABLE()) interp_.call({"package", "require", "tkdnd"});
    app_ = std::make_unique<RaraViduzevApp>(interp_);
  }
  std::string status_text() { return interp_.call({*app_->status_label, "cget", "-text"}); }
  // Answers the next message box with its OK button and keeps its title and text.
  void answer_boxes() {
    interp_.after(10, [this] {
      if (interp_.call({"winfo", "exists", ".__tk__messagebox"}) == "1") {
        boxes_.emplace_back(interp_.call({"wm", "title", ".__tk__messagebox"}),
                            interp_.call({".__tk__messagebox.msg", "cget", "-text"}));
        interp_.call({".__tk__messagebox.ok", "invoke"});
        return;
      }
      answer_boxes();
    });
  }
  // The folder Tk's own dialog `w` shows now; empty before it has one.
  std::string dialog_path(const std::string& w) {
    const std::string at = "::tk::dialog::file::" + w.substr(1) + "(selectPath)";
    return interp_.call({"info", "exists", at}) == "1" ? interp_.call({"set", at}) : "";
  }
  // Answers Tk's own file or folder dialog `w` once it is up: types `text` into its name field and
  // presses OK, or cancels when there is none; keeps the dialog's title in boxes_. The folder dialog
  // first goes into a folder that is typed, and ends when it is confirmed there.
  void answer_dialog(const std::string& w, std::optional<std::string> text, bool shown = false) {
    interp_.after(10, [this, w, text, shown] {
      if (interp_.call({"winfo", "exists", w}) != "1" || interp_.call({"winfo", "ismapped", w}) != "1") {
        answer_dialog(w, text, shown);
        return;
      }
      if (!shown) boxes_.emplace_back(interp_.call({"wm", "title", w}), "");
      if (!text) {
        interp_.call({w + ".contents.f2.cancel", "invoke"});
        return;
      }
      interp_.call({w + ".contents.f2.ent", "delete", 0, "end"});
      interp_.call({w + ".contents.f2.ent", "insert", 0, *text});
      interp_.call({w + ".contents.f2.ok", "invoke"});
      if (w == ".__tk_choosedir" && !shown) confirm_folder(w, *text);
    });
  }
  void confirm_folder(const std::string& w, const std::string& folder) {
    interp_.after(10, [this, w, folder] {
      if (interp_.call({"winfo", "exists", w}) != "1" || interp_.call({"winfo", "ismapped", w}) != "1")
        return;
      if (dialog_path(w) != folder) {
        confirm_folder(w, folder);
        return;
      }
      answer_dialog(w, folder, true);
    });
  }
  std::set<std::string> listed_paths() {
    std::set<std::string> out;
    for (const FileRef& f : app_->files)
      out.insert(f->path);
    return out;
  }
  // A fake ffprobe that logs each file it is given and answers with a small video stream.
  void fake_ffprobe() {
    const fs::path script = dir_.path() / "ffprobe";
    test::write_file(script, "#!/bin/sh\nfor a; do last=\"$a\"; done\necho \"$last\" >> '" +
                                 probe_log().string() +
                                 "'\necho '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\","
                                 "\"width\":64,\"height\":64}]}'\n");
    fs::permissions(script, fs::perms::owner_all);
    app_->ffprobe_path = script.string();
  }
  fs::path probe_log() const { return dir_.path() / "probe.log"; }
  std::size_t probes_run() const {
    std::ifstream in(probe_log());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  }

  qor::test::TempDir dir_;
  const test::ProcessFolders& folders_;  // the settings folder and stand-in programs, emptied
  tk::Interp interp_;
  std::unique_ptr<RaraViduzevApp> app_;
  std::vector<std::pair<std::string, std::string>> boxes_;
};

TEST_F(IntakeApp, NothingToAddBoxes) {
  test::write_file(dir_.path() / "notes.txt", "x");
  fs::create_directories(dir_.path() / "empty");
  answer_boxes();
  app_->add_files({(dir_.path() / "notes.txt").string(), "/no/such/file.mov"});
  answer_boxes();
  app_->add_files({(dir_.path() / "empty").string()});
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].first, "Nothing to Add");
  EXPECT_EQ(boxes_[0].second,
            "No supported video or image files were found.\n\nSupported: " + supported_list());
  EXPECT_EQ(
      boxes_[1].second,
      "No supported video or image files were found in what you dropped.\n\nSupported: " + supported_list());
  EXPECT_FALSE(app_->quick_mode);
  EXPECT_TRUE(app_->files.empty());
  EXPECT_FALSE(app_->_folder_state);
}

TEST_F(IntakeApp, DropsAreSplitAsTclListsAndNeverRun) {
  fake_ffprobe();
  const fs::path spaced = dir_.path() / "My Clips";
  fs::create_directories(spaced);
  test::write_file(spaced / "a b.mov", "x");
  // Were the name run as a script, it would make this file in the working folder.
  const fs::path marker = fs::current_path() / "intake-drop-ran";
  fs::remove(marker);
  const fs::path odd = dir_.path() / "[exec touch intake-drop-ran] $x {b}.mov";
  test::write_file(odd, "x");
  app_->source_var.set("/folder/src");
  app_->output_var.set("/folder/out");
  app_->_on_drop(tk::merge_list({(spaced / "a b.mov").string(), odd.string()}));
  EXPECT_TRUE(app_->quick_mode);
  EXPECT_EQ(app_->source_var.get(), "");
  EXPECT_EQ(app_->output_var.get(), (dir_.path() / "Converted").string());
  ASSERT_TRUE(app_->_folder_state);
  EXPECT_EQ(app_->_folder_state->source, "/folder/src");
  EXPECT_EQ(status_text(), "Reading 2 file(s)\u2026");
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 2; }, 20s));
  EXPECT_EQ(listed_paths(), (std::set<std::string>{(spaced / "a b.mov").string(), odd.string()}));
  EXPECT_FALSE(fs::exists(marker));
  // Adding a listed file again starts nothing; the list's OUTPUT stays.
  app_->output_var.set("/elsewhere");
  app_->_on_drop("{" + (spaced / "a b.mov").string() + "}");
  EXPECT_EQ(status_text(), "Those files are already in the list");
  EXPECT_EQ(app_->output_var.get(), "/elsewhere");
  // Data that is not a list is taken whole.
  answer_boxes();
  app_->_on_drop("{unclosed " + spaced.string());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, "Nothing to Add");
  if (!DND_AVAILABLE()) return;
  // The window's binding run the way tkdnd runs it on a drop: %D replaced by the data as one list
  // element, then the script evaluated at the global level.
  const fs::path third = dir_.path() / "c [d] {e}.mov";
  test::write_file(third, "x");
  const std::string script = interp_.call({"bind", ".", "<<Drop:DND_Files>>"});
  ASSERT_NE(script, "");
  const std::string data = tk::merge_list({third.string()});
  const std::string cmd =
      interp_.call({"string", "map", tk::Obj::list({"%D", tk::merge_list({data})}), script});
  EXPECT_EQ(interp_.call({"uplevel", "#0", cmd}), "copy");
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 3; }, 20s));
  EXPECT_TRUE(listed_paths().count(third.string()));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(IntakeApp, ScanChecksTheSourceAndProposesTheOutput) {
  answer_boxes();
  app_->source_var.set("   ");
  app_->_scan_files();
  answer_boxes();
  app_->source_var.set((dir_.path() / "missing").string());
  app_->_scan_files();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0],
            std::make_pair(std::string("No Source"), std::string("Select a source folder first.")));
  EXPECT_EQ(boxes_[1], std::make_pair(std::string("Not Found"),
                                      "Folder does not exist:\n" + (dir_.path() / "missing").string()));
  EXPECT_EQ(app_->output_var.get(), "");

  fake_ffprobe();
  const fs::path clips = dir_.path() / "Shows" / "Clips";
  fs::create_directories(clips / "sub");
  test::write_file(clips / "a.mov", "x");
  test::write_file(clips / "sub" / "b.wav", "x");
  app_->source_var.set(clips.string());
  app_->_scan_files();
  EXPECT_EQ(app_->output_var.get(), (dir_.path() / "Shows" / "Clips_Convert").string());
  EXPECT_EQ(status_text(), "Scanning Clips \u2026");
  EXPECT_EQ(app_->source_root, clips.string());
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 2; }, 20s));
  EXPECT_EQ(listed_paths(),
            (std::set<std::string>{(clips / "a.mov").string(), (clips / "sub" / "b.wav").string()}));
  for (const FileRef& f : app_->files)
    EXPECT_EQ(f->src_codec, "h264");

  // The record is written beside the media, and never in quick mode.
  app_->_manifest_save();
  EXPECT_EQ(test::read_file(manifest_path(clips)), "{\n  \"version\": 1,\n  \"files\": {}\n}");
}

TEST_F(IntakeApp, TheRecordCarriesSkipsAndRemovalsToTheNextScan) {
  fake_ffprobe();
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src / "Sub");
  for (const char* name : {"a.mov", "Sub/B.mov", "c.mov"})
    test::write_file(src / name, "x");
  app_->source_var.set(src.string());
  app_->output_var.set((dir_.path() / "out").string());
  const auto scan = [&](std::size_t n) {
    app_->_scan_files();
    return interp_.run_until([&] { return app_->files.size() == n; }, 20s);
  };
  ASSERT_TRUE(scan(3));
  std::map<std::string, FileRef> by_rel;
  for (const FileRef& f : app_->files)
    by_rel[f->rel_path] = f;
  by_rel["a.mov"]->_user_skipped = true;
  by_rel["a.mov"]->overrides.speed = 2.0;
  by_rel["a.mov"]->overrides._fps_hint = 25.0;
  // Taken off the list, as list removal does it.
  app_->_removed[_manifest_key("Sub/B.mov")] = "Sub/B.mov";
  app_->files.erase(std::find(app_->files.begin(), app_->files.end(), by_rel["Sub/B.mov"]));
  app_->_manifest_save();

  ASSERT_TRUE(scan(2));
  // The status pump has handled the whole scan once the list holds its files and "scan_removed" came.
  ASSERT_TRUE(interp_.run_until([&] { return !app_->_removed.empty(); }, 20s));
  by_rel.clear();
  for (const FileRef& f : app_->files)
    by_rel[f->rel_path] = f;
  EXPECT_FALSE(by_rel.count("Sub/B.mov"));
  EXPECT_EQ(app_->_removed, (std::map<std::string, std::string>{{"sub/b.mov", "Sub/B.mov"}}));
  EXPECT_TRUE(by_rel.at("a.mov")->_user_skipped);
  EXPECT_EQ(by_rel.at("a.mov")->status, STATUS_SKIPPED);
  EXPECT_EQ(by_rel.at("a.mov")->overrides.speed, 2.0);
  // The rate beside a trim comes back with it: the frames of a trim count at the rate they were set at.
  EXPECT_EQ(by_rel.at("a.mov")->overrides._fps_hint, 25.0);
  EXPECT_EQ(by_rel.at("c.mov")->status, STATUS_PENDING);

  // Restored: the mark is lifted on disk, so the next scan lists the file again.
  app_->_removed.erase("sub/b.mov");
  EXPECT_TRUE(app_->_manifest_clear_removed("sub/b.mov"));
  ASSERT_TRUE(scan(3));
}

TEST_F(IntakeApp, ProposedOutputNeverReplacesAChoice) {
  const fs::path reel = dir_.path() / "Reel";
  fs::create_directories(reel);
  test::write_file(dir_.path() / "file.mov", "x");
  struct Case {
    std::string source, output, expect;
  };
  const Case cases[] = {
      {reel.string(), "", (dir_.path() / "Reel_Convert").string()},
      {"  " + reel.string() + " ", "   ", (dir_.path() / "Reel_Convert").string()},
      {reel.string(), "/mine", "/mine"},
      {(dir_.path() / "file.mov").string(), "", ""},
      {(dir_.path() / "nothing").string(), "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    app_->source_var.set(c.source);
    app_->output_var.set(c.output);
    app_->_propose_output();
    EXPECT_EQ(app_->output_var.get(), c.expect) << c.source;
  }
}

TEST_F(IntakeApp, AReplacedListGetsNothingFromItsWorkers) {
  fake_ffprobe();
  const fs::path drop = dir_.path() / "drop";
  fs::create_directories(drop);
  for (int i = 0; i < 6; ++i)
    test::write_file(drop / ("q" + std::to_string(i) + ".mov"), "x");
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  test::write_file(src / "s.mov", "x");
  app_->add_files({drop.string()});
  EXPECT_TRUE(app_->quick_mode);
  // A scan replaces the quick list before any of its probes came back.
  app_->source_var.set(src.string());
  app_->_scan_files();
  EXPECT_FALSE(app_->quick_mode);
  ASSERT_TRUE(app_->_quick_state);
  EXPECT_EQ(app_->_quick_state->source, src.string());
  EXPECT_EQ(app_->_quick_state->output, (dir_.path() / "Converted").string());
  ASSERT_TRUE(interp_.run_until([&] { return probes_run() == 7 && app_->files.size() == 1; }, 20s));
  interp_.update();
  EXPECT_EQ(listed_paths(), (std::set<std::string>{(src / "s.mov").string()}));
  EXPECT_TRUE(app_->_quick_state->files.empty());
}

TEST_F(IntakeApp, SwitchingBetweenTheLists) {
  fake_ffprobe();
  test::write_file(dir_.path() / "a.mov", "x");
  app_->add_files({(dir_.path() / "a.mov").string()});
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 1; }, 20s));
  const FileRef record = app_->files[0];
  record->overrides.out_suffix = "_v2";
  app_->_sort_col = "file";
  app_->_toggle_mode();
  EXPECT_FALSE(app_->quick_mode);
  EXPECT_TRUE(app_->files.empty());
  EXPECT_EQ(app_->source_var.get(), "");
  EXPECT_EQ(app_->output_var.get(), "");
  EXPECT_EQ(status_text(), "Back to folder mode");
  ASSERT_TRUE(app_->_quick_state);
  EXPECT_EQ(app_->_quick_state->files.size(), 1u);
  EXPECT_EQ(app_->_quick_state->sort_col, "file");
  app_->_toggle_mode();
  EXPECT_TRUE(app_->quick_mode);
  ASSERT_EQ(app_->files.size(), 1u);
  EXPECT_EQ(app_->files[0], record);  // the record itself, with its settings
  EXPECT_EQ(app_->output_var.get(), (dir_.path() / "Converted").string());
  EXPECT_EQ(status_text(), "Quick convert list");
  app_->converting = true;
  app_->_toggle_mode();
  EXPECT_TRUE(app_->quick_mode);
  EXPECT_EQ(status_text(), "Quick convert list");
  // Quick mode keeps no record.
  app_->converting = false;
  app_->_manifest_save();
  EXPECT_FALSE(fs::exists(manifest_path(dir_.path())));
  EXPECT_TRUE(app_->_manifest_clear_removed("a.mov"));
}

TEST_F(IntakeApp, TheAddFilesDialog) {
  fake_ffprobe();
  test::write_file(dir_.path() / "CLIP.MOV", "x");
  const auto answer = [this](std::optional<std::string> text) { answer_dialog(".__tk_filedialog", text); };
  // First into the folder, to see what the first filter lists there (its patterns tell letter case
  // apart, so upper-case names need patterns of their own), then cancel.
  test::write_file(dir_.path() / "notes.txt", "x");
  std::vector<std::string> listed;
  std::function<void()> look = [&] {
    interp_.after(10, [&] {
      const std::string icons = ".__tk_filedialog.contents.icons";
      // In the folder, with no listing of it still to come.
      const bool there =
          interp_.call({"winfo", "exists", icons}) == "1" &&
          dialog_path(".__tk_filedialog") == dir_.path().string() &&
          interp_.call({"info", "exists", "::tk::dialog::file::__tk_filedialog(updateId)"}) == "0";
      const long long n = there ? std::stoll(interp_.call({icons, "index", "end"})) : 0;
      if (n < 2) {  // the folder and the clip at least
        look();
        return;
      }
      for (long long i = 0; i < n; ++i)
        listed.push_back(interp_.call({icons, "get", i}));
      interp_.call({".__tk_filedialog.contents.f2.cancel", "invoke"});
    });
  };
  interp_.after(10, [&] {
    answer(dir_.path().string());
    look();
  });
  app_->_browse_add_files();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "CLIP.MOV"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "notes.txt"), listed.end());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, "Select files to convert");
  EXPECT_FALSE(app_->quick_mode);
  EXPECT_EQ(app_->output_var.get(), "");

  answer(tk::merge_list({(dir_.path() / "CLIP.MOV").string()}));
  app_->_browse_add_files();
  EXPECT_TRUE(app_->quick_mode);
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 1; }, 20s));
  EXPECT_EQ(app_->files[0]->path, (dir_.path() / "CLIP.MOV").string());
}

TEST_F(IntakeApp, TheFolderDialogs) {
  const fs::path reel = dir_.path() / "Reel";
  fs::create_directories(reel);
  fs::create_directories(dir_.path() / "Reel_Convert");
  const std::string w = ".__tk_choosedir";
  answer_dialog(w, std::nullopt);
  app_->_browse_source();
  EXPECT_EQ(app_->source_var.get(), "");
  // An output folder chosen as the source is taken back to its source, and the output proposed.
  answer_dialog(w, (dir_.path() / "Reel_Convert").string());
  app_->_browse_source();
  EXPECT_EQ(app_->source_var.get(), reel.string());
  EXPECT_EQ(app_->output_var.get(), (dir_.path() / "Reel_Convert").string());
  answer_dialog(w, std::nullopt);
  app_->_browse_output();
  EXPECT_EQ(app_->output_var.get(), (dir_.path() / "Reel_Convert").string());
  answer_dialog(w, dir_.path().string());
  app_->_browse_output();
  EXPECT_EQ(app_->output_var.get(), dir_.path().string());
  ASSERT_EQ(boxes_.size(), 4u);
  EXPECT_EQ(boxes_[0].first, "Select Source Folder");
  EXPECT_EQ(boxes_[3].first, "Select Output Folder");
}

TEST_F(IntakeApp, TheModeButtonAndTheDropHintFollowTheMode) {
  interp_.call({"frame", ".hdr"});
  interp_.call({"pack", ".hdr"});
  interp_.call({"label", ".hdr.drop", "-text", "Tip"});
  app_->mode_btn = std::make_shared<RoundButton>(interp_, ".hdr.mode");
  app_->drop_lbl = ".hdr.drop";
  const auto packed = [&](const std::string& w) { return interp_.call({"winfo", "manager", w}) == "pack"; };
  app_->_update_mode_ui();
  EXPECT_FALSE(packed(".hdr.mode"));
  EXPECT_TRUE(packed(".hdr.drop"));
  EXPECT_EQ(interp_.call({"pack", "info", ".hdr.drop"}).find("-padx {16 12}") != std::string::npos,
            px(16) == 16 && px(12) == 12);

  fake_ffprobe();
  test::write_file(dir_.path() / "a.mov", "x");
  app_->source_var.set("/shows/Reel");
  app_->add_files({(dir_.path() / "a.mov").string()});
  app_->_update_mode_ui();
  EXPECT_EQ(app_->mode_btn->text(), "\u21a9  Back to Reel");
  EXPECT_TRUE(packed(".hdr.mode"));
  EXPECT_NE(interp_.call({"pack", "info", ".hdr.mode"}).find("-padx {10 0}"), std::string::npos);
  EXPECT_FALSE(packed(".hdr.drop"));
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 1; }, 20s));
  app_->_toggle_mode();
  app_->_update_mode_ui();
  EXPECT_EQ(app_->mode_btn->text(), "\u26a1  Quick list (1)");
  EXPECT_TRUE(packed(".hdr.drop"));
}

TEST_F(IntakeApp, QuickNamesAndStatusesFollowTheOutputField) {
  fake_ffprobe();
  fs::create_directories(dir_.path() / "one");
  fs::create_directories(dir_.path() / "two");
  test::write_file(dir_.path() / "one" / "clip.mov", "x");
  test::write_file(dir_.path() / "two" / "clip.mov", "x");
  app_->add_files({(dir_.path() / "one" / "clip.mov").string()});
  app_->add_files({(dir_.path() / "two" / "clip.mov").string()});
  ASSERT_TRUE(interp_.run_until([&] { return app_->files.size() == 2; }, 20s));
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  test::write_file(out / "clip_2.mov", "made");
  // The OUTPUT field's watcher settles the names and statuses.
  app_->output_var.set(out.string());
  std::map<std::string, FileRef> by_folder;
  for (const FileRef& f : app_->files)
    by_folder[fs::path(f->path).parent_path().filename().string()] = f;
  EXPECT_EQ(*by_folder["one"]->quick_rel, "clip.mov");
  EXPECT_EQ(*by_folder["two"]->quick_rel, "clip_2.mov");
  EXPECT_EQ(by_folder["one"]->status, STATUS_PENDING);
  EXPECT_EQ(by_folder["two"]->status, STATUS_SKIPPED);
  EXPECT_EQ(app_->_out_path_for(*by_folder["two"]), out / "clip_2.mov");
  // Cleared again, each output lies beside its own drop and nothing exists there.
  app_->output_var.set("");
  EXPECT_EQ(*by_folder["two"]->quick_rel, "clip.mov");
  EXPECT_EQ(by_folder["two"]->status, STATUS_PENDING);
  // Not while a batch runs.
  app_->converting = true;
  app_->output_var.set(out.string());
  EXPECT_EQ(*by_folder["two"]->quick_rel, "clip.mov");
}

// WebM files carry their alpha as a tag that ffprobe's pixel format does not show: the dropped VP8
// and VP9 files with alpha get the alpha mark in their row, the one without gets none.
TEST_F(IntakeApp, AlphaWebmFilesShowTheAlphaMark) {
  ASSERT_TRUE(interp_.run_until([&] { return app_->tools_checked(); }, 60s));
  app_->ffprobe_path = "ffprobe";
  struct Clip {
    std::string name, encoder, pix_fmt, codec, mark;
  };
  const Clip clips[] = {{"alpha8.webm", "libvpx", "yuva420p", "vp8", "\u2713"},
                        {"alpha9.webm", "libvpx-vp9", "yuva420p", "vp9", "\u2713"},
                        {"opaque9.webm", "libvpx-vp9", "yuv420p", "vp9", ""}};
  std::vector<std::string> dropped;
  for (const Clip& c : clips) {
    const fs::path p = dir_.path() / c.name;
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=50:d=0.2,format=rgba,colorchannelmixer=aa=0.4",
                     "-c:v", c.encoder, "-pix_fmt", c.pix_fmt, "-auto-alt-ref", "0", p.string()});
    // ffprobe's own pixel format tells nothing of the alpha.
    EXPECT_EQ(testing::stream_info(p, "v").at("pix_fmt"), "yuv420p") << c.name;
    dropped.push_back(p.string());
  }
  app_->_on_drop(tk::merge_list(dropped));
  ASSERT_TRUE(interp_.run_until(
      [&] {
        return app_->files.size() == 3 && std::all_of(app_->files.begin(), app_->files.end(),
                                                      [](const FileRef& f) { return f->tree_iid; });
      },
      20s));
  for (const Clip& c : clips) {
    const auto f = std::find_if(app_->files.begin(), app_->files.end(),
                                [&](const FileRef& r) { return fs::path(r->path).filename() == c.name; });
    ASSERT_NE(f, app_->files.end()) << c.name;
    const std::vector<std::string> cells =
        interp_.call_list({*app_->tree, "item", *(*f)->tree_iid, "-values"});
    ASSERT_GE(cells.size(), 4u);
    EXPECT_EQ(cells[1], c.mark) << c.name;
    EXPECT_EQ(cells[3], c.codec) << c.name;
  }
}

// A file handed over at start, while the tool check is still under way, with a copy of ffprobe in the
// settings folder that never answers: the check ends that copy and takes the one on PATH, and the
// file is probed with the checked one, so its row shows the clip's own codec and its audio (the
// copy would have held the probe until its time-out and left the row without either).
TEST(IntakeStart, AFileGivenBeforeTheToolCheckEndsIsProbedWithTheCheckedFfprobe) {
  using namespace std::chrono_literals;
  test::fresh_process_folders();
  ASSERT_TRUE(create_config_dir());
  const fs::path hanging = CONFIG_DIR() / "ffprobe";
  test::write_file(hanging, "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(hanging, fs::perms::owner_all);
  qor::test::TempDir dir;
  const fs::path clip =
      testing::make_clip(dir.path() / "clip.mp4", 5, true, {"-c:v", "libx264", "-c:a", "aac"});
  tk::Interp interp;
  if (DND_AVAILABLE()) interp.call({"package", "require", "tkdnd"});
  auto app = std::make_unique<RaraViduzevApp>(interp);
  // What start-up holds at first: the copy, not yet checked.
  EXPECT_EQ(app->ffprobe_path, hanging.string());
  EXPECT_FALSE(app->tools_checked());
  app->add_files({clip.string()});
  ASSERT_TRUE(interp.run_until([&] { return !app->files.empty() && app->files[0]->tree_iid; }, 120s));
  const FileRef f = app->files[0];
  EXPECT_EQ(f->src_codec, "h264");
  EXPECT_TRUE(f->has_audio);
  EXPECT_FALSE(f->has_alpha);
  const std::vector<std::string> cells = interp.call_list({*app->tree, "item", *f->tree_iid, "-values"});
  ASSERT_GE(cells.size(), 4u);
  EXPECT_EQ(cells[2], "\u266a");
  EXPECT_EQ(cells[3], "h264");
  // The codec as ffprobe itself reads the file.
  EXPECT_EQ(testing::stream_info(clip, "v").at("codec_name"), cells[3]);
  ASSERT_TRUE(interp.run_until([&] { return app->tools_checked(); }, 60s));
  EXPECT_NE(app->ffprobe_path, hanging.string());
  app.reset();
  fs::remove(hanging);
}

}  // namespace
}  // namespace qorconvert
