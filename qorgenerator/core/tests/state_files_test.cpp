/*
 * Exercises saving, loading, checking and migrating the generator's state and presets against real
 * files in a temporary config folder. Tests typically build a Json from the shipped key lists,
 * save it, then compare the bytes on disk with generator_json_text and the reloaded value with
 * what should survive. Side effects differ by entry point: a plain load leaves the disk alone,
 * restore_generator_state moves or copies a bad file and queues a notice, and a save moves an
 * unreadable file aside before writing. APPDATA and the notice list belong to the whole process,
 * so a test that causes notices also drains them. A POSIX system and python3 on the path are
 * needed.
 */
#include "qorgenerator/core/state_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "qorgenerator/core/definitions.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder and no saved state or presets.
class StateFiles : public ::testing::Test {
 protected:
  // APPDATA has to be set before ensure_config_dir runs, so that the folder it creates lies under
  // this test's temporary root.
  void SetUp() override {
    ::setenv("APPDATA", root_.c_str(), 1);
    ensure_config_dir();
  }
  // One test takes write permission away from the config folder. It is given back here, before the
  // TempDir member is destroyed, so that the folder's contents can be deleted. The error_code
  // overload keeps a missing folder from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(CONFIG_DIR(), fs::perms::owner_all, ignored);
  }
  // Binary mode keeps the bytes exact for comparison. A file that does not exist gives an empty
  // string rather than an error.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
  // end of the statement and the next read sees the full text.
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // What Python's json.dumps(value, indent=2) writes for the JSON text `source`.
  std::string python_dumps(const std::string& source) {
    const fs::path in = root_ / "py-in.json";
    const fs::path out = root_ / "py-out.json";
    write(in, source);
    // The program is in single quotes for the shell, so it uses only double quotes inside, and the
    // two paths must not contain a single quote. newline="" stops Python from translating line
    // ends on writing.
    const std::string cmd =
        "python3 -c 'import json,sys; v=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "open(sys.argv[2],\"w\",newline=\"\").write(json.dumps(v, indent=2))' '" +
        in.string() + "' '" + out.string() + "'";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read(out);
  }

  // Builds a section holding every default, in a fixed insertion order: first the key list, then
  // for patterns the "pattern" id, then the fractions. TextFormIsPythonsJsonDumps relies on this
  // order when it expects "pat_codec" before "pattern".
  static Json defaults(Section which) {
    Json section = Json::object();
    const auto add = [&](const auto& vars) {
      for (const SectionVar& var : vars)
        section[std::string(var.key)] = var.default_value();
    };
    if (which == Section::Patterns) {
      add(PATTERNS_SECTION_VARS);
      section["pattern"] = std::string(PATTERN_SMPTE_HD_BARS);
      for (const auto& [key, value] : PATTERNS_FRACTIONS)
        section[std::string(key)] = value;
    } else if (which == Section::AvSync) {
      add(AVSYNC_SECTION_VARS);
      for (const auto& [key, value] : AVSYNC_FRACTIONS)
        section[std::string(key)] = value;
    } else {
      add(LTC_SECTION_VARS);
    }
    return section;
  }
  // Section order is part of the expected text: patterns, avsync, ltc.
  static Json full_state() {
    Json state = Json::object();
    state["patterns"] = defaults(Section::Patterns);
    state["avsync"] = defaults(Section::AvSync);
    state["ltc"] = defaults(Section::Ltc);
    return state;
  }

  // Must be declared before root_, which is bound to this object's path when the members are
  // initialised in declaration order.
  qor::test::TempDir dir_{"qorgen-state"};
  const fs::path& root_ = dir_.path();
};

// A quick look at sizes, ends and a few indexes; KeyListsMatchTheirTablesWhole compares every row.
// The indexes pin positions: 4 is wedge_steps, 10 is hatch_circle_color and 15 is grid_auto, so a
// key inserted near the front shows up here.
TEST_F(StateFiles, KeyListsInOrder) {
  EXPECT_EQ(LTC_SECTION_VARS.size(), 10u);
  EXPECT_EQ(PATTERNS_SECTION_VARS.size(), 68u);
  EXPECT_EQ(AVSYNC_SECTION_VARS.size(), 18u);
  EXPECT_EQ(PATTERNS_SECTION_VARS.front().key, "pat_w");
  EXPECT_EQ(PATTERNS_SECTION_VARS.back().key, "pat_codec");
  EXPECT_EQ(PATTERNS_SECTION_VARS.front().attr(), "v_pat_w");
  EXPECT_EQ(AVSYNC_SECTION_VARS.back().key, "av_codec");
  EXPECT_EQ(LTC_SECTION_VARS.back().key, "clock_audio_out");
  EXPECT_EQ(PATTERNS_SECTION_VARS[10].default_value(), "#00e676");
  EXPECT_EQ(PATTERNS_SECTION_VARS[4].default_value(), 10);
  EXPECT_EQ(PATTERNS_SECTION_VARS[15].default_value(), true);
}

TEST_F(StateFiles, KeyListsMatchTheirTablesWhole) {
  // Every key of each list, in order, with its kind and its default (a null default is one
  // that depends on the machine: the live clock's audio output).
  using K = VarKind;
  constexpr K T = K::Text, W = K::WholeNumber, B = K::Bool;
  // One expected entry. The rows are literals rather than values taken from the lists under test,
  // so a changed key, kind or default fails until its row is changed as well.
  struct Row {
    const char* key;
    VarKind kind;
    Json value;
  };
  const Row ltc[] = {
      {"ltc_start", T, Json("01:00:00:00")},
      {"ltc_dur", T, Json("00:10:00")},
      {"ltc_fps", T, Json("25")},
      {"ltc_df", B, Json(false)},
      {"ltc_level", T, Json("-3.0")},
      {"ltc_bits", T, Json("16")},
      {"ltc_out_dir", T, Json("")},
      {"ltc_out_name", T, Json("ltc_timecode")},
      {"timeline_live_scroll", B, Json(false)},
      {"clock_audio_out", B, Json()},
  };
  // The kind decides the JSON type of the default: pat_w is text and holds "1920" with quotes,
  // while wedge_steps is a whole number and holds a bare 10.
  const Row patterns[] = {
      {"pat_w", T, Json("1920")},
      {"pat_h", T, Json("1080")},
      {"pat_fps", T, Json("25")},
      {"pat_dur", T, Json("00:00:10")},
      {"wedge_steps", W, Json(10)},
      {"hatch_hcount", W, Json(6)},
      {"hatch_vcount", W, Json(8)},
      {"hatch_color", T, Json("#ffffff")},
      {"hatch_thickness", W, Json(2)},
      {"hatch_circle", B, Json(false)},
      {"hatch_circle_color", T, Json("#00e676")},
      {"hatch_circle_thickness", W, Json(2)},
      {"hatch_outline", B, Json(false)},
      {"hatch_outline_color", T, Json("#ff6b6b")},
      {"hatch_outline_thickness", W, Json(3)},
      {"grid_auto", B, Json(true)},
      {"grid_cell_px", W, Json(60)},
      {"grid_rows", W, Json(18)},
      {"grid_cols", W, Json(32)},
      {"grid_group", W, Json(2)},
      {"grid_checker_n", W, Json(4)},
      {"label_show", B, Json(false)},
      {"label_color", T, Json("#ffffff")},
      {"label_thickness", W, Json(2)},
      {"label_alpha", W, Json(90)},
      {"label_bg_alpha", W, Json(90)},
      {"label_scale_pct", W, Json(100)},
      {"label_position", T, Json("center")},
      {"label_content", T, Json("both")},
      {"label_name", T, Json("")},
      {"move_speed", T, Json("120")},
      {"move_count", W, Json(5)},
      {"move_thickness", W, Json(4)},
      {"move_color", T, Json("#00e676")},
      {"move_loop", B, Json(false)},
      {"logo_mode", T, Json("default")},
      {"logo_path", T, Json("")},
      {"logo_scale", T, Json("33")},
      {"logo_opacity", T, Json("100")},
      {"logo_padding", T, Json("24")},
      {"logo_pos", T, Json("bottom_right")},
      {"tc_bg_color", T, Json("#000000")},
      {"tc_bg_alpha", W, Json(100)},
      {"tc_mode", T, Json("count_up")},
      {"tc_text", T, Json("QOR GENERATOR")},
      {"tc_text_color", T, Json("#ffffff")},
      {"tc_thickness", W, Json(2)},
      {"tc_size_pct", W, Json(8)},
      {"tc_font_path", T, Json("")},
      {"tc_format", T, Json("hms_f")},
      {"tc_time_unit", T, Json("seconds")},
      {"tc_countdown_start", T, Json("10")},
      {"tc_countdown_stop", T, Json("0")},
      {"tc_countup_stop", T, Json("10")},
      {"tc_auto_duration", B, Json(false)},
      {"text_mode", T, Json("static")},
      {"text_show", B, Json(true)},
      {"text_str", T, Json("QOR GENERATOR TEST")},
      {"text_size", W, Json(36)},
      {"text_thickness", W, Json(2)},
      {"text_color", T, Json("#ffffff")},
      {"text_font_path", T, Json("")},
      {"text_position", T, Json("bottom_left")},
      {"embed_ltc", B, Json(false)},
      {"ltc_placement", T, Json("mono")},
      {"pat_out_dir", T, Json("")},
      {"pat_out_name", T, Json("testpattern")},
      {"pat_codec", T, Json("libx264")},
  };
  // av_offset is the one whole number here; the other numeric fields, such as av_beep_dur with
  // "0.04", are kept as text.
  const Row avsync[] = {
      {"av_w", T, Json("1920")},
      {"av_h", T, Json("1080")},
      {"av_fps", T, Json("25")},
      {"av_dur", T, Json("00:01:00")},
      {"av_interval", T, Json("1.0")},
      {"av_beep_freq", T, Json("1000")},
      {"av_beep_dur", T, Json("0.04")},
      {"av_offset", W, Json(0)},
      {"av_audio_out", B, Json(false)},
      {"av_logo_mode", T, Json("default")},
      {"av_logo_path", T, Json("")},
      {"av_logo_scale", T, Json("33")},
      {"av_logo_opacity", T, Json("100")},
      {"av_logo_padding", T, Json("24")},
      {"av_logo_pos", T, Json("bottom_right")},
      {"av_out_dir", T, Json("")},
      {"av_out_name", T, Json("avsync_test")},
      {"av_codec", T, Json("libx264")},
  };
  auto check = [](const auto& vars, const auto& rows, const char* what) {
    // Stops before the loop when the lengths differ, since the loop indexes rows by the size of
    // vars. The assertion leaves only this lambda, so the remaining lists are still checked.
    ASSERT_EQ(vars.size(), std::size(rows)) << what;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      EXPECT_EQ(vars[i].key, rows[i].key) << what << " #" << i;
      EXPECT_EQ(vars[i].kind, rows[i].kind) << what << " " << rows[i].key;
      EXPECT_EQ(vars[i].attr(), std::string("v_") + rows[i].key);
      // A null row, as clock_audio_out has, still gets its key, kind and attribute name checked;
      // only the default is skipped.
      if (!rows[i].value.is_null())
        EXPECT_EQ(vars[i].default_value(), rows[i].value) << what << " " << rows[i].key;
    }
  };
  check(LTC_SECTION_VARS, ltc, "ltc");
  check(PATTERNS_SECTION_VARS, patterns, "patterns");
  check(AVSYNC_SECTION_VARS, avsync, "avsync");
}

TEST_F(StateFiles, TextFormIsPythonsJsonDumps) {
  Json state = full_state();
  // Covers each kind of escape: a two-byte character, quotes, a backslash, a tab and a character
  // beyond U+FFFF. The last must come out as a surrogate pair: U+1F600 less 0x10000 is 0xF600,
  // which splits into d83d and de00.
  state["patterns"]["text_str"] = "Caf\u00e9 \"quoted\" \\ tab\t \U0001F600";
  // A whole-valued float must print as 1.0; written as 1 it would come back from Python as an
  // integer.
  state["patterns"]["logo_custom_x"] = 1.0;
  state["patterns"]["label_name"] = "";
  // A number in a text field is written as a number; the text form does not convert values to the
  // kinds of the key lists.
  state["avsync"]["av_w"] = 1920;
  // An empty object has to print as {} on one line, even with indentation on.
  state["ltc"] = Json::object();
  const std::string ours = generator_json_text(state);
  // Python parses our text and dumps it again. Getting the same bytes back shows that the
  // indentation, separators, escapes and number forms all agree with json.dumps.
  EXPECT_EQ(ours, python_dumps(ours));
  EXPECT_NE(ours.find("\"text_str\": \"Caf\\u00e9 \\\"quoted\\\" \\\\ tab\\t \\ud83d\\ude00\""),
            std::string::npos);
  EXPECT_NE(ours.find("\"logo_custom_x\": 1.0,"), std::string::npos);
  EXPECT_NE(ours.find("\"ltc\": {}"), std::string::npos);
  // json.dumps adds no final newline, so the files have none either.
  EXPECT_NE(ours.back(), '\n');
  // Members keep their insertion order.
  EXPECT_LT(ours.find("\"patterns\""), ours.find("\"avsync\""));
  EXPECT_LT(ours.find("\"avsync\""), ours.find("\"ltc\""));
  EXPECT_LT(ours.find("\"pat_codec\""), ours.find("\"pattern\""));
}

TEST_F(StateFiles, StateRoundTrip) {
  // With no file yet, a load gives an empty object and must not create one.
  EXPECT_TRUE(load_generator_state().empty());
  EXPECT_FALSE(fs::exists(STATE_FILE()));
  Json state = full_state();
  state["patterns"]["text_str"] = "\u00e9t\u00e9";
  ASSERT_TRUE(save_generator_state(state));
  EXPECT_EQ(read(STATE_FILE()), generator_json_text(state));
  // Loading runs the value checks, so equality here also shows that every default passes its own
  // check and that none is dropped or converted.
  EXPECT_EQ(load_generator_state(), state);
  // No temporary file may be left beside the state after a successful save.
  EXPECT_FALSE(fs::exists(STATE_FILE().string() + ".tmp"));
}

TEST_F(StateFiles, UnreadableFilesReadAsEmptyAndAreKeptAside) {
  // Valid JSON that is not an object, a truncated object, an object behind a byte order mark, and
  // a string with a byte that is not UTF-8. All must read as empty.
  const std::string bad[] = {
      "[1, 2]", "\"text\"", "null", "{\"patterns\": ", "\xef\xbb\xbf{}", "{\"a\": \"\xff\"}", "42"};
  for (const std::string& content : bad) {
    for (bool presets : {false, true}) {
      const fs::path file = presets ? PRESETS_FILE() : STATE_FILE();
      const fs::path aside = file.string() + ".bad";
      // The previous round left a copy under this name. If it stayed, the next one would get a
      // numbered name instead, as WritersKeepASpecialFileAsideAndNeverWriteIntoIt shows.
      fs::remove(aside);
      write(file, content);
      EXPECT_TRUE((presets ? load_presets() : load_generator_state()).empty()) << content;
      EXPECT_EQ(read(file), content) << "a read changes nothing";
      Json value = Json::object();
      // Shaped like a preset, yet also passed to save_generator_state: a save writes the object as
      // given, and unknown sections are dropped only on load.
      value["mine"] = Json::object({{"sections", Json::object()}, {"included", Json::array({"ltc"})}});
      ASSERT_TRUE(presets ? save_presets(value) : save_generator_state(value)) << content;
      EXPECT_EQ(read(aside), content) << "the unreadable file is kept beside";
      EXPECT_EQ(read(file), generator_json_text(value));
    }
  }
  // A readable file is simply replaced: nothing is set aside.
  fs::remove(STATE_FILE().string() + ".bad");
  ASSERT_TRUE(save_generator_state(full_state()));
  ASSERT_TRUE(save_generator_state(full_state()));
  EXPECT_FALSE(fs::exists(STATE_FILE().string() + ".bad"));
}

// The window's start reads the state with the checked reader: a pipe, a device, a folder, a loop
// of links or a huge file is never waited on or read to its end. load_generator_state changes
// nothing; the start's own read sets the file aside as it lies and tells the window.
TEST_F(StateFiles, TheStartSetsAsideAStateItCannotReadAndSaysSo) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  // Each case has a maker that puts the object at the state's path and returns the node to watch,
  // the reason expected in the notice, and a flag saying whether that node itself ends up under
  // the kept name.
  std::vector<qor::test::SpecialFile> cases = qor::test::special_files("8 MB");
  cases.push_back({"not JSON", "not valid JSON",
                   [&](const fs::path& f, const fs::path&) {
                     write(f, "{\"ltc\": ");
                     return f;
                   },
                   true});
  cases.push_back({"an array", "not a JSON object",
                   [&](const fs::path& f, const fs::path&) {
                     write(f, "[1, 2]");
                     return f;
                   },
                   true});
  const fs::path file = STATE_FILE();
  const fs::path kept = file.string() + ".bad";
  for (const auto& c : cases) {
    const fs::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    // Taken before any reader touches the node, so the later comparisons would show a change made
    // by the load, the restore or the save.
    const std::string before = qor::test::stat_line(node);
    EXPECT_TRUE(load_generator_state().empty()) << c.what;
    // symlink_status looks at the link itself. Following it would make a looping link look like a
    // missing file.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.what << ": a plain read changes nothing";
    EXPECT_TRUE(restore_generator_state().empty()) << c.what;
    // Exactly one line is expected, which also shows that the plain load above queued none.
    // Reading the list empties it, so the second call returns nothing.
    EXPECT_EQ(start_notice_lines(),
              std::vector<std::string>{"qorgenerator_state.json could not be read (" + c.reason +
                                       "); it was kept as qorgenerator_state.json.bad and the "
                                       "defaults are in use"})
        << c.what;
    EXPECT_TRUE(start_notice_lines().empty()) << "told once";
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.what;
    // When the node moves, its stat line is compared under the kept name; otherwise, as for
    // something reached through a link, it is compared where it lies.
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    ASSERT_TRUE(save_generator_state(full_state())) << c.what;
    EXPECT_EQ(read(file), generator_json_text(full_state())) << c.what;
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": still as it was";
    // The kept node may be a folder, hence remove_all. Both names must be free before the next
    // case makes its own node.
    fs::remove_all(kept);
    fs::remove(file);
  }
  // A state that reads well is neither set aside nor told.
  ASSERT_TRUE(save_generator_state(full_state()));
  EXPECT_EQ(restore_generator_state(), load_generator_state());
  EXPECT_TRUE(start_notice_lines().empty());
}

// A state that reads but holds a section or a value of the wrong kind (which the close would drop)
// is copied beside as it is, told as the unreadable ones are, and read for what it holds; values of
// their kinds that their checks turn down are not told.
TEST_F(StateFiles, TheStartCopiesAStateWithAValueOfTheWrongKindAndSaysSo) {
  // Each entry pairs the file's text with the key the notice must name, or an empty key when no
  // notice is due. When a whole section has the wrong kind, the section's own name is reported, as
  // with "patterns" holding an array. A text field's number is not always accepted: 25 for ltc_fps
  // is told, while 3 for ltc_level is not.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"patterns": [], "ltc": {"ltc_start": "02:00:00:00"}})", "patterns"},
      {R"({"ltc": {"ltc_start": "02:00:00:00", "ltc_df": "yes"}})", "ltc_df"},
      {R"({"ltc": {"ltc_start": "02:00:00:00", "ltc_fps": 25}})", "ltc_fps"},
      {R"({"patterns": {"wedge_steps": "10"}, "ltc": {"ltc_start": "02:00:00:00"}})", "wedge_steps"},
      {R"({"patterns": {"pattern": 3}, "ltc": {"ltc_start": "02:00:00:00"}})", "pattern"},
      {R"({"avsync": {"av_logo_custom_x": [0.5]}, "ltc": {"ltc_start": "02:00:00:00"}})", "av_logo_custom_x"},
      {R"({"avsync": 5, "ltc": {"ltc_start": "02:00:00:00"}})", "avsync"},
      // Of their kinds: turned down by their checks, and not told.
      {R"({"ltc": {"ltc_start": "02:00:00:00", "ltc_fps": "26", "ltc_out_name": "a/b", "ltc_level": 3}})",
       ""},
      {R"({"patterns": {"tc_pos_x": 7, "text_show": 0}, "ltc": {"ltc_start": "02:00:00:00"}})", ""},
  };
  const fs::path file = STATE_FILE();
  const fs::path kept = file.string() + ".bad";
  for (const auto& [content, key] : cases) {
    // A copy left by the previous case would otherwise break the check that cases without a notice
    // create none.
    fs::remove(kept);
    write(file, content);
    const Json state = restore_generator_state();
    // The start time differs from the default of 01:00:00:00, so finding it shows that it came
    // from the file.
    EXPECT_EQ(state["ltc"]["ltc_start"], "02:00:00:00") << content << ": read for what it holds";
    if (key.empty()) {
      EXPECT_TRUE(start_notice_lines().empty()) << content;
      EXPECT_FALSE(fs::exists(kept)) << content;
      continue;
    }
    EXPECT_EQ(
        start_notice_lines(),
        std::vector<std::string>{"qorgenerator_state.json could not be read (the value of \"" + key +
                                 "\" cannot be used); it was kept as qorgenerator_state.json.bad and the "
                                 "defaults are in use"})
        << content;
    EXPECT_EQ(read(kept), content);
    EXPECT_EQ(read(file), content) << "left for the close to write";
    ASSERT_TRUE(save_generator_state(full_state()));
    // The file being replaced is readable JSON, so this save sets nothing aside and the copy made
    // at the start stays as it was.
    EXPECT_EQ(read(kept), content);
  }
}

// The writers never replace anything but a regular file: what cannot be read under the name is
// kept aside as it lies (earlier copies kept, the new one numbered) and a new file is written.
TEST_F(StateFiles, WritersKeepASpecialFileAsideAndNeverWriteIntoIt) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  for (bool presets : {false, true}) {
    const fs::path file = presets ? PRESETS_FILE() : STATE_FILE();
    // Occupies the first name, so each node set aside has to go to .bad.1 and this text must
    // survive every round.
    write(file.string() + ".bad", "an earlier copy");
    for (const auto& c : qor::test::special_files("8 MB")) {
      // Clears the regular file the previous round saved, so the maker finds the name free.
      fs::remove(file);
      const fs::path node = c.make(file, outside);
      ASSERT_FALSE(node.empty()) << c.what;
      const std::string before = qor::test::stat_line(node);
      fs::path aside;
      Json value = Json::object();
      value["mine"] = Json::object({{"sections", Json::object()}, {"included", Json::array({"ltc"})}});
      // save_presets can report where it put the old file through its second argument;
      // save_generator_state is called here without one.
      ASSERT_TRUE(presets ? save_presets(value, &aside) : save_generator_state(value)) << c.what;
      // Checked without following links: a link at this path must have been replaced by a real
      // file, not written through.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what;
      EXPECT_EQ(read(file), generator_json_text(value)) << c.what;
      const fs::path kept = file.string() + ".bad.1";
      if (presets) EXPECT_EQ(aside, kept) << c.what;
      EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
      EXPECT_EQ(read(file.string() + ".bad"), "an earlier copy");
      fs::remove_all(kept);
    }
  }
}

// Unlike the state, presets come back unfiltered: a flat legacy entry and even a bare 42 survive a
// save and a load.
TEST_F(StateFiles, PresetsKeepTheirOrderAndEntries) {
  Json presets = Json::object();
  presets["zeta"] = Json::object(
      {{"sections", Json::object({{"ltc", defaults(Section::Ltc)}})}, {"included", Json::array({"ltc"})}});
  presets["alpha"] = Json::object({{"pattern", "pluge"}});  // legacy, kept flat
  presets["junk"] = 42;
  ASSERT_TRUE(save_presets(presets));
  EXPECT_EQ(load_presets(), presets);
  // Assigning to an existing key keeps its place, so zeta stays first, and the new beta goes to
  // the end. The names are not sorted.
  presets["zeta"]["included"] = Json::array({"ltc"});
  presets["beta"] = presets["zeta"];
  ASSERT_TRUE(save_presets(presets));
  const Json back = load_presets();
  std::vector<std::string> names;
  for (const auto& [name, entry] : back.items())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "junk", "beta"}));
}

TEST_F(StateFiles, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(save_presets(Json::object({{"old", Json::object({{"sections", Json::object()}})}})));
  const std::string before = read(PRESETS_FILE());
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  // Makes each write fail as on a full disk. The other operations stay real, so the code around
  // the write runs as usual.
  ops.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  {
    platform::testing::ScopedFileOps full_disk(ops);
    EXPECT_FALSE(save_presets(Json::object({{"new", Json::object()}})));
  }
  EXPECT_EQ(read(PRESETS_FILE()), before);
  // The presets file is the only entry left, so the failed save also removed any temporary file it
  // had made.
  EXPECT_EQ(std::distance(fs::directory_iterator(CONFIG_DIR()), fs::directory_iterator()), 1);
}

TEST_F(StateFiles, MissingOrReadOnlyFolderFailsQuietly) {
  fs::remove_all(CONFIG_DIR());
  // A save does not create the config folder; that is left to ensure_config_dir, which is called
  // again below.
  EXPECT_FALSE(save_generator_state(full_state()));
  EXPECT_TRUE(load_generator_state().empty());
  ensure_config_dir();
  // Read and search permission without write: the folder can still be entered, but no file can be
  // created in it.
  fs::permissions(CONFIG_DIR(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() != 0) {
    EXPECT_FALSE(save_generator_state(full_state()));
    return;
  }
  // Root writes through permissions; try as an ordinary user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to be changed first, because after setuid the process no longer has the right
    // to do so. _exit skips the parent's exit handlers and buffered test output, which the child
    // inherited through fork.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(save_generator_state(full_state()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's code is turned round: 0 means the save was refused, which is the result wanted.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become an ordinary user; 1: the save succeeded";
  EXPECT_FALSE(fs::exists(STATE_FILE()));
}

// Puts accepted and rejected values side by side in one file. A rejected value is left out of the
// loaded section rather than replaced by its default, and the save itself stores everything
// unchecked.
TEST_F(StateFiles, ValuesAreCheckedOnRead) {
  const fs::path font = root_ / "font.ttf";
  write(font, "not really a font");
  Json patterns = Json::object();
  patterns["pat_w"] = 1920;  // a number in a text field shows as its text
  patterns["pat_h"] = true;  // not text
  patterns["pat_fps"] = "29.970";
  patterns["wedge_steps"] = "12";  // a whole number must be a number
  patterns["hatch_hcount"] = 7;
  patterns["hatch_color"] = "red";  // colours as the entries hold them
  patterns["label_color"] = "#fff";
  patterns["tc_bg_color"] = "red[exec]";  // no colour
  // Four hex digits are refused, while the three of label_color and the six of move_color pass, in
  // either letter case.
  patterns["text_color"] = "#ff00";
  patterns["move_color"] = "#A0b0C0";
  patterns["hatch_circle"] = 0;              // 0 is false
  patterns["grid_auto"] = "yes";             // not true/false
  patterns["label_position"] = "custom_xy";  // the label has only the fixed places
  patterns["logo_pos"] = "custom_xy";
  patterns["logo_mode"] = "Default";  // ids are case-sensitive
  patterns["logo_path"] = (root_ / "missing.png").string();  // may come back (a drive not mounted)
  patterns["tc_font_path"] = font.string();
  patterns["text_font_path"] = root_.string();  // a folder is not a font file
  // The name checks differ by field: this one and "a/b" for ltc_out_name are dropped, while
  // av_out_name keeps "sub/clip" and label_name keeps a backslash.
  patterns["pat_out_name"] = "../escape";
  patterns["label_name"] = "a\\b";
  patterns["pat_codec"] = "dxv";
  patterns["tc_mode"] = "count_down";
  patterns["unknown_key"] = "x";
  patterns["pattern"] = "no_such_pattern";
  // Text that holds a number is converted for a fraction, so 0.25 comes back as a number. The 1.5
  // below is dropped, and 0 is accepted.
  patterns["logo_custom_x"] = "0.25";
  patterns["logo_custom_y"] = 1.5;
  patterns["tc_pos_x"] = 0;
  Json avsync = Json::object({{"av_codec", "png"}, {"av_out_name", "sub/clip"}, {"av_offset", -12}});
  Json ltc = Json::object({{"ltc_bits", "32"}, {"ltc_fps", "25"}, {"ltc_out_name", "a/b"}, {"ltc_df", 1}});
  ASSERT_TRUE(save_generator_state(
      Json::object({{"patterns", patterns}, {"avsync", avsync}, {"ltc", ltc}, {"x", {}}})));

  const Json state = load_generator_state();
  // Members are listed in key-list order, not in the order set above: label_color was set before
  // hatch_circle but comes after it here.
  EXPECT_EQ(
      state["patterns"], Json::parse(R"({"pat_w": 1920, "pat_fps": "29.970", "hatch_hcount": 7,
      "hatch_color": "red", "hatch_circle": false, "label_color": "#fff", "label_name": "a\\b",
      "move_color": "#A0b0C0", "logo_path": ")" + (root_ / "missing.png").string() +
                                     R"(", "logo_pos": "custom_xy", "tc_mode": "count_down", "tc_font_path": ")" + font.string() +
                                     R"(", "pat_codec": "dxv", "logo_custom_x": 0.25, "tc_pos_x": 0.0})"));
  EXPECT_EQ(state["avsync"], Json::parse(R"({"av_offset": -12, "av_out_name": "sub/clip"})"));
  // ltc_df was saved as 1 and reads as true, just as 0 reads as false for hatch_circle. The "32"
  // for ltc_bits is not accepted.
  EXPECT_EQ(state["ltc"], Json::parse(R"({"ltc_fps": "25", "ltc_df": true})"));
  EXPECT_FALSE(state.contains("x"));
  // A section that is not an object cleans to an empty object.
  EXPECT_EQ(clean_section(Section::Ltc, Json::array()), Json::object());
}

TEST_F(StateFiles, LegacyPresetMigration) {
  const Json legacy = Json::parse(R"({"logo_position": "top_left", "hatch_color": "#123456", "width": "1280",
                                      "embed_ltc": true, "text_str": "hello", "pattern": "pluge"})");
  // The flat keys are renamed and wrapped in one patterns section: width becomes pat_w and
  // logo_position becomes logo_pos. Missing ones are filled in, so the absent height gives "1080",
  // and hatch_color is not carried over. The fill-ins are not always the section defaults:
  // logo_scale gets "100", not "33".
  const Json migrated = _migrate_legacy_preset(legacy);
  const Json expected = Json::parse(R"({"sections": {"patterns": {
      "pattern": "pluge", "pat_w": "1280", "pat_h": "1080", "pat_fps": "", "pat_dur": "00:00:10",
      "logo_mode": "default", "logo_path": "", "logo_scale": "100", "logo_opacity": "100",
      "logo_padding": "24", "logo_pos": "top_left", "text_mode": "static", "text_str": "hello",
      "embed_ltc": true, "ltc_placement": "mono"}}, "included": ["patterns"]})");
  EXPECT_EQ(migrated, expected);
  EXPECT_EQ(generator_json_text(migrated), generator_json_text(expected));  // same key order
  // Unusable legacy values take the defaults.
  const Json odd =
      _migrate_legacy_preset(Json::parse(R"({"pattern": "nope", "logo_position": 3, "fps": "25"})"));
  EXPECT_EQ(odd["sections"]["patterns"]["pattern"], "smpte_hd_bars");
  EXPECT_EQ(odd["sections"]["patterns"]["logo_pos"], "bottom_right");
  EXPECT_EQ(odd["sections"]["patterns"]["pat_fps"], "25");
  // Loading one without "fps" blanks the frame-rate field; one with a rate keeps it; one whose rate
  // is no label of the chooser takes the field's default.
  EXPECT_EQ(preset_sections_to_apply(legacy)["patterns"]["pat_w"], "1280");
  const struct {
    const char* preset;
    // An absent key and an unusable one differ: without "fps" the field is blanked, while null or
    // an empty string gives "25". The match is exact, so "29.97" and "25 " are not labels, but the
    // number 25 is taken as its text.
    const char* applied;
  } rates[] = {
      {R"({"width": "1280"})", ""},        {R"({"fps": "29.970"})", "29.970"}, {R"({"fps": "50"})", "50"},
      {R"({"fps": 25})", "25"},            {R"({"fps": 29.97})", "25"},        {R"({"fps": "29.97"})", "25"},
      {R"({"fps": ""})", "25"},            {R"({"fps": null})", "25"},         {R"({"fps": "25 "})", "25"},
      {R"({"fps": ["25"]})", "25"},
  };
  for (const auto& c : rates) {
    const Json applied = preset_sections_to_apply(Json::parse(c.preset));
    EXPECT_EQ(applied["patterns"]["pat_fps"], c.applied) << c.preset;
  }
}

TEST_F(StateFiles, WhatAPresetApplies) {
  const Json ltc = Json::object({{"ltc_start", "02:00:00:00"}});
  const Json av = Json::object({{"av_w", "640"}});
  struct Case {
    Json entry;
    std::vector<std::string> applied;
  };
  // The applied sections come out in a fixed order, avsync before ltc, although the entries list
  // ltc first. An empty "included" counts as none and applies everything; a name in it without a
  // section is passed over, as are sections that are empty or not objects. A flat legacy entry is
  // migrated first and so applies patterns.
  const Case cases[] = {
      {Json::object({{"sections", Json::object({{"ltc", ltc}, {"avsync", av}})}}), {"avsync", "ltc"}},
      {Json::object(
           {{"sections", Json::object({{"ltc", ltc}, {"avsync", av}})}, {"included", Json::array()}}),
       {"avsync", "ltc"}},
      {Json::object(
           {{"sections", Json::object({{"ltc", ltc}, {"avsync", av}})}, {"included", Json::array({"ltc"})}}),
       {"ltc"}},
      {Json::object(
           {{"sections", Json::object({{"ltc", ltc}})}, {"included", Json::array({"patterns", "ltc"})}}),
       {"ltc"}},
      {Json::object({{"sections", Json::object({{"ltc", Json::object()}, {"avsync", av}})}}), {"avsync"}},
      {Json::object({{"sections", Json::object({{"ltc", 5}, {"avsync", av}})}}), {"avsync"}},
      {Json::object({{"sections", "nope"}}), {}},
      {Json(17), {}},
      {Json::object({{"pattern", "pluge"}}), {"patterns"}},
  };
  for (const Case& c : cases) {
    const Json applied = preset_sections_to_apply(c.entry);
    std::vector<std::string> names;
    for (const auto& [name, unused] : applied.items())
      names.push_back(name);
    EXPECT_EQ(names, c.applied) << c.entry.dump();
  }
  // Import is stricter than applying: it wants an object whose "sections" is an object, so a flat
  // legacy preset is refused here though preset_sections_to_apply accepts it. The sections may be
  // empty.
  EXPECT_TRUE(is_importable_preset(Json::object({{"sections", Json::object()}})));
  EXPECT_FALSE(is_importable_preset(Json::object({{"pattern", "pluge"}})));
  EXPECT_FALSE(is_importable_preset(Json::object({{"sections", Json::array()}})));
  EXPECT_FALSE(is_importable_preset(Json("x")));
}

// Fractions are cut towards zero, so "-3.9" gives -3 and not -4, and surrounding spaces are
// ignored. Empty text, words and "nan", which has no whole value, give no result rather than 0.
TEST_F(StateFiles, WholeNumberFromFieldText) {
  EXPECT_EQ(whole_number_from_text("12"), 12);
  EXPECT_EQ(whole_number_from_text("12.7"), 12);
  EXPECT_EQ(whole_number_from_text("-3.9"), -3);
  EXPECT_EQ(whole_number_from_text(" 5 "), 5);
  EXPECT_FALSE(whole_number_from_text(""));
  EXPECT_FALSE(whole_number_from_text("abc"));
  EXPECT_FALSE(whole_number_from_text("nan"));
}

}  // namespace
}  // namespace qorgenerator
