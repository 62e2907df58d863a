// The converter's companion-tools launcher, the settings export and import and the Media Encoder
// settings window, driven in the real application object on a display of the test's own. The file
// dialogs are stood in for by Tcl procedures of the same name; the message boxes are answered by
// their buttons. Settings texts are checked against Python's json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/core/settings_file.h"
#include "qorconvert/tests/message_boxes.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/tools_launcher.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/window_entry.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorsync/window/sync_app.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

std::string sys_python(const std::string& script, const std::vector<std::string>& args = {}) {
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", script};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(60);
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return r.out;
}

class ToolsSettingsTest : public ::testing::Test {
 protected:
  ToolsSettingsTest()
      : appdata_("APPDATA", dir_.path().string()),
        xdg_("XDG_CONFIG_HOME", (dir_.path() / "xdg").string()),
        home_("HOME", (dir_.path() / "home").string()) {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "xdg");
    fs::create_directories(CONFIG_FILE().parent_path());
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    // The start-up look-up of the tools reports on the UI thread once the window is drawn, and would
    // replace the encoder a case sets (on a busy machine, at a case's own update).
    EXPECT_TRUE(interp_->run_until([&] { return app_->tools_checked(); }, std::chrono::seconds(60)));
  }
  ~ToolsSettingsTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  fs::path dir(const std::string& rel) { return dir_.path() / rel; }

  // The file dialogs give `path` (empty: cancelled).
  void dialogs_return(const std::string& path) {
    for (const char* d : {"tk_getSaveFile", "tk_getOpenFile"})
      tk().call({"proc", d, "args", tk::Obj::list({"return", path})});
  }

  // Runs `open` and answers every message box it shows with the given buttons, in turn; each box
  // as "title|text".
  std::vector<std::string> answering(const std::vector<std::string>& answers,
                                     const std::function<void()>& open) {
    std::vector<std::string> seen;
    for (const test::SeenBox& b : test::answer_message_boxes(tk(), answers, open))
      seen.push_back(b.title + "|" + b.text);
    return seen;
  }

  // Toplevel children of "." whose title starts with `title`.
  std::vector<std::string> toplevels(const std::string& title) {
    std::vector<std::string> out;
    for (const std::string& w : tk().call_list({"winfo", "children", "."}))
      if (tk().call({"winfo", "toplevel", w}) == w && tk().call({"wm", "title", w}).starts_with(title))
        out.push_back(w);
    return out;
  }

  std::string config_text() { return test::read_file(CONFIG_FILE()).value_or("<none>"); }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_, xdg_, home_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

// ---- Settings export and import ------------------------------------------------------------------

TEST_F(ToolsSettingsTest, ExportCopiesTheSavedSettingsByteForByte) {
  app().ame_watch_in_var.set("/m/in \u00e9");
  const fs::path dest = dir("out/settings.json");
  fs::create_directories(dest.parent_path());
  dialogs_return(dest.string());
  const auto seen = answering({"ok"}, [&] { app()._export_settings(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Settings exported|All settings were saved to:\n" + dest.string());
  EXPECT_EQ(*test::read_file(dest), config_text());
  EXPECT_NE(config_text().find("\\u00e9"), std::string::npos);

  // Cancelled: nothing written, yet the settings were saved first.
  fs::remove(CONFIG_FILE());
  dialogs_return("");
  EXPECT_TRUE(answering({}, [&] { app()._export_settings(); }).empty());
  EXPECT_TRUE(fs::exists(CONFIG_FILE()));

  // Onto the settings file itself: refused, the file as it was.
  const std::string before = config_text();
  dialogs_return(CONFIG_FILE().string());
  const auto refused = answering({"ok"}, [&] { app()._export_settings(); });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("Export failed|")) << refused[0];
  EXPECT_EQ(config_text(), before);
}

// The generator opened from the converter finds its state file damaged and cannot set it aside (every
// name of its copies taken): it leaves the file as it is, and the converter's settings export picked
// onto that file is refused in one line and leaves it byte for byte, as cmp sees it.
TEST_F(ToolsSettingsTest, ExportNeverWritesOverACompanionsStartFileLeftAsItWas) {
  const fs::path state = qorgenerator::STATE_FILE();
  fs::create_directories(state.parent_path());
  test::write_file(state, "{\"ltc\": {");
  test::write_file(dir("original"), "{\"ltc\": {");
  for (int n = 0; n <= 999; ++n)
    test::write_file(state.string() + ".bad" + (n ? "." + std::to_string(n) : ""), "");
  answering({"ok", "ok"}, [&] { app()._open_generator(); });
  ASSERT_TRUE(app()._generator_win);
  dialogs_return(state.string());
  EXPECT_EQ(answering({"ok"}, [&] { app()._export_settings(); }),
            std::vector<std::string>{"Export failed|qorgenerator_state.json could not be saved (it is a file the "
                                     "program could not use as it started, and no copy of it can be kept: every "
                                     "name up to '" + state.string() + ".bad.999' is taken)"});
  EXPECT_EQ(platform::run_process({{"cmp", state.string(), dir("original").string()}}).exit_code, 0);
  // Once a name is free, the generator's own save as it closes keeps the file there first.
  fs::remove(state.string() + ".bad.500");
  app()._close_tools();
  tk().call({"update"});
  EXPECT_EQ(platform::run_process({{"cmp", state.string() + ".bad.500", dir("original").string()}}).exit_code, 0);
}

// Under "All files" the export's and the import's dialogs list every file of a folder, names without
// a dot too: each filter's patterns go through Tcl's glob as Tk's file dialog puts them.
TEST_F(ToolsSettingsTest, AllFilesInTheSettingsDialogsListsNamesWithoutADot) {
  const fs::path folder = dir("picks");
  fs::create_directories(folder);
  for (const char* n : {"README", "notes.txt", "old-settings.json"})
    test::write_file(folder / n, "{}");
  tk().call({"set", "::qor_asked", ""});
  for (const char* d : {"tk_getSaveFile", "tk_getOpenFile"})
    tk().call({"proc", d, "args", "lappend ::qor_asked $args; return {}"});
  tk().call({"proc", "qor_listed", tk::Obj::list({"dir", "patterns"}),
             "lsort [glob -nocomplain -tails -types f -directory $dir -- {*}$patterns]"});
  EXPECT_TRUE(answering({}, [&] { app()._export_settings(); }).empty());
  EXPECT_TRUE(answering({}, [&] { app()._import_settings(); }).empty());
  const std::vector<std::string> asked = tk().call_list({"set", "::qor_asked"});
  ASSERT_EQ(asked.size(), 2u);
  for (const std::string& args : asked) {
    SCOPED_TRACE(args);
    std::vector<std::string> shown;
    for (const std::string& type : tk().call_list({"dict", "get", args, "-filetypes"}))
      shown.push_back(tk().call({"lindex", type, 0}) + ": " +
                      tk().call({"qor_listed", folder.string(), tk().call({"lindex", type, 1})}));
    EXPECT_EQ(shown, (std::vector<std::string>{"QOR Convert settings: old-settings.json",
                                               "All files: README notes.txt old-settings.json"}));
  }
}

TEST_F(ToolsSettingsTest, ImportRefusesWhatIsNoSettingsFile) {
  app()._save_config();
  const std::string before = config_text();
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;  // the end of the box's text; empty: any reader's message
  };
  const std::vector<Case> cases = {
      {"list", "[]", "Not a QOR Convert settings file."},
      {"number", "1", "Not a QOR Convert settings file."},
      {"text", "\"x\"", "Not a QOR Convert settings file."},
      {"bom", "\xEF\xBB\xBF{}", ""},
      {"not utf8", "{\"source\": \"\xFF\"}", ""},
      {"not json", "{", ""},
      {"nan", "{\"ame_timeout\": NaN}", "It holds settings QOR Convert cannot use."},
      {"bad kind", "{\"codec\": 5}", "It holds settings QOR Convert cannot use."},
      {"home as a watch folder", "{\"ame_watch_in\": \"" + dir("home").string() + "\"}",
       "is a protected folder."},
      {"root as a target's watch folder",
       "{\"ame_custom\": [{\"id\": \"00000001\", \"name\": \"x\", \"in\": \"/\"}]}",
       "is a protected folder."},
      {"relative watch folder", "{\"ame_dxv_in\": \"in\"}", ""},
  };
  for (const Case& c : cases) {
    const fs::path f = dir(std::string(c.name) + ".json");
    test::write_file(f, c.bytes);
    dialogs_return(f.string());
    const auto seen = answering({"ok"}, [&] { app()._import_settings(); });
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_TRUE(seen[0].starts_with("Import failed|Could not read that settings file:\n"))
        << c.name << seen[0];
    if (!c.why.empty()) EXPECT_TRUE(seen[0].ends_with(c.why)) << c.name << ": " << seen[0];
    EXPECT_EQ(config_text(), before) << c.name;
  }
  // A 10 MB object is refused as too large, before it is read.
  std::string big = "{\"codec\": \"" + std::string(10 << 20, 'a') + "\"}";
  test::write_file(dir("big.json"), big);
  dialogs_return(dir("big.json").string());
  EXPECT_EQ(answering({"ok"}, [&] { app()._import_settings(); }).size(), 1u);
  EXPECT_EQ(config_text(), before);
  // What the dialog can pick besides files is refused at once: a pipe no one writes to, an endless
  // device, a folder, a sparse file over the limit.
  ASSERT_EQ(::mkfifo(dir("pipe.json").c_str(), 0600), 0);
  fs::create_directory(dir("folder.json"));
  test::write_file(dir("sparse.json"), "{");
  fs::resize_file(dir("sparse.json"), (std::uintmax_t{8} << 20) + 1);
  const std::pair<fs::path, std::string> specials[] = {
      {dir("pipe.json"), "it is a pipe, not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      {dir("folder.json"), "it is a folder, not a regular file"},
      {dir("sparse.json"), "it is larger than 8 MB"},
  };
  for (const auto& [path, why] : specials) {
    dialogs_return(path.string());
    const auto seen = answering({"ok"}, [&] { app()._import_settings(); });
    ASSERT_EQ(seen.size(), 1u) << path;
    EXPECT_EQ(seen[0], "Import failed|Could not read that settings file:\ncannot read '" + path.string() +
                           "': " + why);
    EXPECT_EQ(config_text(), before) << path;
  }
}

TEST_F(ToolsSettingsTest, ImportAsksThenWritesInTheImportedOrder) {
  app()._save_config();
  const std::string before = config_text();
  const std::string imported =
      "{\"output\": \"/out/\u00e9\u6f22\U0001F600\", \"source\": \"/src\", \"not_a_setting\": [1, 2.5, {}],"
      " \"ame_jobs\": \"12\", \"ame_custom\": [{\"id\": \"0123abcd\", \"name\": \"Wall\", \"in\": \"\", "
      "\"out\": \"\","
      " \"no_prores\": true, \"alpha_in\": \"\", \"alpha_out\": \"\"}]}";
  const fs::path f = dir("import.json");
  test::write_file(f, imported);
  dialogs_return(f.string());
  // No: nothing changes.
  auto seen = answering({"no"}, [&] { app()._import_settings(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Import settings|Replace your current settings with the ones in:\n" + f.string());
  EXPECT_EQ(config_text(), before);
  // Yes: written as Python writes it, loaded at once, and the window given is closed.
  tk().call({"toplevel", ".given"});
  seen = answering({"yes", "ok"}, [&] { app()._import_settings(std::string(".given")); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "Settings imported|Your settings were replaced successfully.");
  const std::string want = sys_python(
      "import json,sys\nprint(json.dumps(json.loads(open(sys.argv[1],encoding='utf-8').read()),indent=2,"
      "ensure_ascii=True),end='')",
      {f.string()});
  EXPECT_EQ(config_text(), want);
  EXPECT_EQ(app().output_var.get(), "/out/\u00e9\u6f22\U0001F600");
  EXPECT_EQ(app().ame_jobs_var.get(), "12");
  ASSERT_EQ(app().ame_custom.size(), 1u);
  EXPECT_EQ(app().ame_custom[0].name, "Wall");
  EXPECT_FALSE(tk().window_exists(".given"));
  // Importing an export unchanged gives the same bytes.
  const fs::path exp = dir("again.json");
  dialogs_return(exp.string());
  answering({"ok"}, [&] { app()._export_settings(); });
  const std::string exported = *test::read_file(exp);
  dialogs_return(exp.string());
  answering({"yes", "ok"}, [&] { app()._import_settings(); });
  EXPECT_EQ(config_text(), exported);
}

// An export or an import whose file cannot be written says which file could not be saved and why,
// with the sentence of every failed save, and changes nothing.
TEST_F(ToolsSettingsTest, AnExportOrImportThatCannotWriteSaysWhichFileAndWhy) {
  app()._save_config();
  const std::string before = config_text();
  dialogs_return(dir("gone/settings.json").string());
  EXPECT_EQ(answering({"ok"}, [&] { app()._export_settings(); }),
            std::vector<std::string>{"Export failed|settings.json could not be saved (no such file or directory)"});
  EXPECT_FALSE(fs::exists(dir("gone")));

  const fs::path f = dir("import.json");
  test::write_file(f, "{\"codec\": \"hap_q\"}");
  dialogs_return(f.string());
  // The settings folder taken by a file: no write into it can succeed.
  fs::remove_all(CONFIG_FILE().parent_path());
  test::write_file(CONFIG_FILE().parent_path(), before);
  const auto seen = answering({"yes", "ok"}, [&] { app()._import_settings(); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "Import failed|qorconvert_config.json could not be saved (not a directory)");
  EXPECT_EQ(test::read_file(CONFIG_FILE().parent_path()), before);
  EXPECT_EQ(app().codec_var.get(), "hap");

  // A setting's save fails as well and says so on the status line; the import that works once the
  // folder is back takes that back.
  app()._save_config();
  EXPECT_EQ(tk().call({*app().status_label, "cget", "-text"}),
            "qorconvert_config.json could not be saved (not a directory)");
  fs::remove(CONFIG_FILE().parent_path());
  fs::create_directories(CONFIG_FILE().parent_path());
  EXPECT_EQ(answering({"yes", "ok"}, [&] { app()._import_settings(); }).back(),
            "Settings imported|Your settings were replaced successfully.");
  EXPECT_EQ(tk().call({*app().status_label, "cget", "-text"}), "");
  EXPECT_EQ(app().codec_var.get(), "hap_q");
}

// What the Media Encoder window saves, exported, is taken back by the import: numbers the reader would
// turn down are saved as the values it reads them as, and the user is told which.
TEST_F(ToolsSettingsTest, MediaEncoderNumbersSurviveSaveExportAndImport) {
  struct Case {
    std::string jobs, timeout;
    std::string stored_jobs, stored_timeout;
    std::size_t boxes;  // at Save
  };
  const std::vector<Case> cases = {
      {"1000", "600", "512", "600", 1},
      {"99999999999999999999", "60", "512", "60", 1},
      {"abc", "60", "8", "60", 1},
      {"0", "-5", "1", "900", 1},
      {" 12 ", "", " 12 ", "", 0},
  };
  for (const Case& k : cases) {
    app()._open_ame_setup();
    tk().call({"update"});
    const std::string win = toplevels("Adobe Media Encoder settings").at(0);
    app().ame_jobs_var.set(k.jobs);
    app().ame_timeout_var.set(k.timeout);
    const auto saved = answering({"ok"}, [&] {
      for (const std::string& c : tk().call_list({"winfo", "children", win + ".bottom.row"}))
        if (c.ends_with(".save")) tk().call({"event", "generate", c, "<Button-1>"});
    });
    EXPECT_EQ(saved.size(), k.boxes) << k.jobs << ::testing::PrintToString(saved);
    EXPECT_FALSE(tk().window_exists(win)) << k.jobs;
    const fs::path exp = dir("export.json");
    dialogs_return(exp.string());
    answering({"ok"}, [&] { app()._export_settings(); });
    EXPECT_EQ(
        sys_python("import json,sys\nc=json.load(open(sys.argv[1]))\nprint(c['ame_jobs'], c['ame_timeout'], "
                   "sep='|', end='')",
                   {exp.string()}),
        k.stored_jobs + "|" + k.stored_timeout);
    const auto imported = answering({"yes", "ok"}, [&] { app()._import_settings(); });
    ASSERT_EQ(imported.size(), 2u) << k.jobs;
    EXPECT_EQ(imported[1], "Settings imported|Your settings were replaced successfully.") << k.jobs;
    EXPECT_EQ(config_text(), *test::read_file(exp)) << k.jobs;
  }
}

// ---- Companion tools -----------------------------------------------------------------------------

TEST_F(ToolsSettingsTest, OneWindowPerToolRaisedAgainAndOpenedAfresh) {
  app().output_var.set("  " + dir("outdir").string() + "  ");
  app()._open_sync();
  ASSERT_EQ(toplevels("QOR Sync").size(), 1u);
  const std::string first = toplevels("QOR Sync")[0];
  tk().call({"wm", "iconify", first});
  app()._open_sync();
  ASSERT_EQ(toplevels("QOR Sync").size(), 1u);
  EXPECT_EQ(tk().call({"wm", "state", first}), "normal");
  app()._open_generator();
  app()._open_pixelmap();
  EXPECT_EQ(toplevels("QOR Generator").size(), 1u);
  EXPECT_EQ(toplevels("QOR Pixelmap").size(), 1u);
  app()._open_generator();
  EXPECT_EQ(toplevels("QOR Generator").size(), 1u);
  EXPECT_EQ(toplevels("QOR Sync").size(), 1u);
  // A closed window is opened afresh.
  tk().call({"destroy", first});
  tk().call({"update"});
  app()._open_sync();
  ASSERT_EQ(toplevels("QOR Sync").size(), 1u);
  EXPECT_NE(toplevels("QOR Sync")[0], first);
  // Closing the converter runs each tool's own close: their windows go.
  app()._close_tools();
  tk().call({"update"});
  EXPECT_TRUE(toplevels("QOR Sync").empty());
  EXPECT_TRUE(toplevels("QOR Generator").empty());
  EXPECT_TRUE(toplevels("QOR Pixelmap").empty());
}

// The pixel map opened from the converter exports video with the converter's encoder and with the
// command the converter itself builds, byte for byte, from its settings as they are at the export;
// Auto-Export starts from the converter's SOURCE field as it reads then.
TEST_F(ToolsSettingsTest, ThePixelMapExportsVideoWithTheConvertersOwnCommand) {
  app()._open_pixelmap();
  ASSERT_TRUE(app()._pixelmap_win);
  qorpixelmap::PixelmapApp* tool = qorpixelmap::find_pixelmap_app(tk(), *app()._pixelmap_win);
  ASSERT_NE(tool, nullptr);
  ASSERT_TRUE(tool->export_host);
  const qorpixelmap::ExportHost& host = *tool->export_host;
  ASSERT_TRUE(host.ffmpeg_path && host.source_text && host.build_cmd);
  app().ffmpeg_path = "/opt/qor tools/ffmpeg";
  app().source_var.set("  /media/show one  ");
  app().hap_chunks_var.set("8");
  // Settings the export's own overrides (the picture's size, no audio) stand in for.
  app().scale_var.set("half");
  app().audio_var.set("keep");
  EXPECT_EQ(host.ffmpeg_path(), "/opt/qor tools/ffmpeg");
  EXPECT_EQ(host.source_text(), "  /media/show one  ");
  const fs::path src = dir("work/frame.png"), dst = dir("out/.64x32_Wall.1.1.qorpart.mov");
  // A picture such as the tool draws: the converter's command for it, asking ffprobe what it holds,
  // is the one the host gives without asking (RGB pixels into YUV outputs through BT.709).
  fs::create_directories(src.parent_path());
  platform::ProcessSpec draw;
  draw.argv = {"ffmpeg",    "-v", "error",     "-y", "-f", "lavfi", "-i", "testsrc2=s=64x32,format=rgba",
               "-frames:v", "1",  src.string()};
  ASSERT_EQ(platform::run_process(draw).exit_code, 0);
  app().ffprobe_path = "ffprobe";
  using Overrides = std::map<std::string, std::string>;
  // What video export asks for, and a bare request.
  const Overrides asks[] = {{{"scale_mode", "original"}, {"audio", "strip"}}, {}};
  for (const char* codec : {"hap", "hap_q", "dxv", "prores_ks", "libx264"}) {
    for (const bool alpha : {false, true}) {
      for (const Overrides& ask : asks) {
        SCOPED_TRACE(std::string(codec) + (alpha ? ", alpha" : "") + ", " + std::to_string(ask.size()) +
                     " overrides");
        FileOverrides ov;
        if (ask.count("scale_mode")) ov.scale_mode = ask.at("scale_mode");
        if (ask.count("audio")) ov.audio = ask.at("audio");
        EXPECT_EQ(host.build_cmd(src, dst, codec, alpha, ask),
                  _build_cmd(app()._convert_settings(), src, dst, codec, alpha, &ov));
      }
    }
  }
  // The converter's settings of the moment, not those of its start: the HAP chunks it shows now.
  const std::vector<std::string> h264 = host.build_cmd(src, dst, "libx264", false, asks[0]);
  EXPECT_TRUE(std::any_of(h264.begin(), h264.end(), [](const std::string& a) {
    return a.find(",scale=out_color_matrix=bt709,setparams=colorspace=bt709") != std::string::npos;
  }));
  const std::vector<std::string> hap = host.build_cmd(src, dst, "hap", false, asks[0]);
  const auto chunks = std::find(hap.begin(), hap.end(), "-chunks");
  ASSERT_LT(chunks + 1, hap.end());
  EXPECT_EQ(chunks[1], "8");
  EXPECT_EQ(hap.front(), "/opt/qor tools/ffmpeg");
  // A second window of the tool gets the same.
  app()._close_tools();
  tk().call({"update"});
  app()._open_pixelmap();
  qorpixelmap::PixelmapApp* again = qorpixelmap::find_pixelmap_app(tk(), *app()._pixelmap_win);
  ASSERT_TRUE(again && again->export_host);
  EXPECT_EQ(again->export_host->build_cmd(src, dst, "hap", false, asks[0]), hap);
  app()._close_tools();
}

// The generator opened from the converter runs the converter's encoder, as the converter had it when
// the window opened, and reads the converter's folder fields as they stand when the user asks for
// them; QOR Sync proposes the converter's output folder, blanks trimmed, as its first left folder.
TEST_F(ToolsSettingsTest, TheGeneratorAndSyncTakeWhatTheConverterOffers) {
  app().ffmpeg_path = "/opt/qor tools/ffmpeg";
  app()._open_generator();
  ASSERT_TRUE(app()._generator_win);
  qorgenerator::QORGeneratorTab* panel = qorgenerator::generator_tab_of(*app()._generator_win);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->ffmpeg_path(), "/opt/qor tools/ffmpeg");
  app().ffmpeg_path = "/elsewhere/ffmpeg";
  EXPECT_EQ(panel->ffmpeg_path(), "/opt/qor tools/ffmpeg");
  app().source_var.set("");
  app().output_var.set("  " + dir("renders").string() + "  ");
  tk::Var& field = panel->var("v_pat_out_dir");
  panel->_use_source_folder(field);
  EXPECT_EQ(field.get(), (dir("renders") / "QOR Generator").string());
  app().source_var.set(dir("shows").string());
  panel->_use_source_folder(field);
  EXPECT_EQ(field.get(), (dir("shows") / "QOR Generator").string());

  app()._open_sync();
  ASSERT_TRUE(app()._sync_win);
  qorsync::SyncApp* sync = qorsync::sync_app_of(tk(), *app()._sync_win);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->prefill_left, dir("renders").string());
  app()._close_tools();
  tk().call({"update"});
}

// Each companion opened from the converter's header, as its button opens it, leaves the converter's
// own look alone: the file list's row height and heading colours, and the other styles its window
// draws with, read the same before and after.
TEST_F(ToolsSettingsTest, CompanionsLeaveTheConvertersStylesAlone) {
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", ".outer.hdr.sync"}) == "1"; },
                             std::chrono::seconds(20)));
  const std::pair<const char*, const char*> looks[] = {
      {"Treeview", "-rowheight"},          {"Treeview", "-background"},          {"Treeview", "-fieldbackground"},
      {"Treeview", "-foreground"},         {"Treeview.Heading", "-background"},  {"Treeview.Heading", "-foreground"},
      {"Treeview.Heading", "-font"},       {"Treeview.Heading", "-bordercolor"}, {"TScrollbar", "-background"},
      {"TScrollbar", "-troughcolor"},      {"TScrollbar", "-lightcolor"},        {"TCombobox", "-fieldbackground"},
      {"TCombobox", "-foreground"},        {"Card.TRadiobutton", "-background"}, {"Card.TCheckbutton", "-foreground"},
      {"CardHead.TLabel", "-foreground"},  {"TFrame", "-background"},            {"Card.TFrame", "-background"},
      {"TLabel", "-background"},           {"Dim.TLabel", "-foreground"},        {".", "-background"},
  };
  const auto read = [&] {
    std::vector<std::string> out = {tk().call({"ttk::style", "theme", "use"}),
                                    tk().call({*app().tree, "cget", "-style"}),
                                    tk().call({"ttk::style", "layout", "Treeview"})};
    for (const auto& [style, option] : looks)
      out.push_back(std::string(style) + " " + option + " = " + tk().call({"ttk::style", "lookup", style, option}));
    out.push_back("heading map " + tk().call({"ttk::style", "map", "Treeview.Heading", "-background"}));
    out.push_back("row map " + tk().call({"ttk::style", "map", "Treeview", "-background"}));
    return out;
  };
  const std::vector<std::string> before = read();
  for (const char* tool : {"sync", "pixelmap", "generator"}) {
    SCOPED_TRACE(tool);
    tk().call({"event", "generate", std::string(".outer.hdr.") + tool, "<Button-1>"});
    tk().call({"update"});
    EXPECT_EQ(read(), before);
  }
  EXPECT_EQ(toplevels("QOR Sync").size(), 1u);
  EXPECT_EQ(toplevels("QOR Pixelmap").size(), 1u);
  EXPECT_EQ(toplevels("QOR Generator").size(), 1u);
  app()._close_tools();
  tk().call({"update"});
  EXPECT_EQ(read(), before);
}

TEST_F(ToolsSettingsTest, ControlShiftGOpensTheGeneratorWithAndWithoutCapsLock) {
  tk().call({"update"});
  for (const char* key : {"G", "g"}) {
    tk().call({"event", "generate", ".", std::string("<Control-Shift-") + key + ">", "-when", "now"});
    tk().call({"update"});
    EXPECT_EQ(toplevels("QOR Generator").size(), 1u) << key;
  }
}

TEST_F(ToolsSettingsTest, FailingToolsShowTheirBoxesAndAreTriedAgain) {
  CompanionTool& sync = companion_tool("sync");
  const CompanionTool saved = sync;
  int loads = 0, opens = 0;
  sync.loaded = false;
  sync.load = [&](RaraViduzevApp&) {
    ++loads;
    throw std::runtime_error("component missing");
  };
  auto seen = answering({"ok"}, [&] { app()._open_sync(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("QOR Sync|Could not load QOR Sync:\ncomponent missing\n\n")) << seen[0];
  answering({"ok"}, [&] { app()._open_sync(); });
  EXPECT_EQ(loads, 2);
  sync.load = [](RaraViduzevApp&) {};
  sync.open = [&](RaraViduzevApp&) -> std::string {
    ++opens;
    throw std::runtime_error("no window");
  };
  seen = answering({"ok"}, [&] { app()._open_sync(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "QOR Sync|Could not open:\nno window");
  answering({"ok"}, [&] { app()._open_sync(); });
  EXPECT_EQ(opens, 2);
  EXPECT_FALSE(app()._sync_win);
  sync = saved;
}

// ---- Media Encoder settings window -----------------------------------------------------------------

TEST_F(ToolsSettingsTest, MediaEncoderWindowEditsLiveAndRefusesUnusableFolders) {
  app()._open_ame_setup();
  tk().call({"update"});
  const auto wins = toplevels("Adobe Media Encoder settings");
  ASSERT_EQ(wins.size(), 1u);
  const std::string win = wins[0];
  EXPECT_EQ(tk().call({"wm", "minsize", win}), "680 500");
  ASSERT_TRUE(app()._ame_custom_holder);
  const std::string holder = *app()._ame_custom_holder;
  auto children = [&] { return tk().call_list({"winfo", "children", holder}); };
  auto child_with = [&](const std::string& part) {
    for (const std::string& c : children())
      if (c.find(part) != std::string::npos) return c;
    return std::string();
  };
  ASSERT_FALSE(child_with(".none").empty());
  EXPECT_EQ(tk().call({child_with(".none"), "cget", "-text"}), "(none yet)");
  // Add a target: a fresh id, the default name, a card instead of "(none yet)".
  tk().call({"event", "generate", child_with(".add"), "<Button-1>"});
  ASSERT_EQ(app().ame_custom.size(), 1u);
  EXPECT_EQ(app().ame_custom[0].name, "New AME codec");
  EXPECT_EQ(app().ame_custom[0].id.size(), 8u);
  EXPECT_TRUE(child_with(".none").empty());
  // Typing into the card's name field changes the record at once, blanks kept.
  const std::string card = child_with(".card");
  std::string entry;
  std::function<void(const std::string&)> find = [&](const std::string& w) {
    if (!entry.empty()) return;
    if (tk().call({"winfo", "class", w}) == "Entry" && w.find(".name.") != std::string::npos) entry = w;
    for (const std::string& c : tk().call_list({"winfo", "children", w}))
      find(c);
  };
  find(card);
  ASSERT_FALSE(entry.empty());
  tk().call({entry, "delete", 0, "end"});
  tk().call({entry, "insert", 0, " Backwall "});
  EXPECT_EQ(app().ame_custom[0].name, " Backwall ");
  // A global setting edits live too.
  app().ame_jobs_var.set("abc");
  // A relative watch folder and one above the home folder are refused by Save, the window stays.
  app().ame_custom[0].in = "relative/in";
  app().ame_watch_in_var.set("/");
  auto seen = answering({"ok"}, [&] {
    for (const std::string& c : tk().call_list({"winfo", "children", win + ".bottom.row"}))
      if (c.ends_with(".save")) tk().call({"event", "generate", c, "<Button-1>"});
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("\u201c Backwall \u201d: Watch \u201crelative/in\u201d is not a full path"),
            std::string::npos)
      << seen[0];
  EXPECT_NE(seen[0].find("Watch folder (input) \u201c/\u201d is a protected folder"), std::string::npos);
  EXPECT_TRUE(tk().window_exists(win));
  // Usable folders: Save writes the file and closes the window.
  fs::create_directories(dir("ame/in"));
  app().ame_custom[0].in = dir("ame/in").string();
  app().ame_watch_in_var.set("");
  // "abc" is no count: it is saved as the 8 it is read as, and the user is told.
  seen = answering({"ok"}, [&] {
    for (const std::string& c : tk().call_list({"winfo", "children", win + ".bottom.row"}))
      if (c.ends_with(".save")) tk().call({"event", "generate", c, "<Button-1>"});
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Files to AME at once: \u201cabc\u201d was saved as 8"), std::string::npos)
      << seen[0];
  EXPECT_FALSE(tk().window_exists(win));
  const std::string stored = sys_python(
      "import json,sys\nc=json.load(open(sys.argv[1]))\nprint(c['ame_jobs'], c['ame_custom'][0]['name'], "
      "c['ame_custom'][0]['in'], sep='|', end='')",
      {CONFIG_FILE().string()});
  EXPECT_EQ(stored, "8| Backwall |" + dir("ame/in").string());
}

// Numbers above what the window takes are saved as the largest it takes, not as the default.
TEST_F(ToolsSettingsTest, MediaEncoderNumbersTooLargeAreSavedAsTheLargest) {
  app()._open_ame_setup();
  const std::string win = toplevels("Adobe Media Encoder settings").at(0);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", win + ".bottom.row"}) == "1"; },
                             std::chrono::seconds(20)));
  app().ame_jobs_var.set("1000");
  app().ame_timeout_var.set("99999999");
  tk().call({"update"});
  const auto seen = answering({"ok"}, [&] {
    for (const std::string& c : tk().call_list({"winfo", "children", win + ".bottom.row"}))
      if (c.ends_with(".save")) tk().call({"event", "generate", c, "<Button-1>"});
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Files to AME at once: \u201c1000\u201d was saved as 512"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("No-progress timeout (s): \u201c99999999\u201d was saved as 604800"), std::string::npos)
      << seen[0];
  EXPECT_EQ(sys_python("import json,sys\nc=json.load(open(sys.argv[1]))\nprint(c['ame_jobs'], c['ame_timeout'], end='')",
                       {CONFIG_FILE().string()}),
            "512 604800");
}

// Whole numbers past what 64 bits hold are numbers all the same: they are saved as the end of the
// range they lie beyond, as 1000 is, never as the default. Python's int() reads each text typed.
TEST_F(ToolsSettingsTest, MediaEncoderFilesAtOnceBeyond64BitsAreSavedAtTheEndOfTheRange) {
  const std::pair<std::string, std::string> cases[] = {
      {"99999999999999999999", "512"},
      {"-99999999999999999999", "1"},
      {" +99_999_999_999_999_999_999 ", "512"},
      {"\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19\uff19", "512"},
      {"9223372036854775808", "512"},
      {"-9223372036854775809", "1"},
  };
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed);
    ASSERT_EQ(sys_python("import sys\nprint(min(max(int(sys.argv[1]), 1), 512), end='')", {typed}), stored);
    app()._open_ame_setup();
    const std::string win = toplevels("Adobe Media Encoder settings").at(0);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", win + ".bottom.row"}) == "1"; },
                               std::chrono::seconds(20)));
    app().ame_jobs_var.set(typed);
    tk().call({"update"});
    const auto seen = answering({"ok"}, [&] {
      for (const std::string& c : tk().call_list({"winfo", "children", win + ".bottom.row"}))
        if (c.ends_with(".save")) tk().call({"event", "generate", c, "<Button-1>"});
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Files to AME at once: \u201c" + typed + "\u201d was saved as " + stored), std::string::npos)
        << seen[0];
    EXPECT_FALSE(tk().window_exists(win));
    EXPECT_EQ(app().ame_jobs_var.get(), stored);
    EXPECT_EQ(sys_python("import json,sys\nprint(json.load(open(sys.argv[1]))['ame_jobs'], end='')",
                         {CONFIG_FILE().string()}),
              stored);
  }
}

TEST_F(ToolsSettingsTest, RealWheelScrollsTheFormAndRealKeysOpenTheGenerator) {
  auto xdo = [](const std::vector<std::string>& args) { return qor::test::PrivateDisplay::get().xdotool(args); };
  const std::string wheel_before = tk().call({"bind", "all", "<Button-5>"});
  app()._open_ame_setup();
  const std::string win = toplevels("Adobe Media Encoder settings").at(0);
  const std::string canvas = win + ".upper.c";
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call({"winfo", "viewable", canvas}) == "1";
      },
      std::chrono::seconds(10)));
  tk().call({"update"});
  auto top = [&] { return std::stod(tk().call_list({canvas, "yview"}).at(0)); };
  ASSERT_EQ(top(), 0.0);
  const int x = std::stoi(tk().call({"winfo", "rootx", canvas})) + 200;
  const int y = std::stoi(tk().call({"winfo", "rooty", canvas})) + 150;
  // X11 reports the wheel as buttons 4 and 5, over any widget of the form.
  ASSERT_TRUE(
      xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat", "3", "5"}));
  ASSERT_TRUE(tk().run_until([&] { return top() > 0.0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(xdo({"click", "--repeat", "6", "4"}));
  ASSERT_TRUE(tk().run_until([&] { return top() == 0.0; }, std::chrono::seconds(10)));
  // Once the window is gone, the wheel binding of "all" goes with it.
  tk().call({"destroy", win});
  EXPECT_EQ(tk().call({"bind", "all", "<Button-5>"}), wheel_before);
  // Control+Shift+G from the keyboard, with and without Caps Lock.
  tk().call({"focus", "-force", "."});
  tk().call({"update"});
  ASSERT_TRUE(xdo({"key", "--clearmodifiers", "ctrl+shift+g"}));
  ASSERT_TRUE(
      tk().run_until([&] { return toplevels("QOR Generator").size() == 1; }, std::chrono::seconds(20)));
  tk().call({"destroy", toplevels("QOR Generator").at(0)});
  tk().call({"focus", "-force", "."});
  tk().call({"update"});
  ASSERT_TRUE(xdo({"key", "Caps_Lock", "ctrl+shift+g", "Caps_Lock"}));
  ASSERT_TRUE(
      tk().run_until([&] { return toplevels("QOR Generator").size() == 1; }, std::chrono::seconds(20)));
}

TEST_F(ToolsSettingsTest, DeletingTheLastTargetBringsBackNoneYet) {
  app().ame_custom = {CustomAmeCodec{"aaaa0001", "A", "", "", false, "", ""},
                      CustomAmeCodec{"aaaa0001", "A", "", "", false, "", ""}};
  app()._open_ame_setup();
  tk().call({"update"});
  const std::string holder = *app()._ame_custom_holder;
  for (int round = 0; round < 2; ++round) {
    std::string del;
    std::function<void(const std::string&)> find = [&](const std::string& w) {
      if (del.empty() && w.ends_with(".name.b")) del = w;
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        find(c);
    };
    find(holder);
    ASSERT_FALSE(del.empty());
    tk().call({"event", "generate", del, "<Button-1>"});
    tk().call({"update"});
  }
  EXPECT_TRUE(app().ame_custom.empty());
  bool none = false;
  for (const std::string& c : tk().call_list({"winfo", "children", holder}))
    none = none || c.find(".none") != std::string::npos;
  EXPECT_TRUE(none);
}

}  // namespace
}  // namespace qorconvert
