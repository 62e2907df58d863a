// The application object on a real Tk root under the test display.
#include "qorconvert/window/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <set>

#include "platform/files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/config_samples.h"
#include "qorconvert/tests/message_boxes.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/single_instance.h"
#include "qorconvert/window/ui_font.h"
#include "qorconvert/window/widgets.h"
#include "testing/special_files.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private settings folder and a root window for each test.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : appdata_("APPDATA", dir_.path().string()) { create_config_dir(); }
  void write_config(const std::string& text) { test::write_file(CONFIG_FILE(), text); }
  std::optional<std::string> config_text() { return test::read_file(CONFIG_FILE()); }
  bool root_gone() {
    try {
      return interp_.call({"winfo", "exists", "."}) == "0";
    } catch (const tk::Error&) {
      return true;  // "application has been destroyed"
    }
  }
  std::string style(const char* name, const char* option) {
    return interp_.call({"ttk::style", "lookup", name, option});
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  tk::Interp interp_;
};

TEST_F(AppTest, FreshStartHasDefaultsAndWindow) {
  RaraViduzevApp app(interp_);
  interp_.update();
  EXPECT_EQ(interp_.call({"wm", "title", "."}), "QOR Convert");
  EXPECT_TRUE(interp_.call({"wm", "geometry", "."}).starts_with("1100x740"));
  EXPECT_EQ(interp_.call({"wm", "minsize", "."}), "820 600");
  EXPECT_EQ(interp_.call({".", "cget", "-background"}), BG);
  EXPECT_EQ(app.current_config(), ConverterConfig{});
  EXPECT_EQ(app.scale_display_var.get(), "Original");
  // The window shows the labels of the start values, and the empty filter field its placeholder.
  EXPECT_EQ(app.alpha_disp_var.get(), "Auto (detect)");
  EXPECT_EQ(app.key_disp_var.get(), "Off");
  EXPECT_EQ(app.filter_var.get(), std::string(RaraViduzevApp::_FILTER_PH));
  EXPECT_FALSE(app.img_ext_var.get_bool());
  EXPECT_FALSE(app.quick_mode);
  EXPECT_FALSE(fs::exists(CONFIG_FILE()));  // starting writes nothing
  ASSERT_TRUE(app.ffmpeg_path && app.ffprobe_path);
  EXPECT_EQ(fs::path(*app.ffmpeg_path).filename(), "ffmpeg");
  // The test runs of the tools end on their worker; their outcome reaches the application here.
  ASSERT_TRUE(interp_.run_until([&] { return app.tools_checked(); }, 20s));
  ASSERT_TRUE(app.ffmpeg_path && app.ffprobe_path);
  EXPECT_EQ(fs::path(*app.ffmpeg_path).filename(), "ffmpeg");
  EXPECT_EQ(fs::path(*app.ffprobe_path).filename(), "ffprobe");
}

// Tk makes each window's input context at its first event, a round trip each: the application holds
// them while its window is built and first drawn, and gives them back after, shown or not.
TEST_F(AppTest, InputMethodsAreHeldUntilTheWindowIsDrawn) {
  if (interp_.call({"tk", "useinputmethods"}) != "1") GTEST_SKIP() << "the display has no input method";
  const auto in_use = [&] { return interp_.call({"tk", "useinputmethods"}) == "1"; };
  RaraViduzevApp app(interp_);
  EXPECT_FALSE(in_use());
  ASSERT_TRUE(interp_.run_until(in_use, 20s));
  // Given back once the last part packed, the Convert button, stands on the screen.
  EXPECT_EQ(interp_.call({"winfo", "viewable", app.convert_btn->path()}), "1");
}

TEST_F(AppTest, InputMethodsComeBackToAWindowNeverShown) {
  if (interp_.call({"tk", "useinputmethods"}) != "1") GTEST_SKIP() << "the display has no input method";
  const auto in_use = [&] { return interp_.call({"tk", "useinputmethods"}) == "1"; };
  interp_.call({"wm", "withdraw", "."});
  RaraViduzevApp app(interp_);
  EXPECT_FALSE(in_use());
  ASSERT_TRUE(interp_.run_until(in_use, 20s));
  EXPECT_EQ(interp_.call({"winfo", "ismapped", "."}), "0");
}

TEST_F(AppTest, ReadingTheDisplayFactorMapsNoWindow) {
  const double before = DPI_SCALE;
  const std::string scaling = interp_.call({"tk", "scaling"});
  apply_hidpi(interp_);
  EXPECT_EQ(interp_.call({"winfo", "ismapped", "."}), "0");
  EXPECT_GE(DPI_SCALE, 1.0);
  DPI_SCALE = before;
  interp_.call({"tk", "scaling", scaling});
}

TEST_F(AppTest, FontAndStyles) {
  RaraViduzevApp app(interp_);
  // None of the Windows faces is installed here; the first Linux fallback, which the set-up installs,
  // takes their place.
  EXPECT_EQ(FONT, "Noto Sans");
  EXPECT_EQ(interp_.call({"font", "actual", "TkDefaultFont", "-family"}), "Noto Sans");
  EXPECT_EQ(interp_.call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(style("Treeview", "-rowheight"), "31");
  EXPECT_EQ(style("TRadiobutton", "-indicatorsize"), "11");
  EXPECT_EQ(style("TScrollbar", "-arrowsize"), "14");
  EXPECT_EQ(style("TScrollbar", "-width"), "15");
  EXPECT_EQ(style("CardHead.TLabel", "-foreground"), ACCENT);
  EXPECT_EQ(style("TEntry", "-padding"), "10 7");
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "TEntry", "-bordercolor", "focus"}), ACCENT);
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "Danger.TButton", "-foreground", "disabled"}), MUTED);
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "Danger.TButton", "-relief"}), "flat");
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "TRadiobutton", "-background", "active"}), BG);
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "Card.TCheckbutton", "-indicatorcolor", "selected"}),
            ACCENT);
  EXPECT_EQ(interp_.call({"ttk::style", "lookup", "Treeview", "-background", "selected"}), SEL_BG);
  EXPECT_EQ(interp_.call({"ttk::style", "layout", "Treeview"}), "Treeview.treearea -sticky nswe");
  // The drop-down list of a combobox is a classic listbox inside it.
  interp_.call({"ttk::combobox", ".cb"});
  interp_.call({"listbox", ".cb.l"});
  EXPECT_EQ(interp_.call({"option", "get", ".cb.l", "selectBackground", "SelectBackground"}), SEL_BG);
  EXPECT_EQ(interp_.call({"option", "get", ".cb.l", "highlightThickness", "HighlightThickness"}), "0");
}

TEST_F(AppTest, SizesFollowTheDisplayFactor) {
  DPI_SCALE = 1.5;
  {
    RaraViduzevApp app(interp_);
    interp_.update();
    // The scaled sizes, each kept within the screen.
    const int sw = std::stoi(interp_.call({"winfo", "screenwidth", "."}));
    const int sh = std::stoi(interp_.call({"winfo", "screenheight", "."}));
    EXPECT_TRUE(interp_.call({"wm", "geometry", "."})
                    .starts_with(std::to_string(std::min(1650, sw)) + "x" + std::to_string(std::min(1110, sh))))
        << interp_.call({"wm", "geometry", "."}) << " on " << sw << "x" << sh;
    EXPECT_EQ(interp_.call({"wm", "minsize", "."}),
              std::to_string(std::min(1230, sw)) + " " + std::to_string(std::min(900, sh)));
    EXPECT_EQ(style("Treeview", "-rowheight"), "46");  // 46.5: the half goes to the even neighbour
    EXPECT_EQ(style("TCheckbutton", "-indicatorsize"), "16");
    EXPECT_EQ(style("TScrollbar", "-arrowsize"), "21");
    EXPECT_EQ(style("TScrollbar", "-width"), "22");
  }
  EXPECT_EQ(scale_geometry("1100x740+10-20"), "1650x1110+10-20");
  EXPECT_EQ(scale_geometry("wide"), "wide");
  EXPECT_EQ(px(17.5 / 1.5), 18);
  DPI_SCALE = 1.0;
  EXPECT_EQ(scale_geometry("1100x740"), "1100x740");
  EXPECT_EQ(px(31), 31);
}

TEST(UiFont, CandidateWalk) {
  using F = std::vector<std::string>;
  EXPECT_EQ(choose_ui_font(F{"Segoe UI", "Segoe UI Variable Text"}), "Segoe UI Variable Text");
  EXPECT_EQ(choose_ui_font(F{"Segoe UI Variable Display", "Segoe UI"}), "Segoe UI Variable Display");
  EXPECT_EQ(choose_ui_font(F{"segoe ui", "DejaVu Sans"}), "DejaVu Sans");
  EXPECT_EQ(choose_ui_font(F{"Noto Sans", "DejaVu Sans"}), "Noto Sans");
  EXPECT_EQ(choose_ui_font(F{"Liberation Serif"}), std::nullopt);
}

TEST_F(AppTest, CloseWritesTheSettings) {
  {
    RaraViduzevApp app(interp_);
    app.codec_var.set("prores_ks");
    app.ame_custom.push_back({"0badf00d", "Mine", "/w", "", false, "", ""});
    interp_.eval_constant("eval [wm protocol . WM_DELETE_WINDOW]");
    EXPECT_TRUE(root_gone());
  }
  ConverterConfig expected;
  expected.codec = "prores_ks";
  expected.ame_custom = {{"0badf00d", "Mine", "/w", "", false, "", ""}};
  EXPECT_EQ(config_text(), config_to_text(expected));
}

TEST_F(AppTest, EveryStoredValueComesBack) {
  const ConverterConfig stored = test::every_member_changed(dir_.path());
  write_config(config_to_text(stored));
  RaraViduzevApp app(interp_);
  EXPECT_EQ(app.current_config(), stored);
  EXPECT_EQ(app.scale_display_var.get(), "\u00bd Size");
  EXPECT_EQ(app.alpha_disp_var.get(), "Force no alpha");
  EXPECT_EQ(app.key_disp_var.get(), "File + key");
  app._save_config();
  EXPECT_EQ(config_text(), config_to_text(stored));
  EXPECT_FALSE(fs::exists(CONFIG_FILE().string() + ".bad"));
}

TEST_F(AppTest, TracesDuringTheRead) {
  write_config(R"({"output": "/o", "dxv_alpha": "ame"})");
  // The output trace is attached after the start-up read; a later write runs it.
  RaraViduzevApp app(interp_);
  EXPECT_EQ(app.output_var.get(), "/o");
  EXPECT_EQ(app.dxv_alpha_var.get(), "ame");
}

// A codec stored from the full encoder list is checked once this ffmpeg's list is in: one it offers
// stays (the file untouched), one it lacks falls back to HAP and the file says so; what ffmpeg
// offers is read from ffmpeg itself and the file by Python's json.
TEST_F(AppTest, StoredEncoderIsCheckedAgainstThisFfmpeg) {
  platform::ProcessSpec list;
  list.argv = {"ffmpeg", "-hide_banner", "-encoders"};
  list.timeout = std::chrono::seconds(30);
  const std::string offered = platform::run_process(list).out;
  if (offered.find(" libtheora ") == std::string::npos) GTEST_SKIP() << "this ffmpeg has no libtheora";
  ASSERT_EQ(offered.find(" qorzz_nosuch-enc "), std::string::npos);
  const std::pair<std::string, std::string> cases[] = {{"libtheora", "libtheora"},
                                                       {"qorzz_nosuch-enc", "hap"}};
  for (const auto& [stored, want] : cases) {
    const std::string text = R"({"codec": ")" + stored + R"(", "jobs": "3"})";
    write_config(text);
    tk::Interp interp;
    RaraViduzevApp app(interp);
    EXPECT_EQ(app.codec_var.get(), stored);  // read as it stands: the list is not known yet
    ASSERT_TRUE(interp.run_until([&] { return app.tools_checked(); }, 30s));
    EXPECT_EQ(app.codec_var.get(), want) << stored;
    platform::ProcessSpec py;
    py.argv = {"/usr/bin/python3", "-c",
               "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(d['codec'], d['jobs'], end='')",
               CONFIG_FILE().string()};
    EXPECT_EQ(platform::run_process(py).out, want + " 3") << stored;
    if (want == stored) EXPECT_EQ(config_text(), text);
  }
}

// The settings are read with the checked reader: a pipe, a device, a folder, a loop of links or a
// huge file under the name is never waited on or read to its end. It is set aside as it lies, the
// status line says so, the start goes on with the defaults, and the next write makes a new file.
TEST_F(AppTest, StartFilesThatCannotBeReadAreSetAsideAndTold) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::vector<qor::test::SpecialFile> cases = qor::test::special_files("8 MB");
  cases.push_back({"a byte-order mark", "not valid JSON",
                   [](const fs::path& f, const fs::path&) {
                     test::write_file(f, "\xef\xbb\xbf{}");
                     return f;
                   },
                   true});
  cases.push_back({"an array", "not a JSON object",
                   [](const fs::path& f, const fs::path&) {
                     test::write_file(f, "[1]");
                     return f;
                   },
                   true});
  const fs::path file = CONFIG_FILE();
  const fs::path kept = file.string() + ".bad";
  for (const auto& c : cases) {
    const fs::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    tk::Interp interp;
    RaraViduzevApp app(interp);
    EXPECT_EQ(app.current_config(), ConverterConfig{}) << c.what;
    EXPECT_EQ(interp.call({*app.status_label, "cget", "-text"}),
              "qorconvert_config.json could not be read (" + c.reason +
                  "); it was kept as qorconvert_config.json.bad and the defaults are in use")
        << c.what;
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    app.codec_var.set("dnxhd");
    app._save_config();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what;
    EXPECT_EQ(config_text(), config_to_text(app.current_config())) << c.what;
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": still as it was";
    fs::remove_all(kept);
    fs::remove(file);
  }
  // What is put under the name once the window stands is never written into either.
  {
    tk::Interp interp;
    RaraViduzevApp app(interp);
    for (const auto& c : cases) {
      fs::remove_all(file);
      const fs::path node = c.make(file, outside);
      if (fs::is_regular_file(fs::symlink_status(file))) continue;  // a file to replace
      const std::string before = qor::test::stat_line(node);
      app._save_config();
      EXPECT_EQ(qor::test::stat_line(node), before) << c.what << ": not written into";
    }
    fs::remove_all(file);
  }
  // A readable file with a value that does not fit is taken, kept beside as it is read (an earlier
  // copy kept too) and told the same way.
  test::write_file(kept, "older");
  write_config(R"({"audio": "mute"})");
  RaraViduzevApp app(interp_);
  EXPECT_EQ(
      interp_.call({*app.status_label, "cget", "-text"}),
      "qorconvert_config.json could not be read (the value of \"audio\" cannot be used); it was kept as "
      "qorconvert_config.json.bad.1 and the defaults are in use");
  EXPECT_EQ(test::read_file(kept.string() + ".1"), R"({"audio": "mute"})");
  app._save_config();
  EXPECT_EQ(test::read_file(kept), "older");
  EXPECT_EQ(test::read_file(kept.string() + ".1"), R"({"audio": "mute"})");
  EXPECT_FALSE(fs::exists(kept.string() + ".2"));
}

TEST_F(AppTest, UnusableFileIsKeptAside) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"\xef\xbb\xbf{\"codec\": \"hap_q\"}", "hap"},  // unreadable: nothing taken from it
      {"{\"codec\": \"hap_q\", \"ame_cus", "hap"},
      {"[\"not\", \"an\", \"object\"]", "hap"},
      {"{\"source\": 5, \"codec\": \"hap_q\"}", "hap_q"},  // readable, with a member that does not fit
      {"{\"ame_custom\": \"text\", \"codec\": \"hap_q\"}", "hap_q"},
      {"{\"ame_custom\": [{\"id\": 1, \"name\": [], \"no_prores\": \"x\"}], \"codec\": \"hap_q\"}", "hap_q"},
      {"{\"jobs\": \"5\", \"ame_jobs\": \"100000\", \"codec\": \"hap_q\"}", "hap_q"},
  };
  for (const auto& [text, codec] : cases) {
    fs::remove(CONFIG_FILE().string() + ".bad");
    write_config(text);
    tk::Interp interp;
    RaraViduzevApp app(interp);
    EXPECT_EQ(app.codec_var.get(), codec) << text;
    EXPECT_EQ(app.jobs_var.get(), "2");
    EXPECT_LE(std::stoi(app.ame_jobs_var.get()), 512);
    app._save_config();
    EXPECT_EQ(test::read_file(CONFIG_FILE().string() + ".bad"), text);
    EXPECT_EQ(config_text(), config_to_text(app.current_config()));
    // Once kept, later writes just replace the settings.
    app.codec_var.set("dnxhd");
    app._save_config();
    EXPECT_EQ(test::read_file(CONFIG_FILE().string() + ".bad"), text);
    EXPECT_EQ(config_text(), config_to_text(app.current_config()));
  }
}

// Settings files whose values the reader takes in another form than the one the program writes (a
// number for a true or false, a whole number for a text of digits or for a count): the start takes
// them, sets nothing aside and keeps no copy, says nothing of the file on the status line, and
// leaves the file byte for byte as it was; the next save writes the program's own forms over it
// and still keeps no copy.
TEST_F(AppTest, ValuesTakenInAnotherFormSetNothingAside) {
  struct Case {
    std::string text;
    std::function<void(RaraViduzevApp&)> check;  // what the start took from it
  };
  const Case cases[] = {
      {R"({"codec": "ame:0a0b0c0d", "ame_custom": [{"id": "0a0b0c0d", "name": "Stage", "no_prores": 1}]})",
       [](RaraViduzevApp& a) {
         ASSERT_EQ(a.ame_custom.size(), 1u);
         EXPECT_TRUE(a.ame_custom[0].no_prores);
         EXPECT_TRUE(a._main_send_original());
       }},
      {R"({"copy_match": 0, "folder_view": 1})",
       [](RaraViduzevApp& a) {
         EXPECT_FALSE(a.copy_match_var.get_bool());
         EXPECT_TRUE(a.folder_view_var.get_bool());
       }},
      {R"({"ame_no_prores": 1, "dxv_no_prores": 0.0})",
       [](RaraViduzevApp& a) {
         EXPECT_TRUE(a.notchlc_no_prores_var.get_bool());
         EXPECT_FALSE(a.dxv_no_prores_var.get_bool());
       }},
      {R"({"hap_chunks": 8, "wav_fmt": 24, "jobs": 4, "custom_w": 1280, "custom_h": 720})",
       [](RaraViduzevApp& a) {
         EXPECT_EQ(a.hap_chunks_var.get(), "8");
         EXPECT_EQ(a.wav_fmt_var.get(), "24");
         EXPECT_EQ(a.jobs_var.get(), "4");
         EXPECT_EQ(a.custom_w.get(), "1280");
         EXPECT_EQ(a.custom_h.get(), "720");
       }},
      {R"({"ame_jobs": 12, "ame_timeout": 120})",
       [](RaraViduzevApp& a) {
         EXPECT_EQ(a.ame_jobs_var.get(), "12");
         EXPECT_EQ(a.ame_timeout_var.get(), "120");
       }},
      {R"({"ame_jobs": 16.0, "ame_watch_in": null, "ame_timeout": 0})",
       [](RaraViduzevApp& a) {
         EXPECT_EQ(a.ame_jobs_var.get(), "16");
         EXPECT_EQ(a.ame_watch_in_var.get(), "");
         EXPECT_EQ(a.ame_timeout_var.get(), "900");
       }},
  };
  const fs::path file = CONFIG_FILE();
  const auto kept_beside = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().starts_with(file.filename().string() + ".bad")) out.push_back(e.path().filename());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_config(c.text);
    {
      tk::Interp interp;
      RaraViduzevApp app(interp);
      ASSERT_TRUE(interp.run_until([&] { return app.tools_checked(); }, 20s));
      interp.update();
      c.check(app);
      const std::string line = interp.call({*app.status_label, "cget", "-text"});
      EXPECT_EQ(line.find("could not be read"), std::string::npos) << line;
      EXPECT_EQ(line.find("defaults are in use"), std::string::npos) << line;
      EXPECT_EQ(config_text(), c.text);
      EXPECT_EQ(kept_beside(), std::vector<std::string>{});
      ASSERT_TRUE(app._save_config());
      EXPECT_EQ(config_text(), config_to_text(app.current_config()));
      EXPECT_EQ(kept_beside(), std::vector<std::string>{});
    }
    fs::remove(file);
  }
}

// A write that fails says so on the status line; the close says it in one box, then goes on.
TEST_F(AppTest, FailedWritesChangeNothingAndCloseGoesOn) {
  RaraViduzevApp app(interp_);
  fs::remove_all(CONFIG_DIR());
  test::write_file(CONFIG_DIR(), "a file where the folder was");
  const std::string notice = "qorconvert_config.json could not be saved (not a directory)";
  EXPECT_FALSE(app._save_config());
  EXPECT_EQ(interp_.call({*app.status_label, "cget", "-text"}), notice);
  const std::vector<test::SeenBox> boxes = test::answer_message_boxes(
      interp_, {"ok"}, [&] { interp_.eval_constant("eval [wm protocol . WM_DELETE_WINDOW]"); });
  EXPECT_TRUE(root_gone());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "QOR Convert");
  EXPECT_EQ(boxes[0].text, notice);
  EXPECT_EQ(test::read_file(CONFIG_DIR()), "a file where the folder was");
}

TEST_F(AppTest, ReadOnlySettingsFileIsLeftAlone) {
  ConverterConfig stored;
  stored.codec = "libx264";
  write_config(config_to_text(stored));
  fs::permissions(CONFIG_FILE(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RaraViduzevApp app(interp_);
  app.codec_var.set("dnxhd");
  const std::vector<test::SeenBox> boxes = test::answer_message_boxes(
      interp_, {"ok"}, [&] { interp_.eval_constant("eval [wm protocol . WM_DELETE_WINDOW]"); });
  EXPECT_TRUE(root_gone());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "qorconvert_config.json could not be saved (the file is read-only)");
  EXPECT_EQ(config_text(), config_to_text(stored));
}

TEST_F(AppTest, AWriteThatFailsKeepsThePreviousSettings) {
  ConverterConfig stored;
  stored.codec = "libx264";
  write_config(config_to_text(stored));
  RaraViduzevApp app(interp_);
  app.codec_var.set("dnxhd");
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  {
    platform::testing::ScopedFileOps full_disk(ops);
    EXPECT_FALSE(app._save_config());
  }
  EXPECT_EQ(config_text(), config_to_text(stored));
  EXPECT_EQ(interp_.call({*app.status_label, "cget", "-text"}),
            "qorconvert_config.json could not be saved (no space left on device)");
  EXPECT_TRUE(app._save_config());
  EXPECT_NE(config_text()->find("\"codec\": \"dnxhd\""), std::string::npos);
}

TEST_F(AppTest, QuickModeStoresTheFolderModeFolders) {
  RaraViduzevApp app(interp_);
  app.source_var.set("/quick/source");
  app.output_var.set("/quick/Converted");
  app.quick_mode = true;
  app._save_config();
  EXPECT_NE(config_text()->find("\"source\": \"\",\n  \"output\": \"\","), std::string::npos);
  app._folder_state = ListSnapshot{"/folder/src", "/folder/out", {}, std::nullopt, std::nullopt, false};
  app._save_config();
  EXPECT_NE(config_text()->find("\"source\": \"/folder/src\",\n  \"output\": \"/folder/out\","),
            std::string::npos);
}

TEST_F(AppTest, AddFilesFiltersAndReportsNothingToAdd) {
  RaraViduzevApp app(interp_);
  const fs::path clip = dir_.path() / "clip.MOV", folder = dir_.path() / "more";
  test::write_file(clip, "x");
  fs::create_directories(folder / "deep");
  test::write_file(folder / "deep" / "a.png", "x");
  test::write_file(folder / "notes.txt", "x");
  // Two entries naming one file in one call are both taken.
  app.add_files({"{" + clip.string() + "}", " " + folder.string() + " ", "/no/such.mov", clip.string()});
  EXPECT_EQ(interp_.call({*app.status_label, "cget", "-text"}), "Reading 3 file(s)\u2026");
  // The records join the list as their probes end, in that order.
  ASSERT_TRUE(interp_.run_until([&] { return app.files.size() == 3; }, 20s));
  std::multiset<std::string> listed;
  for (const FileRef& f : app.files)
    listed.insert(f->path);
  EXPECT_EQ(listed,
            (std::multiset<std::string>{clip.string(), clip.string(), (folder / "deep" / "a.png").string()}));
  app.add_files({clip.string()});
  EXPECT_EQ(interp_.call({*app.status_label, "cget", "-text"}), "Those files are already in the list");
}

TEST_F(AppTest, ErrorsInEventHandlersDoNotEndTheLoop) {
  RaraViduzevApp app(interp_);
  bool later = false;
  interp_.eval_constant("after 0 {error {broken handler}}");
  interp_.after(0, [] { throw std::runtime_error("broken callback"); });
  interp_.after(30, [&] { later = true; });
  EXPECT_TRUE(interp_.run_until([&] { return later; }, 10s));
  EXPECT_EQ(interp_.call({"winfo", "exists", "."}), "1");
}

TEST_F(AppTest, HandOffFromASecondStart) {
  RaraViduzevApp app(interp_);
  const int port = test::free_port();
  const int srv = _si_bind(port);
  ASSERT_GE(srv, 0);
  _si_serve(_si_listen(srv), interp_, app);
  test::write_file(dir_.path() / "clip.mov", "x");
  const std::string odd = "caf\xE9 \xFF.mov";  // Latin-1 bytes: not UTF-8
  test::write_file(dir_.path() / odd, "x");
  interp_.update();
  interp_.call({"wm", "withdraw", "."});
  interp_.update();
  ASSERT_EQ(interp_.call({"winfo", "ismapped", "."}), "0");

  // The real program, started in the folder of the clip with a relative path.
  platform::ProcessSpec second;
  second.argv = {test::program().string(), "./clip.mov", "--ignored-switch", odd};
  second.cwd = dir_.path();
  second.env_set = {{"QORCONVERT_SI_PORT", std::to_string(port)},
                    {"APPDATA", (dir_.path() / "other").string()}};
  second.timeout = 30s;
  const platform::ProcessResult r = platform::run_process(second);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  EXPECT_FALSE(fs::exists(dir_.path() / "other" / "QOR Convert" / "qorconvert_config.json"));

  ASSERT_TRUE(interp_.run_until([&] { return app.files.size() == 2; }, 20s));
  std::set<std::string> paths;
  for (const FileRef& f : app.files)
    paths.insert(f->path);
  EXPECT_EQ(paths,
            (std::set<std::string>{(dir_.path() / "clip.mov").string(), (dir_.path() / odd).string()}));
  // The same file handed over again by another spelling is already in the list.
  EXPECT_TRUE(_si_handoff({(dir_.path() / "." / "clip.mov").string()}, port));
  EXPECT_TRUE(interp_.run_until(
      [&] {
        return interp_.call({*app.status_label, "cget", "-text"}) == "Those files are already in the list";
      },
      20s));
  EXPECT_EQ(app.files.size(), 2u);
  EXPECT_EQ(interp_.call({"wm", "state", "."}), "normal");  // brought back whatever its state was
  EXPECT_EQ(interp_.call({"wm", "attributes", ".", "-topmost"}), "0");
}

TEST_F(AppTest, HandOffBeforeTheWindowExistsWaitsForIt) {
  const int port = test::free_port();
  const int srv = _si_bind(port);
  ASSERT_GE(srv, 0);
  const std::shared_ptr<HandoffInbox> inbox = _si_listen(srv);
  test::write_file(dir_.path() / "early.mov", "x");
  // Answered at once, although nothing of the application exists yet.
  EXPECT_TRUE(_si_handoff({(dir_.path() / "early.mov").string()}, port));
  RaraViduzevApp app(interp_);
  _si_serve(inbox, interp_, app);
  ASSERT_TRUE(interp_.run_until([&] { return !app.files.empty(); }, 20s));
  EXPECT_EQ(app.files[0]->path, (dir_.path() / "early.mov").string());
}

}  // namespace
}  // namespace qorconvert
