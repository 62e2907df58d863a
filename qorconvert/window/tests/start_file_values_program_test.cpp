// The programs started as a user starts them, on start files that read but hold what the program
// cannot take: a text with a NUL in it (a file name, a frame rate, a choice), which the reader
// replaces by its default, or a pixel-map state larger than any start file may be. Each program
// keeps the file as it was beside ("<name>.bad", byte for byte what was there, as Python reads it)
// and says so where it tells what it set aside, and its close writes a new file that Python reads.
// A file whose values it takes, some in another form than it writes them, is neither kept beside
// nor told.
// What the window shows is read from the program's own interpreter through Tk's send.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::test::Walker;

const qor::test::PrivateDisplay& display() {
  return qor::test::PrivateDisplay::get(96, "1920x1080x24");
}

std::string kept_notice(const std::string& name, const std::string& reason) {
  return name + " could not be read (" + reason + "); it was kept as " + name +
         ".bad and the defaults are in use";
}

std::string unusable_notice(const std::string& name, const std::string& key) {
  return kept_notice(name, "the value of \"" + key + "\" cannot be used");
}

// Python's answer on the copy `bad` of the file that held `original`: whether the two hold the
// same bytes, and the value at `member` (a Python subscript such as "['ltc']['ltc_fps']") of the
// copy as JSON reads it, by repr.
std::string python_on_copy(const fs::path& bad, const fs::path& original, const std::string& member) {
  return test::python(
      "import json, sys\n"
      "a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()\n"
      "print(a == b, repr(eval('json.loads(a)' + sys.argv[3])), end='')\n",
      {bad.string(), original.string(), member});
}

// Whether Python reads a JSON object at `p`: what the close wrote.
bool json_object(const fs::path& p) {
  return test::python("import json, sys\nprint(isinstance(json.load(open(sys.argv[1])), dict), end='')",
                      {p.string()}) == "True";
}

// Closes the program's window as a window manager does, and waits for the program to end.
void close_and_wait(Walker& w) {
  ASSERT_TRUE(w.close("."));
  EXPECT_TRUE(qor::test::poll([&] { return !w.running(); }, 60s)) << "the program did not end";
}

// A state file of a companion holding a text with a NUL.
struct NulCase {
  const char* what;
  std::string text;    // the file's content, JSON with \u0000 escapes
  std::string member;  // where the NUL lies, as a Python subscript
  const char* key;     // the value the start box names
  const char* value;   // what Python reads there, by repr
};

// A start file as a run left it, and a copy of what it held before the run.
struct StartedOn {
  fs::path file, original;
};

class StartFileValuesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display().ok()); }

  // Starts `program` in a fresh folder with `file` holding `text`, expects the start box to say
  // `notice`, and closes it.
  StartedOn start_on(const char* program, const char* title, const char* file, const std::string& text,
                     const std::string& notice) {
    const fs::path home = dir_.path() / ("run-" + std::to_string(++runs_));
    const StartedOn run{home / "appdata" / "QOR Convert" / file, home / "original"};
    fs::create_directories(run.file.parent_path());
    test::write_file(run.file, text);
    fs::copy_file(run.file, run.original);
    Walker w(display(), program, {}, home);
    EXPECT_TRUE(w.wait_up(title)) << program << ": " << w.error();
    std::string shown;
    EXPECT_TRUE(qor::test::poll(
        [&] {
          shown = w.ask({"apply", tk::Obj::list({"",
                                                 "if {[winfo exists .start_notice.text]} {"
                                                 " return [.start_notice.text cget -text] }"})});
          return !shown.empty();
        },
        30s))
        << program << " showed no start box";
    EXPECT_EQ(shown, notice) << program;
    close_and_wait(w);
    return run;
  }

  // Each of `cases` as the state `file` of `program`: told, kept beside as it was, written anew.
  void expect_kept_beside(const char* program, const char* title, const char* file,
                          const std::vector<NulCase>& cases) {
    for (const NulCase& c : cases) {
      SCOPED_TRACE(c.what);
      const StartedOn run = start_on(program, title, file, c.text, unusable_notice(file, c.key));
      EXPECT_EQ(python_on_copy(run.file.string() + ".bad", run.original, c.member),
                std::string("True ") + c.value);
      EXPECT_TRUE(json_object(run.file));
    }
  }

  qor::test::TempDir dir_;
  int runs_ = 0;
};

// The generator's state with a file name or a frame rate that holds a NUL: the field takes its
// default, the file is kept beside and the start box says which value.
TEST_F(StartFileValuesProgramTest, TheGeneratorKeepsAStateWithATextHoldingANulBeside) {
  expect_kept_beside("qorgenerator", "QOR Generator", "qorgenerator_state.json",
                     {{"a file name", R"({"patterns": {"pat_out_name": "my\u0000clip", "pat_w": "1280"}})",
                       "['patterns']['pat_out_name']", "pat_out_name", "'my\\x00clip'"},
                      {"a frame rate", R"({"ltc": {"ltc_fps": "29.97\u0000", "ltc_out_name": "timecode"}})",
                       "['ltc']['ltc_fps']", "ltc_fps", "'29.97\\x00'"}});
}

// The pixel map's state with a choice that holds a NUL (a setting of the project, a remembered
// export mode): the same.
TEST_F(StartFileValuesProgramTest, ThePixelMapKeepsAStateWithAChoiceHoldingANulBeside) {
  const std::string project =
      R"({"project": {"canvases": [{"name": "Stage", "pixelmaps": [{"name": "Wall", )";
  expect_kept_beside(
      "qorpixelmap", "QOR Pixelmap", "qorpixelmap_state.json",
      {{"a choice of the project", project + R"("name_position": "center\u0000"}]}]}})",
        "['project']['canvases'][0]['pixelmaps'][0]['name_position']", "name_position", "'center\\x00'"},
       {"a remembered export mode", project + R"("show_grid": true}]}]}, "last_export_mode": "auto\u0000"})",
        "['last_export_mode']", "last_export_mode", "'auto\\x00'"}});
}

// A pixel-map state past the start files' limit (a project the tool wrote, its canvas named at
// length) is set aside unread, as the other tools set aside their start files, and told; the close
// writes the default state beside it.
TEST_F(StartFileValuesProgramTest, ThePixelMapSetsAsideAStateLargerThanAStartFileMayBe) {
  for (const std::size_t megabytes : {9u, 52u}) {
    SCOPED_TRACE(megabytes);
    const std::string name(megabytes << 20, 'n');
    const std::string text =
        R"({"project": {"canvases": [{"name": ")" + name + R"("}]}, "last_export_mode": "auto"})";
    const StartedOn run = start_on("qorpixelmap", "QOR Pixelmap", "qorpixelmap_state.json", text,
                                   kept_notice("qorpixelmap_state.json", "it is larger than 8 MB"));
    EXPECT_EQ(python_on_copy(run.file.string() + ".bad", run.original, "['last_export_mode']"),
              "True 'auto'");
    EXPECT_EQ(test::python("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                           "print(d['project']['canvases'][0]['name'], d['last_export_mode'], end='')",
                           {run.file.string()}),
              "Canvas 1 folder");
    fs::remove(run.original);
    fs::remove(run.file.string() + ".bad");
  }
}

// The converter started on settings whose values it takes in another form than it writes them (a
// Media Encoder target's "no_prores" as 1, a count as a JSON number, a copy option as 0): it takes
// them, keeps no copy beside and says nothing of the file; the file is left as it was while the
// program runs, and the close writes the same settings in the program's own forms, as Python reads.
TEST_F(StartFileValuesProgramTest, TheConverterTakesValuesInAnotherFormAndKeepsNoCopy) {
  const fs::path home = dir_.path() / "lenient";
  const fs::path file = home / "appdata" / "QOR Convert" / "qorconvert_config.json";
  fs::create_directories(file.parent_path());
  const std::string text =
      R"({"codec": "ame:0a0b0c0d", "copy_match": 0, "ame_jobs": 12, "hap_chunks": 8, )"
      R"("ame_custom": [{"id": "0a0b0c0d", "name": "Stage", "in": "/srv/in", "out": "/srv/out", "no_prores": 1}]})";
  test::write_file(file, text);
  const auto kept_beside = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().starts_with(file.filename().string() + ".")) out.push_back(e.path().filename().string());
    return out;
  };
  {
    Walker w(display(), "qorconvert", {}, home);
    ASSERT_TRUE(w.wait_up("QOR Convert")) << w.error();
    // The settings are in: the target's button names it, and its send-original switch greys SCALE.
    EXPECT_TRUE(qor::test::poll([&] { return !w.find(".", "  \u25be AME: Stage  ").empty(); }, 20s));
    EXPECT_EQ(w.ask({".outer.set.cv.inner.view.c.scale.cb", "cget", "-state"}), "disabled");
    const std::string line = w.ask({".outer.bot.status", "cget", "-text"});
    EXPECT_EQ(line.find("could not be read"), std::string::npos) << line;
    EXPECT_EQ(test::read_file(file), text);
    EXPECT_EQ(kept_beside(), std::vector<std::string>{});
    close_and_wait(w);
  }
  EXPECT_EQ(kept_beside(), std::vector<std::string>{});
  EXPECT_EQ(test::python("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                         "print(d['copy_match'], d['ame_jobs'], d['hap_chunks'], d['ame_custom'][0]['no_prores'], end='')",
                         {file.string()}),
            "False 12 8 True");
}

// The output record a Scan finds, with an output's name or a frame rate of its settings holding a
// NUL: the Scan keeps the record beside and the status line says which value; the close writes a
// record Python reads.
TEST_F(StartFileValuesProgramTest, TheConvertersScanKeepsARecordWithATextHoldingANulBeside) {
  const fs::path clip = dir_.path() / "clip.mov";
  ASSERT_TRUE(test::make_media(clip, test::join(test::video_in(), {"-c:v", "mpeg4"})));
  struct Case {
    const char* what;
    std::string entry;   // the clip's entry, JSON with \u0000 escapes
    std::string member;  // where the NUL lies in the record, as a Python subscript
    const char* key;     // the value the status line names
    const char* value;   // its repr
  };
  const Case cases[] = {
      {"an output's name", R"({"output": "clip\u0000_out.mov"})", "['files']['clip.mov']['output']", "output",
       "'clip\\x00_out.mov'"},
      {"a frame rate", R"({"overrides": {"fps": "25\u0000", "speed": 2.0}})",
       "['files']['clip.mov']['overrides']['fps']", "fps", "'25\\x00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = dir_.path() / ("run-" + std::to_string(++runs_));
    const fs::path source = home / "source";
    fs::create_directories(source);
    fs::copy_file(clip, source / "clip.mov");
    const fs::path record = source / ".qorconvert.json";
    const fs::path original = home / "original.json";
    test::write_file(record, R"({"version": 1, "files": {"clip.mov": )" + c.entry + "}}");
    fs::copy_file(record, original);
    fs::create_directories(home / "appdata" / "QOR Convert");
    test::write_file(home / "appdata" / "QOR Convert" / "qorconvert_config.json",
                     R"({"source": ")" + source.string() + R"("})");
    Walker w(display(), "qorconvert", {}, home);
    ASSERT_TRUE(w.wait_up("QOR Convert")) << w.error();
    std::vector<qor::test::Spot> scan;
    ASSERT_TRUE(qor::test::poll([&] { return !(scan = w.find(".", "\u27f3  Scan")).empty(); }, 20s));
    ASSERT_TRUE(w.click(scan.front()));
    std::string shown;
    EXPECT_TRUE(qor::test::poll(
        [&] {
          shown = w.ask({".outer.bot.status", "cget", "-text"});
          return shown.starts_with("Scan complete");
        },
        60s));
    EXPECT_EQ(shown, "Scan complete\n" + unusable_notice(".qorconvert.json", c.key));
    close_and_wait(w);
    EXPECT_EQ(python_on_copy(record.string() + ".bad", original, c.member), std::string("True ") + c.value);
    EXPECT_TRUE(json_object(record));
  }
}

}  // namespace
}  // namespace qorconvert
