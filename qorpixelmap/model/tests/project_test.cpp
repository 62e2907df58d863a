/*
 * Exercises the canvas and project records from construction to the file on disk: defaults,
 * conversion of odd values, identifiers, and saving and opening. Projects built by rich_project
 * and varied_large_project go through save and load, and the bytes on disk are compared with the
 * document tree's text, with project_file_text and, where python3 is installed, with Python's json
 * output. Failures are provoked through process-wide hooks: the identifier source, the size limit
 * and the file operations. A test that changes one has to put it back before it ends, because the
 * tests after it share the same process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_set>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/tests/any_value.h"
#include "qorpixelmap/model/tool_state.h"
#include "testing/temp_dir.h"
#include "text/json.h"

namespace qorpixelmap {
namespace {

using qor::test::TempDir;
using I2 = std::pair<std::int64_t, std::int64_t>;

// Binary mode keeps carriage returns and other bytes as they are on disk, since callers compare
// whole files byte for byte. A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The stream is closed when the function returns, so the bytes
// are in the file before the caller opens it again.
void write_all(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Standard output of a command line that the test writes itself.
std::string run(const std::string& command) {
  std::string out;
  // popen hands the command to a shell, so callers put their paths in single quotes. A pipe that
  // cannot be started gives an empty string, which then shows up as a mismatch in the caller.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  pclose(pipe);
  return out;
}

// Custom mode makes the size exactly w by h, so the bounds expected in a test follow from the four
// numbers alone and not from tile counts.
Pixelmap pm_at(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return Pixelmap(Args{{"mode", "custom"}, {"custom_w", w}, {"custom_h", h}, {"x", x}, {"y", y}});
}

// A project that uses every kind of value the file holds.
Project rich_project() {
  // Values are picked for how they are written: characters beyond ASCII, fractions that need an
  // exponent, a null, a zero beside unset positions, and a path with backslashes, quotes and a
  // tab.
  Pixelmap a(Args{{"name", "Caf\u00e9 wall \U0001F600"},
                  {"cols", 3},
                  {"col_extra_frac", 0.5},
                  {"row_extra_frac", 1e-5},
                  {"x", -40},
                  {"y", 10},
                  {"border_color", nullptr},
                  {"grid_h_div", 6},
                  {"logo_x", 0},
                  {"logo_y", 12},
                  {"logo_scale", 2.5e-7},
                  {"logo_opacity", 0.1},
                  {"name_scale", 123.456},
                  {"logo_path", "C:\\logos\\\"quoted\"\ttab.png"}});
  // Control characters with a short escape (\n, \r, \b, \f) stand beside two without one, so both
  // escape forms reach the file. The label below sits at column -1, as tile addresses may be
  // negative.
  a.labels.set({0, 0}, "line1\nline2\r\b\f\x01\x7f");
  a.labels.set({-1, 2}, "\u00fc");
  a.tile_border_colors.set({1, 0}, "#ff0000");
  a.auto_border_colors();
  // The next_ calls are worked out before the route joins the list, so they see the routes as they
  // were. The path names tile 1,0 twice on purpose: a repeat in a path has to survive a save and a
  // load.
  a.routes.push_back(
      Route(Args{{"name", a.next_data_route_name()},
                 {"processor_out", a.next_data_processor_label()},
                 {"color", a.next_route_color()},
                 {"path", Json::array({Json::array({0, 0}), Json::array({1, 0}), Json::array({1, 0})})}}));
  a.power_groups.push_back(PowerGroup(Args{{"outlet", "L1"}, {"backup_outlet", "L2"}, {"line_width", 5}}));
  // This pixelmap leaves most settings alone, so the file also shows defaults and empty maps,
  // which TextForm looks for.
  Pixelmap b(Args{{"name", ""}, {"mode", "custom"}, {"color", "#ABCDEF"}, {"x", 600}});
  Canvas c1(Args{{"name", "Main \u2014 LED"},
                 {"width", 1920},
                 {"height", 1080},
                 {"logo_mode", "custom"},
                 {"logo_path", "/tmp/logo.png"},
                 {"logo_x", 5},
                 {"logo_scale", 0.25}},
            {a, b});
  // A canvas without pixelmaps makes the writer produce an empty list, whose form on the page
  // differs from that of a filled one.
  Canvas c2(Args{{"name", "Empty"}, {"show_bg_border", false}, {"bg_border_px", 0}});
  return Project({c1, c2});
}

// ---- Canvas ---------------------------------------------------------------------------------------

TEST(PixelmapCanvas, Defaults) {
  const Canvas c;
  EXPECT_EQ(c.name, "Canvas 1");
  EXPECT_EQ(c.width, 0);
  EXPECT_EQ(c.height, 0);
  EXPECT_TRUE(c.pixelmaps.empty());
  EXPECT_EQ(c.bg_color, "#3a3a44");
  EXPECT_TRUE(c.show_bg_border);
  EXPECT_EQ(c.bg_border_color, "#6a6a78");
  EXPECT_EQ(c.bg_border_px, 3);
  EXPECT_EQ(c.logo_mode, "none");
  EXPECT_EQ(c.logo_path, "");
  EXPECT_EQ(c.logo_x, std::nullopt);
  EXPECT_EQ(c.logo_y, std::nullopt);
  EXPECT_EQ(c.logo_scale, 0.0);
  EXPECT_EQ(c.logo_opacity, 1.0);
  // regex_match has to match the whole text, so an identifier is exactly eight lower-case
  // hexadecimal digits.
  EXPECT_TRUE(std::regex_match(c.id, std::regex("[0-9a-f]{8}")));
}

// Values fall into three groups. One that converts is converted (12.7 and "12" both give 12), one
// that converts but is out of range or unknown is settled (-4 pixels of border becomes 0, an
// unknown logo mode becomes "none"), and one that cannot become a number throws ModelError. A
// negative width and an opacity of 7 are kept as given.
TEST(PixelmapCanvas, Normalisation) {
  EXPECT_EQ(Canvas(Args{{"bg_border_px", -4}}).bg_border_px, 0);
  EXPECT_EQ(Canvas(Args{{"logo_mode", "auto"}}).logo_mode, "none");
  EXPECT_EQ(Canvas(Args{{"logo_mode", "default"}}).logo_mode, "default");
  EXPECT_EQ(Canvas(Args{{"width", 12.7}}).width, 12);
  EXPECT_EQ(Canvas(Args{{"width", "12"}}).width, 12);
  EXPECT_EQ(Canvas(Args{{"width", -5}}).width, -5);
  EXPECT_EQ(Canvas(Args{{"width", 10000000}}).width, 0);  // beyond any image: automatic size
  EXPECT_EQ(Canvas(Args{{"logo_opacity", 7}}).logo_opacity, 7.0);
  EXPECT_EQ(Canvas(Args{{"logo_path", nullptr}}).logo_path, "");
  EXPECT_EQ(Canvas(Args{{"show_bg_border", ""}}).show_bg_border, false);
  EXPECT_THROW(Canvas(Args{{"width", nullptr}}), ModelError);
  EXPECT_THROW(Canvas(Args{{"height", "tall"}}), ModelError);
  EXPECT_THROW(Canvas(Args{{"logo_scale", "big"}}), ModelError);
  // Pixelmaps go in through the constructor's second argument, so their name among the settings is
  // refused as an argument error, a different type from the ModelError for a bad value.
  EXPECT_THROW(Canvas(Args{{"pixelmaps", Json::array()}}), std::invalid_argument);
}

TEST(PixelmapCanvas, Bounds) {
  Canvas c;
  EXPECT_EQ(c.bounds(), (I2{1, 1}));
  c.pixelmaps = {pm_at(0, 0, 100, 50), pm_at(200, 10, 100, 100)};
  // The far edges decide: the right one is the larger of 0+100 and 200+100, the lower one the
  // larger of 0+50 and 10+100.
  EXPECT_EQ(c.bounds(), (I2{300, 110}));
  // An explicit size counts when both sides are positive. With one side zero or negative the other
  // is ignored too, and the size comes from the pixelmaps again.
  for (auto [w, h] : {I2{0, 500}, I2{-1, 500}, I2{500, 0}, I2{500, -3}}) {
    c.width = w;
    c.height = h;
    EXPECT_EQ(c.bounds(), (I2{300, 110})) << w << " " << h;
  }
  c.width = 50;
  c.height = 40;
  EXPECT_EQ(c.bounds(), (I2{50, 40}));  // explicit, even with pixelmaps outside it
  Canvas neg;
  neg.pixelmaps = {pm_at(-80, -10, 100, 50)};
  // Measured from the origin and not from the leftmost pixelmap: -80+100 leaves 20 and -10+50
  // leaves 40. Further out, -200+100 is negative and the size stops at 1 by 1, so it never reaches
  // zero here.
  EXPECT_EQ(neg.bounds(), (I2{20, 40}));
  neg.pixelmaps = {pm_at(-200, -200, 100, 50)};
  EXPECT_EQ(neg.bounds(), (I2{1, 1}));
}

TEST(PixelmapCanvas, NextPixelmapColour) {
  Canvas c;
  EXPECT_EQ(c.next_pm_color(), "#2f6fed");
  // With the first and third palette colours taken, the answer is the second: the lowest unused
  // entry, not the one after the last used.
  c.pixelmaps = {Pixelmap(Args{{"color", DEFAULT_PM_COLORS[0]}}),
                 Pixelmap(Args{{"color", DEFAULT_PM_COLORS[2]}})};
  EXPECT_EQ(c.next_pm_color(), "#e0574d");
  c.pixelmaps = {Pixelmap(Args{{"color", "#2F6FED"}})};  // letter case counts
  EXPECT_EQ(c.next_pm_color(), "#2f6fed");
  c.pixelmaps.clear();
  for (const char* colour : DEFAULT_PM_COLORS)
    c.pixelmaps.push_back(Pixelmap(Args{{"color", colour}}));
  // Once the palette is used up the choice goes by the number of pixelmaps. Two more pixelmaps
  // move that number off a multiple of ten; with ten alone the answer would be the first colour,
  // which a plain fallback to the start would give as well.
  c.pixelmaps.push_back(Pixelmap(Args{{"color", "#000000"}}));
  c.pixelmaps.push_back(Pixelmap(Args{{"color", "#000000"}}));
  EXPECT_EQ(c.next_pm_color(), "#3aa76d");  // 12 mod 10 = 2
}

TEST(PixelmapCanvasRecord, Layout) {
  // A fixed identifier makes the whole text predictable. The order of members is part of the
  // check, and so is the form of numbers: fractional settings keep their ".0" while whole ones
  // have no point.
  const Canvas c(Args{{"id", "c1"}});
  EXPECT_EQ(
      text::json_dumps(c.to_dict()),
      R"({"id": "c1", "name": "Canvas 1", "width": 0, "height": 0, "pixelmaps": [], "bg_color": "#3a3a44", )"
      R"("show_bg_border": true, "bg_border_color": "#6a6a78", "bg_border_px": 3, "logo_mode": "none", )"
      R"("logo_path": "", "logo_x": null, "logo_y": null, "logo_scale": 0.0, "logo_opacity": 1.0})");
}

TEST(PixelmapCanvasRecord, Reading) {
  // A record without a name reads as "Canvas", while a canvas made by the constructor is called
  // "Canvas 1".
  EXPECT_EQ(Canvas::from_dict(Json::object()).name, "Canvas");
  // When the record has no logo_mode, the mode follows from the path: a path means "custom", none
  // or an empty one means "none". A logo_mode that is present but null or unknown gives "none"
  // even with a path, so the rule depends on the member being absent, not on its value being
  // unusable.
  EXPECT_EQ(Canvas::from_dict({{"logo_path", "a.png"}}).logo_mode, "custom");
  EXPECT_EQ(Canvas::from_dict({{"logo_path", ""}}).logo_mode, "none");
  EXPECT_EQ(Canvas::from_dict(Json::object()).logo_mode, "none");
  EXPECT_EQ(Canvas::from_dict({{"logo_path", "a.png"}, {"logo_mode", nullptr}}).logo_mode, "none");
  EXPECT_EQ(Canvas::from_dict({{"logo_path", "a.png"}, {"logo_mode", "sometimes"}}).logo_mode, "none");
  EXPECT_EQ(Canvas::from_dict({{"id", "abc"}}).id, "abc");
  // A blank identifier counts as a missing one, and a new one of eight characters is drawn.
  for (const Json& blank : {Json(""), Json(nullptr)})
    EXPECT_EQ(Canvas::from_dict({{"id", blank}}).id.size(), 8u);
  const Canvas nulls = Canvas::from_dict(
      {{"logo_path", nullptr}, {"logo_x", nullptr}, {"logo_y", nullptr}, {"show_bg_border", nullptr}});
  EXPECT_EQ(nulls.logo_path, "");
  EXPECT_EQ(nulls.logo_x, std::nullopt);
  EXPECT_FALSE(nulls.show_bg_border);
  EXPECT_EQ(Canvas::from_dict({{"width", 12.7}}).width, 12);
  EXPECT_EQ(Canvas::from_dict({{"width", "12"}}).width, 12);
  // Null has a meaning for a logo position, a path or a truth, as checked above, but none for
  // these numbers or for the list of pixelmaps, so there it is an error and not a default.
  for (const char* key : {"width", "height", "bg_border_px", "logo_scale", "logo_opacity", "pixelmaps"})
    EXPECT_THROW(Canvas::from_dict({{key, nullptr}}), ModelError) << key;
  EXPECT_THROW(Canvas::from_dict({{"width", "word"}}), ModelError);
  EXPECT_THROW(Canvas::from_dict({{"pixelmaps", 3}}), ModelError);
  EXPECT_THROW(Canvas::from_dict({{"pixelmaps", Json::array({"pm"})}}), ModelError);
}

TEST(PixelmapCanvasRecord, AnyValueInAnyMember) {
  // The member names come from the record a canvas writes, so a member added to it joins this test
  // without an edit here. The project's names are listed by hand, together with one that the
  // record does not have.
  testing::expect_any_value_reads_safely<Canvas>(testing::member_names(Canvas().to_dict()));
  testing::expect_any_value_reads_safely<Project>({"kind", "version", "canvases", "unknown"});
}

// ---- Project --------------------------------------------------------------------------------------

TEST(PixelmapProject, Default) {
  const Project p = Project::default_project();
  ASSERT_EQ(p.canvases.size(), 1u);
  const Canvas& c = p.canvases[0];
  EXPECT_EQ(c.name, "Canvas 1");
  ASSERT_EQ(c.pixelmaps.size(), 1u);
  EXPECT_EQ(c.pixelmaps[0].name, "Pixelmap 1");
  EXPECT_EQ(c.pixelmaps[0].color, "#2f6fed");
  // Four columns by two rows of 128-pixel tiles: 4*128 is 512 and 2*128 is 256. The canvas has no
  // size of its own, so this is the pixelmap's extent.
  EXPECT_EQ(c.bounds(), (I2{512, 256}));
  EXPECT_NE(Project::default_project().canvases[0].id, c.id);
}

TEST(PixelmapProject, DocumentShape) {
  const Json d = Project::default_project().to_dict();
  std::vector<std::string> keys;
  // Keys are gathered in the order the document holds them, so the comparison fixes their order in
  // the file and not just their presence.
  for (auto it = d.begin(); it != d.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "version", "canvases"}));
  EXPECT_EQ(d["kind"], "QOR Pixelmap project");
  EXPECT_EQ(d["version"], 1);

  EXPECT_TRUE(Project::from_dict(Json::object()).canvases.empty());
  // Neither kind nor version is checked when reading: a document with another kind and version 7
  // still gives its canvas.
  EXPECT_EQ(Project::from_dict(
                {{"kind", "Something else"}, {"version", 7}, {"canvases", Json::array({Json::object()})}})
                .canvases.size(),
            1u);
  // An empty text reads as an empty list, while the filled text "c" below is refused.
  EXPECT_TRUE(Project::from_dict({{"canvases", ""}}).canvases.empty());
  for (const Json& bad : {Json(nullptr), Json(3), Json(true), Json("c"), Json::array({1})})
    EXPECT_THROW(Project::from_dict({{"canvases", bad}}), ModelError) << bad;
  EXPECT_THROW(Project::from_dict(Json::array()), ModelError);
}

TEST(PixelmapProject, DuplicateIdentifiersAreMadeUnique) {
  // The repeats cross the kinds of object: a canvas shares "same" with its own pixelmap, two
  // routes share "r" with a power circuit, and pixelmaps on different canvases share "pm".
  // Identifiers have to be unique over the whole project, not within one list.
  const Json doc = Json::parse(R"({"canvases": [
      {"id": "same", "pixelmaps": [
          {"id": "same", "routes": [{"id": "r"}, {"id": "r"}], "power_groups": [{"id": "r"}]},
          {"id": "pm"}]},
      {"id": "c2", "pixelmaps": [{"id": "pm"}]}]})");
  const Project p = Project::from_dict(doc);
  std::vector<std::string> ids;
  for (const auto& c : p.canvases) {
    ids.push_back(c.id);
    for (const auto& pm : c.pixelmaps) {
      ids.push_back(pm.id);
      for (const auto& r : pm.routes)
        ids.push_back(r.id);
      for (const auto& g : pm.power_groups)
        ids.push_back(g.id);
    }
  }
  // A set drops repeats, so equal sizes mean that no identifier occurs twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // The first object with an identifier keeps it.
  EXPECT_EQ(p.canvases[0].id, "same");
  EXPECT_EQ(p.canvases[0].pixelmaps[0].routes[0].id, "r");
  EXPECT_EQ(p.canvases[0].pixelmaps[1].id, "pm");
  EXPECT_EQ(p.canvases[1].id, "c2");
  // A document without repeats keeps every identifier.
  const Project rich = rich_project();
  EXPECT_EQ(Project::from_dict(rich.to_dict()), rich);
}

TEST(PixelmapProject, NewIdentifiersAreDrawnUntilOneIsUnused) {
  const Project p = Project::from_dict(Json::parse(R"({"canvases": [
      {"id": "c1", "pixelmaps": [{"id": "p1", "routes": [{"id": "r1"}], "power_groups": [{"id": "g1"}]}]}]})"));
  auto used = project_ids(p);
  EXPECT_EQ(used, (std::unordered_set<std::string>{"c1", "p1", "r1", "g1"}));
  // Static, so that the lambda below reaches it without a capture.
  static std::vector<std::string> draws;
  // The first call passes over c1, g1 and p1, which the project uses, and takes new1. The second
  // passes over r1 and also new1, which the first call added to the set, and takes new2. That uses
  // up the seven draws and leaves 4+2 identifiers in the set.
  draws = {"c1", "g1", "p1", "new1", "r1", "new1", "new2"};
  testing::nid_source = [] {
    std::string id = draws.front();
    draws.erase(draws.begin());
    return id;
  };
  EXPECT_EQ(unused_id(used), "new1");
  EXPECT_EQ(unused_id(used), "new2");
  // Back to the built-in source, which gives the eight-character identifier checked below. A
  // source left in place would also feed the tests that follow.
  testing::nid_source = nullptr;
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(used.size(), 6u);
  const std::string fresh = unused_id(used);
  EXPECT_EQ(fresh.size(), 8u);
  EXPECT_EQ(used.size(), 7u);
}

TEST(PixelmapProjectFile, SaveAndLoadGiveAnEqualProject) {
  TempDir dir;
  const Project p = rich_project();
  const auto path = dir / "show.qorpixelmap.json";
  p.save(path);
  const Project back = Project::load(path);
  EXPECT_EQ(back, p);
  EXPECT_EQ(back.canvases[0].pixelmaps[0].name, "Caf\u00e9 wall \U0001F600");
  EXPECT_EQ(back.canvases[0].pixelmaps[0].id, p.canvases[0].pixelmaps[0].id);
  // Saving what was just loaded has to give the same bytes, so opening a file and saving it
  // unchanged does not alter it.
  back.save(dir / "again.qorpixelmap.json");
  EXPECT_EQ(read_all(dir / "again.qorpixelmap.json"), read_all(path));
  EXPECT_FALSE(std::filesystem::exists(dir / "show.qorpixelmap.json.tmp"));
}

TEST(PixelmapProjectFile, TextForm) {
  TempDir dir;
  const auto path = dir / "p.qorpixelmap.json";
  rich_project().save(path);
  const std::string text = read_all(path);
  EXPECT_EQ(text, project_file_text(Project::load(path)));
  ASSERT_FALSE(text.empty());
  // The file ends with the closing brace, without a line end after it.
  EXPECT_EQ(text.back(), '}');
  // A search backwards from position 0 can match there alone, so this asks whether the text starts
  // with these lines.
  EXPECT_EQ(text.rfind("{\n  \"kind\": \"QOR Pixelmap project\",\n  \"version\": 1,\n  \"canvases\": [\n", 0),
            0u);
  // The file is plain ASCII: apart from line ends there are printable characters only, and the
  // delete character 0x7f is written as an escape like the control characters.
  for (unsigned char ch : text)
    ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
  // The raw string holds the escapes as they stand in the file. A character above U+FFFF takes two
  // of them: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten bits
  // de00.
  EXPECT_NE(text.find(R"("name": "Caf\u00e9 wall \ud83d\ude00")"), std::string::npos);
  EXPECT_NE(text.find(R"("line1\nline2\r\b\f\u0001\u007f")"), std::string::npos);
  // Exponents have at least two digits, as Python writes them. The value set as 2.5e-7 therefore
  // appears as 2.5e-07.
  EXPECT_NE(text.find(R"("logo_scale": 2.5e-07)"), std::string::npos);
  EXPECT_NE(text.find(R"("row_extra_frac": 1e-05)"), std::string::npos);
  // The first pixelmap sets 0.1, so this default value comes from the second one, as do the empty
  // border colours below.
  EXPECT_NE(text.find(R"("logo_opacity": 0.6)"), std::string::npos);
  EXPECT_NE(text.find(R"("tile_border_colors": {})"), std::string::npos);
  EXPECT_NE(text.find("\"path\": [\n"), std::string::npos);
  EXPECT_NE(text.find("\"pixelmaps\": []"), std::string::npos);
}

// Python's json module, reading our file and writing the same structure back, gives the same bytes.
TEST(PixelmapProjectFile, MatchesPythonJson) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const auto path = dir / "p.qorpixelmap.json";
  rich_project().save(path);
  const std::string script = dir.path().string() + "/dump.py";
  // json.dumps escapes characters beyond ASCII by default, as the project file does, and
  // sys.stdout.write adds no line end, so the output can be compared without trimming.
  write_all(script,
            "import json, sys\n"
            "with open(sys.argv[1], encoding='utf-8') as f:\n"
            "    d = json.load(f)\n"
            "sys.stdout.write(json.dumps(d, indent=2))\n");
  const std::string python = run("/usr/bin/python3 '" + script + "' '" + path.string() + "'");
  EXPECT_EQ(python, read_all(path));
}

// A large project of many kinds of values: the rich project's canvases and twenty more of varied
// pixelmaps (extra columns and rows, labels and border colours, data runs and power circuits, unset and
// negative positions, texts that need escaping).
Project varied_large_project() {
  Project p = rich_project();
  for (int c = 0; c < 20; ++c) {
    // Even canvases get a width but no height, which leaves their size automatic. The opacity
    // 1/(c+3) gives fractions such as 1/3 that need many digits, and these must read back to the
    // same value.
    Canvas canvas(Args{{"name", "Wall " + std::to_string(c) + (c % 3 ? "" : " \u00e9\"\\")},
                       {"width", c % 2 ? 0 : 1920 + c},
                       {"logo_x", c % 4 ? Json(nullptr) : Json(-c)},
                       {"logo_opacity", 1.0 / (c + 3)}});
    for (int i = 0; i < 30; ++i) {
      // The colour depends on the pixelmaps already in the canvas. The first ten take the palette
      // in turn and later ones go by count, so each pixelmap has to be added before the next asks.
      Pixelmap pm(Args{{"name", "P" + std::to_string(i) + (i % 5 ? "" : "\t\u2014")},
                       {"color", canvas.next_pm_color()},
                       {"x", (i % 6) * 700 - 350},
                       {"y", (i / 6) * 300},
                       {"cols", 1 + i % 7},
                       {"rows", 1 + i % 4},
                       {"col_extra_frac", i % 3 ? 0.0 : 0.25},
                       {"row_extra_frac", i % 4 ? 0.0 : 0.75}});
      if (i % 2) pm.auto_border_colors();
      pm.labels.set({i % 3, 0}, "L" + std::to_string(i) + (i % 4 ? "" : "\n\U0001F600"));
      // Between none and three routes, by the remainder of i. The names and the colour are asked
      // for while the earlier routes are already in place, so the push at the end of the loop body
      // has to stay there.
      for (int r = 0; r < i % 4; ++r) {
        Route route(Args{{"name", pm.next_data_route_name()},
                         {"processor_out", pm.next_data_processor_label()},
                         {"color", pm.next_route_color()},
                         {"line_width", 1 + r}});
        // Takes the tiles where column plus row is even for the first route, odd for the second
        // and even again for the third, which gives paths with gaps between their tiles.
        for (const TileAddress& t : pm.all_tiles())
          if ((t.col + t.row + r) % 2 == 0) route.path.push_back(t);
        pm.routes.push_back(std::move(route));
      }
      if (i % 3 == 0) {
        PowerGroup power(Args{{"outlet", "Circuit " + std::to_string(i)}, {"backup_outlet", i % 2 ? "B" : ""}});
        power.path = pm.all_tiles();
        pm.power_groups.push_back(std::move(power));
      }
      canvas.pixelmaps.push_back(std::move(pm));
    }
    p.canvases.push_back(std::move(canvas));
  }
  return p;
}

// The saved text is the document tree's text of `p` and what the project's own text writer makes.
void expect_document_text(const Project& p, const std::string& saved) {
  // The tree's text and project_file_text are made separately. A member added to one writer and
  // forgotten in the other, or put in another place, fails here.
  EXPECT_EQ(saved, text::json_dumps(p.to_dict(), text::JsonFormat::indented(2, true)));
  EXPECT_EQ(saved, project_file_text(p));
}

// Python's json module reads `path` and writes it back as `saved`; false when there is no python3.
bool python_writes_back(const TempDir& dir, const std::filesystem::path& path, const std::string& saved) {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  const std::string script = dir.path().string() + "/dump.py";
  write_all(script,
            "import json, sys\n"
            "with open(sys.argv[1], encoding='utf-8') as f:\n"
            "    d = json.load(f)\n"
            "sys.stdout.write(json.dumps(d, indent=2))\n");
  // A difference is recorded as a failure, yet the function still returns true: the result says
  // whether Python was there to ask, not whether the texts agreed.
  EXPECT_EQ(run("/usr/bin/python3 '" + script + "' '" + path.string() + "'"), saved);
  return true;
}

// The saved text is written straight from the objects: it is the document tree's text byte for byte,
// and what Python's json module writes back for the same document.
TEST(PixelmapProjectFile, LargeVariedProjectSavesAsTheDocumentText) {
  TempDir dir;
  const Project p = varied_large_project();
  const auto path = dir / "large.qorpixelmap.json";
  p.save(path);
  const std::string saved = read_all(path);
  EXPECT_GT(saved.size(), 1000000u);
  expect_document_text(p, saved);
  if (!python_writes_back(dir, path, saved)) GTEST_SKIP() << "python3 is not installed";
  EXPECT_EQ(Project::load(path), p);
}

// A save hands its text to the disk in pieces as it is made: texts longer than a piece (plain, and
// with escapes whose forms straddle the pieces' edges), nesting on both sides of an edge, and numbers
// of every width still give the document text byte for byte, the text Python's json module writes
// back for the same document.
TEST(PixelmapProjectFile, TextsLongerThanAPieceSaveAsTheDocumentText) {
  TempDir dir;
  Project p = varied_large_project();
  // Stops the test before the next line takes a reference into an empty list.
  ASSERT_FALSE(p.canvases.back().pixelmaps.empty());
  Pixelmap& pm = p.canvases.back().pixelmaps[0];
  pm.name = std::string(1500000, 'n') + "\"";
  pm.labels.set({0, 0}, std::string(1100000, 'x'));
  std::string escaped;
  for (int i = 0; i < 300000; ++i)
    escaped += (i % 3 == 0) ? "\u00e9" : (i % 3 == 1) ? "\"\\" : "\x01z";
  pm.labels.set({1, 0}, escaped);
  Route r;
  // Columns jump between one and six digits: i = 12 gives 95028 and i = 13 gives 2944. Rows run
  // from 0 down to -39999, so the sign and the width both vary along the path.
  for (std::int64_t i = 0; i < 40000; ++i)
    r.path.push_back({i * 7919 % 100003, -i});
  pm.routes.push_back(r);
  const auto path = dir / "pieces.qorpixelmap.json";
  p.save(path);
  const std::string saved = read_all(path);
  EXPECT_GT(saved.size(), 5000000u);
  expect_document_text(p, saved);
  if (!python_writes_back(dir, path, saved)) GTEST_SKIP() << "python3 is not installed";
}

// A disk that fills part-way through a save (after some pieces are written) fails the save: the old
// file keeps its bytes and no temporary is left.
TEST(PixelmapProjectFile, ASaveThatFailsPartWayLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir / "keep.qorpixelmap.json";
  Project::default_project().save(path);
  const std::string before = read_all(path);
  const Project p = varied_large_project();
  const long full = static_cast<long>(project_file_text(p).size());
  // The amounts of room below are meant to run out before the end, so the text has to be longer
  // than the largest fixed one, 1 << 20 bytes.
  ASSERT_GT(full, 1L << 20);
  // The write below is a lambda without captures, so the space left on the pretended disk is kept
  // in a static.
  static std::atomic<long> room;
  // The disk is full at once, after one byte, just before and exactly at 1 << 20 bytes, and one
  // byte short of the whole text. The last case fails when nearly everything has been written.
  for (const long bytes : {0L, 1L, (1L << 20) - 1, 1L << 20, full - 1}) {
    SCOPED_TRACE(bytes);
    room = bytes;
    auto ops = platform::testing::real_file_ops();
    ops.write = [](int fd, const void* data, unsigned long size) -> long {
      const long left = room.load();
      if (left <= 0) {
        errno = ENOSPC;
        return -1;
      }
      // Writes what still fits and reports the smaller count, as a real disk does. With room for 1
      // byte the first call stores that byte and returns 1, and the next finds nothing left and
      // fails with ENOSPC. The save has to carry on after a short write and notice the failure
      // that follows.
      const long n = ::write(fd, data, std::min<unsigned long>(size, static_cast<unsigned long>(left)));
      if (n > 0) room -= n;
      return n;
    };
    {
      platform::testing::ScopedFileOps full_disk(ops);
      try {
        p.save(path);
        FAIL() << "the save succeeded";
      } catch (const ModelError& e) {
        // The system's own words for the error have to reach the message, so errno must survive
        // the clean-up between the failed write and the throw.
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(read_all(path), before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename(), "keep.qorpixelmap.json") << "a temporary was left behind";
  }
}

// A project opened through a symbolic link is saved into the file the link leads to, the link staying a
// link; the file keeps its mode; what was there before is replaced whole, also while another program
// still holds the old file open.
TEST(PixelmapProjectFile, ASaveKeepsTheLinkAndTheMode) {
  TempDir dir;
  const auto real = dir / "real.qorpixelmap.json";
  const auto link = dir / "link.qorpixelmap.json";
  Project::default_project().save(real);
  const std::string before = read_all(real);
  ::chmod(real.c_str(), 0640);
  // The link's target is a bare file name, which counts from the link's own folder and not from
  // the working directory. A save that resolved it otherwise would miss the real file.
  std::filesystem::create_symlink(real.filename(), link);
  // Opened before the save and read after it. A save that wrote into the existing file would show
  // new bytes here; replacing the file leaves this stream on the old one.
  std::ifstream reader(real, std::ios::binary);  // another program's view of the old file
  const Project p = varied_large_project();
  p.save(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_all(real), project_file_text(p));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. A new file made with the usual
  // defaults would not keep 0640 by itself.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::stringstream old_view;
  old_view << reader.rdbuf();
  EXPECT_EQ(old_view.str(), before);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"link.qorpixelmap.json", "real.qorpixelmap.json"}));
}

// Reading a file through its whole document: the JSON reader, then the project's record reader.
std::variant<Project, std::string> read_through_document(const std::string& content, const std::string& where) {
  // The two failures, text that is not JSON and JSON that is not a project, get the same wording
  // that Project::load uses, as the test compares whole messages.
  std::string error;
  const auto doc = text::json_loads(content, &error);
  if (!doc) return where + ": not a valid project file (" + error + ")";
  try {
    return Project::from_dict(*doc);
  } catch (const ModelError& e) {
    return where + ": " + e.what();
  }
}

// Turns the exception into the second alternative, so both ways of reading give a value whose
// index tells the outcome: 0 for a project, 1 for a message.
std::variant<Project, std::string> load_file(const std::filesystem::path& path) {
  try {
    return Project::load(path);
  } catch (const ModelError& e) {
    return std::string(e.what());
  }
}

// New identifiers ("n" and a count) renumbered in the order their objects come, so that projects that
// drew theirs at different counts compare equal.
Project with_drawn_ids_in_order(Project p) {
  int n = 0;
  auto fix = [&](std::string& id) {
    // Matches "n" followed by digits alone: "n12" is renumbered, while "n" and "name" stay as they
    // are. Identifiers that a file gave its objects are thus still compared as written.
    if (id.size() > 1 && id[0] == 'n' && id.find_first_not_of("0123456789", 1) == std::string::npos)
      id = "drawn " + std::to_string(++n);
  };
  for (auto& c : p.canvases) {
    fix(c.id);
    for (auto& pm : c.pixelmaps) {
      fix(pm.id);
      for (auto& r : pm.routes)
        fix(r.id);
      for (auto& g : pm.power_groups)
        fix(g.id);
    }
  }
  return p;
}

// Opening a file gives what reading its whole document gives, the same project or the same message,
// for files as the program writes them and for hand-made ones that stray from that form in every way
// the reader has to settle.
TEST(PixelmapProjectFile, OpeningGivesWhatTheDocumentGives) {
  TempDir dir;
  static int counter = 0;
  testing::nid_source = [] { return "n" + std::to_string(++counter); };
  // The argument is the whole content of the pixelmaps list, braces included, so a case can hold
  // several pixelmaps or break the syntax inside one.
  auto pm = [](const std::string& members) {
    return R"({"kind": "QOR Pixelmap project", "version": 1, "canvases": [{"name": "C", "pixelmaps": [)" +
           members + "]}]}";
  };
  // Files as the program writes them come first, then repeated keys, escaped keys, odd number
  // forms, per-tile maps with keys that name the same tile, paths of wrong shapes, older-looking
  // member names, broken escapes, deep nesting, invalid UTF-8, a byte-order mark and an empty
  // file. A form the quick reader learns to handle should get a case here.
  const std::vector<std::string> cases = {
      project_file_text(rich_project()),
      project_file_text(varied_large_project()),
      "{}",
      " \r\n\t{ \"canvases\" :\r\n[ ] }\n",
      R"({"canvases": [], "canvases": [{"name": "second"}]})",
      R"({"canvases": [{"name": "a", "name": "b", "width": 10}]})",
      R"({"canvases": [{"na\u006de": "escaped key", "width": 1e2}]})",
      R"({"canvases": [{"width": "wide"}], bad)",
      R"({"canvases": [{"width": "wide"}]} trailing)",
      R"({"canvases": [{"logo_path": "/x.png"}]})",
      R"({"canvases": [{"pixelmaps": [], "pixelmaps": [{"name": "again"}]}]})",
      R"({"canvases": [{"pixelmaps": null}]})",
      pm(R"({"name": "x", "name": "y"})"),
      pm(R"({"name": "Caf\u00e9 \ud800 \ud83d\ude00 \"q\" \\ \/"})"),
      pm(R"({"raster_cols": 4, "raster_rows": "3", "cols": 0, "col_extra_frac": 0.5})"),
      pm(R"({"cols": 1.0, "rows": -0, "x": 18446744073709551615, "y": 99999999999999999999})"),
      pm(R"({"cols": 01})"),
      pm(R"({"cols": 1.})"),
      pm(R"({"cols": NaN, "rows": Infinity, "x": -Infinity})"),
      pm(R"({"cols": true, "rows": null, "name": false})"),
      pm(R"({"extra": {"a": [1, {"b": null}]}, "more": [[]]})"),
      pm(R"({"labels": {"1,2": "a", " 1,2": "b", "1,2": "c"}})"),
      pm(R"({"labels": {"0,0": "a", "0,0": null, "x,y": "z", "1,1,1": "w", "2, 3": 7}})"),
      pm(R"({"labels": null, "tile_border_colors": ""})"),
      pm(R"({"labels": {"0,0": "a"}, "labels": {"1,0": "b"}})"),
      pm(R"({"tile_border_colors": {"0,0": "#ff0000", "0,0": "#00ff00", "+1,-0": "#0000ff"}})"),
      pm(R"({"labels": [1]})"),
      pm(R"({"routes": {}})"),
      pm(R"({"routes": null})"),
      pm(R"({"routes": [5]})"),
      pm(R"({"routes": [{"path": [[0, 0], [1, 0]]}], "routes": [{"path": [[2, 2]]}]})"),
      pm(R"({"routes": [{"path": "ab"}]})"),
      pm(R"({"routes": [{"path": ["ab"]}]})"),
      pm(R"({"routes": [{"path": [[0, 0, 0]]}]})"),
      pm(R"({"routes": [{"path": [[0.0, 1]]}]})"),
      pm(R"({"routes": [{"path": [[18446744073709551615, 1]]}]})"),
      pm(R"({"routes": [{"path": [[-3, 9223372036854775807]]}]})"),
      pm(R"({"routes": [{"path": [[1, 2]], "path": ""}]})"),
      pm(R"({"routes": [{"path": [[1, 2]], "path": [[3, 4]]}]})"),
      pm(R"({"routes": [{"processor_out_backup": "B", "kind": "power", "line_width": 0}]})"),
      pm(R"({"routes": [{"line_width": null}]})"),
      pm(R"({"power_groups": [{"tiles": [[1, 1], [0, 0], [1, 1]]}]})"),
      pm(R"({"power_groups": [{"path": [], "tiles": [[1, 1], [0, 0]]}]})"),
      pm(R"({"power_groups": [{"processor_out": "P", "backup_out": "Q", "line_width": "4"}]})"),
      pm(R"({"power_groups": [{"line_width": null}]})"),
      pm(R"({"routes": [{"path": [[0, 0]]}]}, {"id": "same"}, {"id": "same"})"),
      pm(R"({"name": "unterminated)"),
      pm(R"({"name": "raw)" "\x01" R"( control"})"),
      pm(R"({"name": "bad escape \q"})"),
      pm(R"({"name": "short \u12"})"),
      std::string(2000, '[') + std::string(2000, ']'),
      "{\"canvases\": [{\"name\": \"\xC3\x28\"}]}",
      "\xEF\xBB\xBF{}",
      "",
  };
  const auto path = dir / "p.qorpixelmap.json";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].substr(0, 200));
    write_all(path, cases[i]);
    // Both readings start counting at n1. They may still draw in a different order, which is why
    // the projects are renumbered before they are compared.
    counter = 0;
    const auto opened = load_file(path);
    counter = 0;
    const auto expected = read_through_document(cases[i], "Could not open " + path.string());
    // The text after << is evaluated when the indexes differ, and then exactly one side holds a
    // message, so std::get<1> finds it. Stopping here also protects the std::get calls below from
    // the wrong alternative.
    ASSERT_EQ(opened.index(), expected.index())
        << (opened.index() ? std::get<1>(opened) : std::get<1>(expected));
    if (expected.index() == 0)
      EXPECT_EQ(with_drawn_ids_in_order(std::get<0>(opened)), with_drawn_ids_in_order(std::get<0>(expected)));
    else
      EXPECT_EQ(std::get<1>(opened), std::get<1>(expected));
  }
  testing::nid_source = nullptr;
}

TEST(PixelmapProjectFile, LoadErrors) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"truncated", "{\"canvases\": [{\"name\": \"A\""},
      {"top-level array", "[]"},
      {"top-level null", "null"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8", "{\"canvases\": [{\"name\": \"\xC3\x28\"}]}"},
      {"trailing data", "{} {}"},
      {"canvases null", R"({"canvases": null})"},
      {"canvases a number", R"({"canvases": 5})"},
      {"canvas not an object", R"({"canvases": [5]})"},
      {"pixelmaps null", R"({"canvases": [{"pixelmaps": null}]})"},
      {"pixelmap not an object", R"({"canvases": [{"pixelmaps": [[]]}]})"},
      {"width a word", R"({"canvases": [{"width": "wide"}]})"},
      {"cols NaN", R"({"canvases": [{"pixelmaps": [{"cols": NaN}]}]})"},
      {"tile_w infinite", R"({"canvases": [{"pixelmaps": [{"tile_w": 1e400}]}]})"},
      {"labels a list", R"({"canvases": [{"pixelmaps": [{"labels": [1]}]}]})"},
      {"routes null", R"({"canvases": [{"pixelmaps": [{"routes": null}]}]})"},
      {"path null", R"({"canvases": [{"pixelmaps": [{"routes": [{"path": null}]}]}]})"},
      {"path entry a word", R"({"canvases": [{"pixelmaps": [{"routes": [{"path": ["ab"]}]}]}]})"},
      {"line_width null", R"({"canvases": [{"pixelmaps": [{"power_groups": [{"line_width": null}]}]}]})"},
      {"nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  // Syntax errors, wrong shapes and impossible numbers have to come out as the same exception
  // type, since that is what a caller of load catches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "bad.qorpixelmap.json";
    write_all(path, c.content);
    EXPECT_THROW(Project::load(path), ModelError);
  }
  try {
    // Places are counted from 1 in the message: the fault lies in the second pixelmap of the
    // second canvas, at index 1 in both lists.
    write_all(dir / "bad.qorpixelmap.json", R"({"canvases": [{}, {"pixelmaps": [{}, {"cols": "many"}]}]})");
    Project::load(dir / "bad.qorpixelmap.json");
    FAIL();
  } catch (const ModelError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("canvas 2"), std::string::npos) << msg;
    EXPECT_NE(msg.find("pixelmap 2"), std::string::npos) << msg;
    EXPECT_NE(msg.find("cols"), std::string::npos) << msg;
  }
  EXPECT_THROW(Project::load(dir / "missing.qorpixelmap.json"), ModelError);
  EXPECT_THROW(Project::load(dir.path()), ModelError);  // a folder
}

TEST(PixelmapProjectFile, HostileValuesLoadWithDefaults) {
  TempDir dir;
  const auto path = dir / "hostile.qorpixelmap.json";
  // Numbers far outside a setting's range, even ones beyond 64 bits, give the default and do not
  // refuse the file. NaN and infinity are accepted the same way for fractional settings, whereas
  // LoadErrors expects NaN for cols and an infinite tile_w to be refused.
  write_all(path, R"({"canvases": [{"width": 100000000, "height": 1e9, "pixelmaps": [
      {"tile_w": 100000, "tile_h": 1e12, "cols": 100000, "rows": 99999999999999999999999,
       "custom_w": -1e15, "x": 1e300, "name_scale": NaN, "logo_scale": Infinity, "logo_opacity": -Infinity,
       "grid_opacity": NaN, "ramp_steps": 1e15, "border_px": 1e15, "name": 5, "color": [1]}]}]})");
  const Project p = Project::load(path);
  const Canvas& c = p.canvases.at(0);
  EXPECT_EQ(c.width, 0);
  EXPECT_EQ(c.height, 0);
  const Pixelmap& pm = c.pixelmaps.at(0);
  EXPECT_EQ(pm.tile_w, 128);
  EXPECT_EQ(pm.tile_h, 128);
  EXPECT_EQ(pm.cols, 4);
  EXPECT_EQ(pm.rows, 2);
  EXPECT_EQ(pm.custom_w, 1920);
  EXPECT_EQ(pm.x, 0);
  EXPECT_EQ(pm.name_scale, 1.0);
  EXPECT_EQ(pm.logo_scale, 0.0);
  EXPECT_EQ(pm.logo_opacity, 0.6);
  EXPECT_EQ(pm.grid_opacity, 1.0);
  EXPECT_EQ(pm.ramp_steps, 18);
  EXPECT_EQ(pm.border_px, 1);
  EXPECT_EQ(pm.name, "Pixelmap 1");
  EXPECT_EQ(pm.color, "#2f6fed");
  // The canvas size was dropped to automatic and the pixelmap fell back to its default tiles, so
  // the bounds are those of a default project.
  EXPECT_EQ(c.bounds(), (I2{512, 256}));
  // What was read saves as JSON that reads back.
  p.save(path);
  EXPECT_EQ(Project::load(path), p);
  EXPECT_EQ(read_all(path).find("NaN"), std::string::npos);
}

TEST(PixelmapProjectFile, OtherLineEndsAndDuplicateKeys) {
  TempDir dir;
  const auto path = dir / "p.qorpixelmap.json";
  write_all(path,
            "{\r\n  \"canvases\": [{\"name\": \"first\"}],\r\n  \"canvases\": [{\"name\": \"A\"}, {}]\r\n}");
  const Project p = Project::load(path);
  // The later list replaces the first as a whole: two canvases, beginning with "A", and nothing
  // merged from "first".
  ASSERT_EQ(p.canvases.size(), 2u);
  EXPECT_EQ(p.canvases[0].name, "A");
}

TEST(PixelmapProjectFile, AFileTooLargeIsRefusedUnread) {
  TempDir dir;
  const auto path = dir / "huge.qorpixelmap.json";
  write_all(path, "{}");
  std::filesystem::resize_file(path, LIMIT_PROJECT_FILE_BYTES + 1);  // sparse: nothing is written
  // A file that was read would be refused as invalid JSON, because zero bytes follow the braces.
  // Getting the size message instead shows that the check comes first. One byte over 256 MB is
  // given as 257, as sizes are rounded up.
  try {
    Project::load(path);
    FAIL();
  } catch (const ModelError& e) {
    // The message gives the file's size and the limit it passes.
    EXPECT_NE(std::string(e.what()).find(": the file is 257 MB, more than a project file may hold (256 MB)"),
              std::string::npos)
        << e.what();
  }
}

// What is saved can always be opened again: a project whose file would pass the size a project file
// may have is refused at the save, with the file already there left as it was; one of exactly that
// size saves and opens. The tool's state file keeps its last readable form the same way.
TEST(PixelmapProjectFile, NoSaveWritesAFileTooLargeToOpen) {
  // Puts the limit back in a destructor, so that it also happens when a failed ASSERT or FAIL
  // returns from the test early.
  struct LimitGuard {
    ~LimitGuard() { testing::project_file_limit = LIMIT_PROJECT_FILE_BYTES; }
  } guard;
  TempDir dir;
  Project p = Project::default_project();
  // Gives 400 different tiles in a 20 by 20 block, the last being 19,19, so that the count after
  // loading shows whether a label was lost.
  for (std::int64_t i = 0; i < 400; ++i)
    p.canvases[0].pixelmaps[0].labels.set({i % 20, i / 20}, "L" + std::to_string(i));
  const std::string full = project_file_text(p);
  const auto path = dir / "p.qorpixelmap.json";

  write_all(path, "old bytes");
  testing::project_file_limit = full.size() - 1;
  try {
    p.save(path);
    FAIL() << "saved a file the limit refuses to open";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be opened again"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_all(path), "old bytes");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "p.qorpixelmap.json") << "a temporary was left behind";

  // The limit is inclusive: a file of exactly that many bytes saves and opens, and one byte less
  // room was refused above.
  testing::project_file_limit = full.size();
  p.save(path);
  EXPECT_EQ(read_all(path), full);
  EXPECT_EQ(Project::load(path).canvases[0].pixelmaps[0].labels.size(), 400u);

  const auto state = dir / "state.json";
  PixelmapToolState small;
  small.project = Project::default_project();
  testing::project_file_limit = LIMIT_PROJECT_FILE_BYTES;
  ASSERT_TRUE(write_tool_state(state, small));
  const std::string readable = read_all(state);
  PixelmapToolState big;
  big.project = p;
  testing::project_file_limit = full.size();  // the state holds the project and more
  EXPECT_FALSE(write_tool_state(state, big));
  EXPECT_EQ(read_all(state), readable);
  // Starts as true, so the false expected below shows that read_tool_state set it. The state file
  // was readable and stayed in place, and it still holds the small project without labels.
  bool moved = true;
  EXPECT_EQ(read_tool_state(state, &moved).project.canvases[0].pixelmaps[0].labels.size(), 0u);
  EXPECT_FALSE(moved);
}

// The save and the open give a file's size alike, in whole MB with a part of one counted as one: a
// project a little over the limit is never said to be as large as the limit, nor is the tool's state.
// A project file that reads, with one setting of another kind than the file writes for it: the open
// gives that setting its default, keeps the file as it was beside (noted for the window) and the save
// over it writes the project as it now stands; values of their kind (a null for no value, 0 and 1 for
// a truth) keep the file as it is. The list is read by the document reader, the others by the quick
// one: both see it.
TEST(PixelmapProjectFile, AnOpenKeepsAFileWithASettingOfTheWrongKindBeside) {
  TempDir dir;
  // Each case edits a copy of a default project's own document, so the edited setting is the one
  // thing that differs from what the program writes.
  const Json base = text::json_loads(project_file_text(Project::default_project())).value();
  struct Case {
    const char* what;
    std::function<void(Json& pm)> edit;
    // The name that the note has to give, or no value when the file should be left without a copy
    // beside it. For a setting inside a route it is the member's bare name, without the way to it.
    std::optional<std::string> setting;
  };
  const Case cases[] = {
      {"a list where a text stands", [](Json& pm) { pm["name"] = Json::array({"Keep", "me"}); }, "name"},
      {"a number where a choice stands", [](Json& pm) { pm["pattern_mode"] = 5; }, "pattern_mode"},
      {"a text where a truth stands", [](Json& pm) { pm["show_grid"] = "false"; }, "show_grid"},
      {"a number where a cable run's text stands",
       [](Json& pm) { pm["routes"] = Json::array({Json{{"id", "r1"}, {"name", 5}, {"path", Json::array()}}}); },
       "name"},
      {"values of their kind", [](Json& pm) {
         pm["show_grid"] = 1;
         pm["grid_h_div"] = nullptr;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json doc = base;
    c.edit(doc["canvases"][0]["pixelmaps"][0]);
    const std::string bytes = text::json_dumps(doc);
    const auto path = dir / "show.qorpixelmap.json";
    write_all(path, bytes);
    const Project p = Project::load(path);
    // Asked straight after the load and for this path, so the notes belong to the case at hand.
    const std::vector<platform::SetAside> told = platform::take_set_aside({path});
    if (!c.setting) {
      EXPECT_TRUE(told.empty());
      EXPECT_FALSE(std::filesystem::exists(dir / "show.qorpixelmap.json.bad"));
      continue;
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, platform::unusable_value(*c.setting));
    EXPECT_EQ(read_all(dir / "show.qorpixelmap.json.bad"), bytes);
    // Saving the repaired project replaces the file itself. The copy beside it must keep its
    // bytes, as it is the one place where the unusable value still stands.
    p.save(path);
    EXPECT_EQ(read_all(path), project_file_text(p));
    EXPECT_EQ(read_all(dir / "show.qorpixelmap.json.bad"), bytes);
    // Removed so that the next case starts without a copy. The last case expects none and would
    // otherwise find this one.
    std::filesystem::remove(dir / "show.qorpixelmap.json.bad");
  }
}

TEST(PixelmapProjectFile, SaveAndOpenSayTheSameSizeOverTheLimit) {
  struct LimitGuard {
    ~LimitGuard() { testing::project_file_limit = LIMIT_PROJECT_FILE_BYTES; }
  } guard;
  TempDir dir;
  testing::project_file_limit = std::uintmax_t{1} << 20;
  // Usable for another default project too, because identifiers have a fixed length and the text's
  // size does not depend on which ones were drawn.
  const std::size_t base = project_file_text(Project::default_project()).size();
  struct Case {
    std::size_t bytes;  // of the file
    const char* said;   // its size in the messages
  };
  // With a limit of 1 MB, one byte over it and one and a half MB are both given as 2, exactly 2 MB
  // stays 2, and seven bytes more make it 3.
  const Case cases[] = {{(1 << 20) + 1, "2"}, {(3 << 19), "2"}, {(2 << 20), "2"}, {(2 << 20) + 7, "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Project p = Project::default_project();
    // The new name takes the place of the eight characters of "Canvas 1", and the letter n is one
    // byte in the file, so the text grows to exactly the wanted size. The ASSERT below checks this
    // before the messages are compared.
    p.canvases[0].name = std::string(c.bytes - base + std::string("Canvas 1").size(), 'n');
    ASSERT_EQ(project_file_text(p).size(), c.bytes);
    const auto path = dir / "p.qorpixelmap.json";
    try {
      p.save(path);
      FAIL() << "saved a file the limit refuses to open";
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), "Could not save the project to " + path.string() + ": it would be " +
                                           c.said + " MB, more than a project file may hold (1 MB), so it "
                                           "could not be opened again");
    }
    // Written around save, which has just refused this text, so that load meets a file of the same
    // size.
    write_all(path, project_file_text(p));
    try {
      Project::load(path);
      FAIL() << "opened a file over the limit";
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), "Could not open " + path.string() + ": the file is " + c.said +
                                           " MB, more than a project file may hold (1 MB)");
    }
    PixelmapToolState state;
    state.project = Project::default_project();
    // The state's text holds more than the project, so its size without filling is measured
    // separately and the name is lengthened from there.
    const std::size_t state_base = tool_state_text(state).size();
    state.project.canvases[0].name = std::string(c.bytes - state_base + std::string("Canvas 1").size(), 's');
    ASSERT_EQ(tool_state_text(state).size(), c.bytes);
    std::string error;
    EXPECT_FALSE(write_tool_state(dir / "state.json", state, &error));
    EXPECT_EQ(error, "it would be " + std::string(c.said) + " MB, more than the tool reads back (1 MB)");
  }
}

TEST(PixelmapProjectFile, LargePerTileMapsAndPaths) {
  TempDir dir;
  Project p = Project::default_project();
  Pixelmap& pm = p.canvases[0].pixelmaps[0];
  Route r;
  // Gives 100000 different labels in 100 rows of 1000 columns, far outside the default 4 by 2
  // grid, and a path that runs over the same 35 tiles again and again. Neither may be trimmed or
  // thinned out by a save and a load.
  for (std::int64_t i = 0; i < 100000; ++i) {
    pm.labels.set({i % 1000, i / 1000}, "L" + std::to_string(i));
    r.path.push_back({i % 7, i % 5});
  }
  pm.routes.push_back(r);
  const auto path = dir / "big.qorpixelmap.json";
  p.save(path);
  const Project back = Project::load(path);
  EXPECT_EQ(back, p);
}

TEST(PixelmapProjectFile, AFailedSaveLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir / "keep.qorpixelmap.json";
  Project::default_project().save(path);
  const std::string before = read_all(path);

  auto ops = platform::testing::real_file_ops();
  // Fails from the first call, so nothing of the new file reaches the disk.
  ops.write = [](int, const void*, unsigned long) -> long {
    errno = ENOSPC;
    return -1;
  };
  {
    platform::testing::ScopedFileOps full_disk(ops);
    // A different project from the one already saved, so that a partial or full overwrite would
    // show in the bytes compared below.
    EXPECT_THROW(rich_project().save(path), ModelError);
  }
  EXPECT_EQ(read_all(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "keep.qorpixelmap.json.tmp"));

  // A folder that does not exist is not made.
  EXPECT_THROW(rich_project().save(dir / "no" / "such" / "p.qorpixelmap.json"), ModelError);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(PixelmapProjectFile, AReadOnlyFolderRefusesTheSave) {
  if (geteuid() == 0) {
    // Root writes into read-only folders: run this test again as an unprivileged user.
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    // The link leads to the running test program, which is started again for this one test as an
    // unprivileged user. There geteuid is no longer 0, so the second run goes past this branch and
    // does not start a third.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = run("setpriv --reuid=nobody --regid=nogroup --clear-groups '" + self +
                                "' --gtest_filter=PixelmapProjectFile.AReadOnlyFolderRefusesTheSave 2>&1");
    // The summary line that GoogleTest prints for one passed test. A run that failed, skipped the
    // test or did not start lacks it, and its output, with standard error folded in, is shown.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  TempDir dir;
  const auto path = dir / "keep.qorpixelmap.json";
  Project::default_project().save(path);
  const std::string before = read_all(path);
  // Without write permission the folder can be listed and its files read, but no file can be
  // created or renamed in it. The project file's own mode is unchanged, so the refusal comes from
  // the folder.
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_THROW(rich_project().save(path), ModelError);
  // Given back before the test ends, because removing the folder's contents needs write permission
  // on it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(read_all(path), before);
}

}  // namespace
}  // namespace qorpixelmap
