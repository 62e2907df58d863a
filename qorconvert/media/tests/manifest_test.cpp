// The output record: keys, the exact file text, reading, checking what it holds, merging, and what
// happens when reading or writing fails.
#include "qorconvert/media/manifest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "platform/files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/config_samples.h"
#include "qorconvert/tests/test_support.h"
#include "testing/special_files.h"
#include "text/json.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using Json = ManifestJson;

Json parse(const std::string& s) {
  return *text::json_loads(s);
}

FileRef listed(const std::string& rel) {
  auto f = std::make_shared<FileInfo>();
  f->rel_path = rel;
  return f;
}

class ManifestFiles : public ::testing::Test {
 protected:
  fs::path record() const { return manifest_path(dir_.path()); }
  std::string text() const { return test::read_file(record()).value_or("<none>"); }
  qor::test::TempDir dir_;
};

TEST(ManifestKey, SlashesAndUnicodeLowerCase) {
  EXPECT_EQ(_manifest_key("Clips\\Intro.MOV"), "clips/intro.mov");
  EXPECT_EQ(_manifest_key("clips/intro.mov"), "clips/intro.mov");
  EXPECT_EQ(_manifest_key(""), "");
  // Python's str.lower() is the oracle for names beyond A to Z.
  for (const std::string name : {"İSTANBUL/ΟΔΟΣ.mov", "Straße\\ÆØÅ.MOV", "ǅemal ΣΑΣ.mp4"}) {
    std::string want =
        test::python("import sys; print(sys.argv[1].replace('\\\\', '/').lower(), end='')", {name});
    EXPECT_EQ(_manifest_key(name), want) << name;
  }
}

TEST(ManifestText, MatchesPythonJsonWithCrLf) {
  const Json files = parse(R"({"sub/é.mov": {"overrides": {"speed": 2.0, "rotate": 90.0, "mask": [1, 2, 3, 4],
      "fps": "1e-05", "out_suffix": "_v2"}, "output": "Sub/é.mov", "skipped": true},
      "b.mov": {}, "c\\d.mov": {"removed": true, "rel": "c\\d.mov", "x": [], "y": 1e-05}})");
  const std::string ours = manifest_text(files);
  const std::string python = test::python(
      "import json, sys\n"
      "files = json.loads(sys.argv[1])\n"
      "sys.stdout.write(json.dumps({'version': 1, 'files': files}, indent=2))",
      {text::json_dumps(files)});
  EXPECT_EQ(ours, python);
  EXPECT_EQ(manifest_text(Json::object()), "{\n  \"version\": 1,\n  \"files\": {}\n}");
  for (unsigned char c : ours)
    EXPECT_LT(c, 0x80);
}

TEST_F(ManifestFiles, WhatLoadsAndWhatDoesNot) {
  EXPECT_EQ(read_manifest(dir_.path()).state, OutputManifest::State::missing);
  struct Case {
    const char* text;
    OutputManifest::State state;
  };
  const Case cases[] = {
      {"", OutputManifest::State::invalid},
      {"{\"version\": 1, \"files\": {", OutputManifest::State::invalid},
      {"[]", OutputManifest::State::invalid},
      {"{\"version\": 1}", OutputManifest::State::invalid},
      {"{\"files\": []}", OutputManifest::State::invalid},
      {"\xEF\xBB\xBF{\"files\": {}}", OutputManifest::State::invalid},
      {"{\"version\": 7, \"files\": {\"a.mov\": {\"skipped\": true}}}", OutputManifest::State::ok},
      {"{\r\n\"files\": {}\r\n}", OutputManifest::State::ok},
  };
  for (const Case& c : cases) {
    test::write_file(record(), c.text);
    const OutputManifest m = read_manifest(dir_.path());
    EXPECT_EQ(m.state, c.state) << c.text;
    if (m.state != OutputManifest::State::ok) EXPECT_TRUE(m.files.empty()) << c.text;
  }
  EXPECT_EQ(read_manifest(dir_.path()).files.size(), 0u);
}

TEST(ManifestEntries, StoredValuesAreCheckedBeforeUse) {
  const Json entry = parse(R"({"overrides": {
      "codec": "libx264", "action": "copy", "dxv_alpha": "alley", "alpha_force": "on", "key_mode": "both",
      "scale_mode": "custom", "custom_w": 1000, "custom_h": 563.0, "fps": "25", "trim_start": "00:01",
      "trim_end": "5", "_fps_hint": 25.0, "speed": 2.0, "mask": [1, 2, 3, 4], "crop": [10, 10, 0, 0],
      "hflip": true, "vflip": false, "rotate": 90.0, "reverse": true, "pingpong": false, "audio": "strip",
      "out_dir": "/media/out", "out_stem": "new name", "out_suffix": "_v2", "out_dedup": "_2", "unknown": 1},
      "output": "Show/clip.mov", "skipped": true, "removed": false})");
  const ManifestEntry e = parse_entry(entry);
  FileOverrides want;
  want.codec = "libx264";
  want.action = "copy";
  want.dxv_alpha = "alley";
  want.alpha_force = "on";
  want.key_mode = "both";
  want.scale_mode = "custom";
  want.custom_w = 1000;
  want.custom_h = 563;
  want.fps = "25";
  want.trim_start = "00:01";
  want.trim_end = "5";
  want._fps_hint = 25.0;
  want.speed = 2.0;
  want.mask = std::array<long long, 4>{1, 2, 3, 4};
  want.crop = std::array<long long, 4>{10, 10, 0, 0};
  want.hflip = true;
  want.vflip = false;
  want.rotate = 90.0;
  want.reverse = true;
  want.pingpong = false;
  want.audio = "strip";
  want.out_dir = "/media/out";
  want.out_stem = "new name";
  want.out_suffix = "_v2";
  want.out_dedup = "_2";
  EXPECT_EQ(e.overrides, want);
  EXPECT_EQ(e.output, "Show/clip.mov");
  EXPECT_TRUE(e.skipped);
  EXPECT_FALSE(e.removed);

  // Values that would reach a filter graph, a command line or a path in a shape they must not have.
  const Json bad = parse(R"({"overrides": {
      "codec": "-f", "action": "delete", "dxv_alpha": 1, "alpha_force": "maybe", "key_mode": "KEY",
      "scale_mode": "huge", "custom_w": 0, "custom_h": -4, "fps": 25, "speed": "2", "rotate": 360.0,
      "mask": "0,drawtext=textfile=/etc/passwd", "crop": [10, 10, 0], "hflip": "yes", "vflip": 1,
      "reverse": null, "audio": "loud", "out_dir": "../../elsewhere", "out_stem": 5,
      "out_suffix": ["_v2"], "out_dedup": "", "rotate_fill": "red", "has_alpha": "yes", "hap_chunks": 65,
      "wav_fmt": "32", "ame_no_prores": true, "ame_alpha_route": "maybe"},
      "output": "../../etc/x.mov", "skipped": "true", "removed": 1})");
  const ManifestEntry b = parse_entry(bad);
  EXPECT_EQ(b.overrides, FileOverrides{});
  EXPECT_EQ(b.output, "");
  EXPECT_FALSE(b.skipped);
  EXPECT_FALSE(b.removed);

  const std::pair<const char*, bool> dirs[] = {
      {"/a/b", true}, {"rel/dir", false}, {"/a/../b", false}, {"", false}};
  for (const auto& [dir, kept] : dirs)
    EXPECT_EQ(parse_overrides(Json{{"out_dir", dir}}).out_dir.has_value(), kept) << dir;
  EXPECT_FALSE(parse_overrides(parse(R"({"crop": [1.5, 2, 3, 4]})")).crop);
  EXPECT_FALSE(parse_overrides(parse(R"({"speed": Infinity})")).speed);
  EXPECT_EQ(parse_entry(parse(R"({"output": "/abs/clip.mov"})")).output, "/abs/clip.mov");
  EXPECT_EQ(parse_entry(Json::array()).overrides, FileOverrides{});
  // Name parts are kept as typed; the naming cleans them where it uses them.
  const FileOverrides names =
      parse_overrides(parse(R"({"out_stem": "Scene 1: intro", "out_suffix": "../v2"})"));
  EXPECT_EQ(names.out_stem, "Scene 1: intro");
  EXPECT_EQ(names.out_suffix, "../v2");
  EXPECT_EQ(parse_overrides(parse(R"({"scale_mode": "original"})")).scale_mode, "original");
  EXPECT_FALSE(parse_overrides(parse(R"({"hap_chunks": 0})")).hap_chunks);
  EXPECT_FALSE(parse_overrides(parse(R"({"custom_w": 100000000000})")).custom_w);
  // The rate a trim's frames count at: a number above 0 and no more than 1000 frames a second.
  const std::pair<const char*, std::optional<double>> rates[] = {
      {"29.97", 29.97},      {"30", 30.0},          {"1000", 1000.0},         {"0", std::nullopt},
      {"-25", std::nullopt}, {"1e9", std::nullopt}, {"\"30\"", std::nullopt}, {"null", std::nullopt}};
  for (const auto& [stored, kept] : rates)
    EXPECT_EQ(parse_overrides(parse(std::string(R"({"_fps_hint": )") + stored + "}"))._fps_hint, kept)
        << stored;
}

// Which stored member of an entry holds a value of another kind than the record writes for it (and
// so is dropped by the read and the next save): the entry is kept as read before that. A value of
// its kind outside its set is not one of them, nor is a null (no value).
TEST(ManifestEntries, AValueOfTheWrongKindIsNamed) {
  const struct {
    const char* entry;
    std::optional<std::string> member;
  } cases[] = {
      {R"({"overrides": {"codec": "hap", "speed": 2.0, "crop": [1, 2, 3, 4], "hflip": true}, "output": "a.mov"})",
       std::nullopt},
      {R"({"overrides": {"speed": 0, "audio": "loud", "custom_w": 0, "out_dir": "relative"}})", std::nullopt},
      {R"({"overrides": {"out_stem": null, "rotate": null}})", std::nullopt},
      {R"({"overrides": {"speed": "fast"}})", "speed"},
      {R"({"overrides": {"custom_w": "1920"}})", "custom_w"},
      {R"({"overrides": {"hflip": "no"}})", "hflip"},
      {R"({"overrides": {"reverse": 1}})", "reverse"},
      {R"({"overrides": {"codec": 5}})", "codec"},
      {R"({"overrides": {"wav_fmt": 24}})", "wav_fmt"},
      {R"({"overrides": {"fps": 25}})", "fps"},
      {R"({"overrides": {"crop": 5}})", "crop"},
      {R"({"overrides": {"mask": {"left": 1}}})", "mask"},
      {R"({"overrides": {"out_dir": ["/media"]}})", "out_dir"},
      {R"({"overrides": [1, 2]})", "overrides"},
      {R"({"output": 5})", "output"},
      {R"({"output": "a.mov", "codec": 5})", "codec"},
      {R"({"output": "a.mov", "short": ["46 of 90"]})", "short"},
      {R"({"output": "a.mov", "codec": "-bad", "short": ""})", std::nullopt},
      {R"({"skipped": "yes"})", "skipped"},
      {R"([1, 2])", "clip.mov"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unusable_entry_member(parse(c.entry), "clip.mov"), c.member) << c.entry;
}

TEST(ManifestEntries, EveryMemberComesBackAndTheStoredOrderIsKept) {
  const FileOverrides all = test::every_override();
  EXPECT_EQ(parse_overrides(overrides_json(all)), all);
  // Python's json reads back every member once, with its own type.
  const std::string keys = test::python(
      "import json, sys\n"
      "o = json.loads(sys.argv[1])\n"
      "print(len(o), type(o['speed']).__name__, type(o['hap_chunks']).__name__, o['mask'], end='')",
      {text::json_dumps(overrides_json(all))});
  EXPECT_EQ(keys, "31 float int [0, 2, 0, 4]");

  // A listed file keeps the order its members were stored in; new members follow.
  Json files = parse(R"({"a.mov": {"overrides": {"wav_fmt": "24", "speed": 2.0, "codec": "wav"}}})");
  FileRef a = listed("a.mov");
  a->overrides.codec = "wav";
  a->overrides.wav_fmt = "24";
  a->overrides.speed = 2.0;
  a->overrides.hflip = true;
  merge_manifest(files, {a}, {});
  std::vector<std::string> order;
  for (const auto& [key, value] : files["a.mov"]["overrides"].items())
    order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"wav_fmt", "speed", "codec", "hflip"}));
}

TEST(ManifestMerge, ListedRebuiltRemovedMarkedOthersUntouched) {
  Json files = parse(R"({"keep/other.mov": {"overrides": {"fps": "30"}, "custom": "anything"},
      "a.mov": {"overrides": {"speed": 3.0}, "output": "old.mov", "note": 1},
      "cleared.mov": {"overrides": {"fps": "24"}},
      "gone.mov": {"overrides": {"fps": "50"}, "output": "gone.mov", "rel": "Gone.mov"},
      "weird.mov": 5})");
  FileRef a = listed("A.mov");
  a->overrides.mask = std::array<long long, 4>{1, 2, 3, 4};
  a->overrides._fps_hint = 29.97;
  a->_recorded_out = "A.mov";
  a->_user_skipped = true;
  FileRef cleared = listed("cleared.mov");
  FileRef fresh = listed("Sub\\New.mov");
  fresh->_recorded_out = "/elsewhere/New.mov";
  FileRef unnamed = listed("");
  unnamed->_user_skipped = true;
  merge_manifest(
      files, {a, cleared, fresh, unnamed},
      {{"gone.mov", "Gone.mov"}, {"new-removed.mov", "New-Removed.mov"}, {"weird.mov", "weird.mov"}});
  EXPECT_EQ(files, parse(R"({"keep/other.mov": {"overrides": {"fps": "30"}, "custom": "anything"},
      "a.mov": {"overrides": {"_fps_hint": 29.97, "mask": [1, 2, 3, 4]}, "output": "A.mov", "skipped": true},
      "gone.mov": {"overrides": {"fps": "50"}, "output": "gone.mov", "rel": "Gone.mov", "removed": true},
      "weird.mov": {"removed": true, "rel": "weird.mov"},
      "sub/new.mov": {"output": "/elsewhere/New.mov"},
      "new-removed.mov": {"removed": true, "rel": "New-Removed.mov"}})"));
}

// The key matte this program wrote is kept in the file's entry, and read back only as an absolute
// path without ".." steps.
TEST(ManifestEntries, TheKeyMatteWrittenComesBack) {
  Json files = Json::object();
  FileRef a = listed("a.mov");
  a->_recorded_out = "a.mov";
  a->key_output = "/out/a_key.mov";
  merge_manifest(files, {a}, {});
  EXPECT_EQ(files, parse(R"({"a.mov": {"output": "a.mov", "key_output": "/out/a_key.mov"}})"));
  EXPECT_EQ(parse_entry(files["a.mov"]).key_output, "/out/a_key.mov");
  for (const char* stored : {R"({"key_output": "a_key.mov"})", R"({"key_output": "/out/../etc/a_key.mov"})",
                             R"({"key_output": 7})", R"({"key_output": ""})"})
    EXPECT_EQ(parse_entry(parse(stored)).key_output, "") << stored;
}

// An output a batch's worker recorded before the window heard of it stays through the window's save;
// one that would not be read back (a ".." step) does not.
TEST(ManifestMerge, AnOutputRecordedByAWorkerStays) {
  Json files = parse(R"({"b.mov": {"output": "b.mov"}, "c.mov": {"output": "../c.mov"}})");
  merge_manifest(files, {listed("b.mov"), listed("c.mov")}, {});
  EXPECT_EQ(files, parse(R"({"b.mov": {"output": "b.mov"}})"));
}

// A finished output's entry keeps what the entry held, in the order a save writes it, and loses the
// hand-made Skip; a new one takes the file's own settings.
TEST(ManifestEntries, AnOutputsEntryAsAWorkerWritesIt) {
  const Json stored = parse(R"({"skipped": true, "key_output": "/o/k.mov", "removed": true, "rel": "R",
                                "overrides": {"fps": "30"}, "extra": 1, "output": "old.mov"})");
  EXPECT_EQ(output_entry(&stored, parse(R"({"speed": 2.0})"), {"a.mov"}),
            parse(R"({"overrides": {"fps": "30"}, "output": "a.mov", "key_output": "/o/k.mov", "removed": true,
                      "rel": "R", "extra": 1})"));
  EXPECT_EQ(output_entry(nullptr, parse(R"({"speed": 2.0})"), {"n.mov", "", "", std::string("/o/n_key.mov")}),
            parse(R"({"overrides": {"speed": 2.0}, "output": "n.mov", "key_output": "/o/n_key.mov"})"));
  EXPECT_EQ(output_entry(nullptr, Json::object(), {"n.mov"}), parse(R"({"output": "n.mov"})"));
  // The older output's codec and mark go with it.
  const Json was = parse(R"({"output": "a.mov", "codec": "hap", "short": "3 of 9 frames: the source ends early"})");
  EXPECT_EQ(output_entry(&was, Json::object(), {"a.mov", "hap_q"}), parse(R"({"output": "a.mov", "codec": "hap_q"})"));
  EXPECT_EQ(output_entry(&was, Json::object(), {"a.mov"}), parse(R"({"output": "a.mov"})"));
  EXPECT_EQ(output_entry(&was, Json::object(), {"a.mov", "hap", "2 of 9 frames: the source ends early"}),
            parse(R"({"output": "a.mov", "codec": "hap", "short": "2 of 9 frames: the source ends early"})"));
}

// An output and its entry go in together: while the output's rename runs the record on disk is the
// old one, with the new one already written beside it, and the next moment it names the output. A
// rename that needs a second try runs without the writers' lock (an entry another writer puts in
// meanwhile stays), and the entry follows it. A rename that fails leaves the record as it was and no
// temporary; a record that cannot be written still lets the output go in place.
TEST_F(ManifestFiles, AnOutputAndItsEntryGoInTogether) {
  test::write_file(record(), R"({"version": 1, "files": {"b.mov": {"output": "b.mov"}}})");
  const std::string before = text();
  const auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != ".qorconvert.json") names.push_back(e.path().filename().string());
    return names;
  };
  const auto entries = [&] {
    return test::python("import json, sys\nf = json.load(open(sys.argv[1]))['files']\n"
                        "print(' '.join(k + '=' + str(v.get('output')) + '/' + str(v.get('codec')) for k, v in "
                        "sorted(f.items())), end='')",
                        {record().string()});
  };
  std::string during;
  std::vector<std::string> beside;
  std::vector<bool> tries;
  EXPECT_TRUE(record_placed(dir_.path(), "a.mov", Json::object(), {"A.mov", "hap_q"}, [&](bool once) {
    tries.push_back(once);
    during = text();
    beside = hidden();
  }));
  EXPECT_EQ(tries, std::vector<bool>{true});
  EXPECT_EQ(during, before);
  EXPECT_EQ(beside.size(), 1u) << "the new record, written beside the old one";
  EXPECT_EQ(entries(), "a.mov=A.mov/hap_q b.mov=b.mov/None");
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  tries.clear();
  EXPECT_TRUE(record_placed(dir_.path(), "e.mov", Json::object(), {"e.mov", "hap"}, [&](bool once) {
    tries.push_back(once);
    if (once) throw std::runtime_error("held by another program");
    EXPECT_TRUE(record_output(dir_.path(), "f.mov", Json::object(), {"f.mov", "hap_q"}));
  }));
  EXPECT_EQ(tries, (std::vector<bool>{true, false}));
  EXPECT_EQ(entries(), "a.mov=A.mov/hap_q b.mov=b.mov/None e.mov=e.mov/hap f.mov=f.mov/hap_q");
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  const std::string now = text();
  EXPECT_THROW(record_placed(dir_.path(), "c.mov", Json::object(), {"c.mov", "hap"},
                             [](bool) { throw std::runtime_error("the rename failed"); }),
               std::runtime_error);
  EXPECT_EQ(text(), now);
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  fs::remove(record());
  fs::create_directory(record());
  int placed = 0;
  EXPECT_FALSE(record_placed(dir_.path(), "d.mov", Json::object(), {"d.mov", "hap"}, [&](bool) { ++placed; }));
  EXPECT_EQ(placed, 1);
  EXPECT_TRUE(fs::is_directory(record()));
}

// Beside its output an entry keeps the codec it was written with and why it ends early, read back
// only as a codec's name and a text; an entry of an earlier version, without them, says nothing of
// either. A save writes them after "output", only with an output.
TEST(ManifestEntries, TheCodecAndTheShortMarkOfAnOutputComeBack) {
  const struct {
    const char* entry;
    std::string codec, short_mark;
  } cases[] = {
      {R"({"output": "a.mov", "codec": "hap_q", "short": "46 of 90 frames: the source ends early"})", "hap_q",
       "46 of 90 frames: the source ends early"},
      {R"({"output": "a.mov"})", "", ""},
      {R"({"output": "a.mov", "codec": "ame:3f2a"})", "ame:3f2a", ""},
      {R"({"output": "a.mov", "codec": "-f null"})", "", ""},
      {R"({"output": "a.mov", "codec": "", "short": 7})", "", ""},
  };
  for (const auto& c : cases) {
    const ManifestEntry e = parse_entry(parse(c.entry));
    EXPECT_EQ(e.codec, c.codec) << c.entry;
    EXPECT_EQ(e.short_mark, c.short_mark) << c.entry;
  }
  Json files = Json::object();
  FileRef a = listed("a.mov"), b = listed("b.mov"), c = listed("c.mov");
  a->_recorded_out = "a.mov";
  a->_recorded_codec = "hap_q";
  a->_recorded_short = "46 of 90 frames: the source ends early";
  a->_user_skipped = true;
  a->key_output = "/o/a_key.mov";
  b->_recorded_out = "b.mov";
  c->_recorded_codec = "hap";  // no output: nothing to say it of
  merge_manifest(files, {a, b, c}, {});
  EXPECT_EQ(test::python("import json, sys\nf = json.loads(sys.argv[1])\n"
                         "print([list(e) for e in f.values()], f['a.mov']['codec'], f['a.mov']['short'], end='')",
                         {text::json_dumps(files)}),
            "[['output', 'codec', 'short', 'skipped', 'key_output'], ['output']] hap_q "
            "46 of 90 frames: the source ends early");
}

// While a file converts, its worker writes its entry as the output goes in place: the window's saves
// keep what the worker wrote until the window hears of it. A worker's entry for a file the window
// knows no output of stays too; a file the window has heard of is written as the window knows it.
TEST(ManifestMerge, TheEntryAWorkerWroteStaysWhileItsFileConverts) {
  const Json worker = parse(R"({"output": "a.mov", "codec": "hap_q", "short": "3 of 9 frames: the source ends early",
                               "key_output": "/o/a_key.mov"})");
  for (const auto& [status, recorded, kept] :
       {std::tuple{STATUS_CONVERTING, "a.mov", true}, std::tuple{STATUS_PENDING, "", true},
        std::tuple{STATUS_DONE, "a.mov", false}}) {
    Json files = Json::object();
    files["a.mov"] = worker;
    FileRef a = listed("a.mov");
    a->status = std::string(status);
    a->_recorded_out = recorded;
    a->_recorded_codec = recorded[0] ? "hap" : "";
    merge_manifest(files, {a}, {});
    EXPECT_EQ(files["a.mov"], kept ? worker : parse(R"({"output": "a.mov", "codec": "hap"})")) << status;
  }
}

TEST(ManifestMerge, ClearingAMark) {
  Json files = parse(R"({"a.mov": {"overrides": {"fps": "30"}, "removed": true, "rel": "a.mov"},
                         "b.mov": {"removed": true, "rel": "b.mov"}, "c.mov": {}})");
  EXPECT_TRUE(clear_removed_mark(files, "a.mov"));
  EXPECT_TRUE(clear_removed_mark(files, "b.mov"));
  EXPECT_FALSE(clear_removed_mark(files, "c.mov"));
  EXPECT_FALSE(clear_removed_mark(files, "none.mov"));
  EXPECT_EQ(files, parse(R"({"a.mov": {"overrides": {"fps": "30"}}, "c.mov": {}})"));
}

TEST_F(ManifestFiles, SaveKeepsWhatIsNotListedAndClearLiftsOneMark) {
  test::write_file(record(), R"({"version": 1, "files": {"other.mov": {"overrides": {"fps": "30"}},
      "gone.mov": {"output": "gone.mov"}}})");
  FileRef a = listed("a.mov");
  a->_user_skipped = true;
  ASSERT_TRUE(save_manifest(dir_.path(), {a}, {{"gone.mov", "gone.mov"}}));
  EXPECT_EQ(read_manifest(dir_.path()).files,
            parse(R"({"other.mov": {"overrides": {"fps": "30"}}, "gone.mov": {"output": "gone.mov",
                "removed": true, "rel": "gone.mov"}, "a.mov": {"skipped": true}})"));
  EXPECT_FALSE(fs::exists(record().string() + ".tmp"));
  ASSERT_TRUE(clear_manifest_mark(dir_.path(), "gone.mov"));
  EXPECT_EQ(read_manifest(dir_.path()).files["gone.mov"], parse(R"({"output": "gone.mov"})"));
  // Nothing to lift: nothing written.
  const auto before = fs::last_write_time(record());
  const std::string content = text();
  EXPECT_TRUE(clear_manifest_mark(dir_.path(), "none.mov"));
  EXPECT_EQ(text(), content);
  EXPECT_EQ(fs::last_write_time(record()), before);
  // A first save of a folder with nothing to record.
  qor::test::TempDir empty;
  ASSERT_TRUE(save_manifest(empty.path(), {listed("x.mov")}, {}));
  EXPECT_EQ(test::read_file(manifest_path(empty.path())), "{\n  \"version\": 1,\n  \"files\": {}\n}");
}

// Workers write entries while the window saves the whole list: one writer at a time, so neither
// undoes the other. Read back by Python's json.
TEST_F(ManifestFiles, EntriesFromWorkersAndTheWindowsSavesAllLand) {
  std::vector<FileRef> list;
  for (int i = 0; i < 40; ++i)
    list.push_back(listed("w" + std::to_string(i) + ".mov"));
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = t; i < 40; i += 4)
        EXPECT_TRUE(record_output(dir_.path(), "w" + std::to_string(i) + ".mov", Json::object(),
                                  {"w" + std::to_string(i) + ".mov"}));
    });
  for (int k = 0; k < 20; ++k)
    EXPECT_TRUE(save_manifest(dir_.path(), list, {}));
  for (std::thread& w : workers)
    w.join();
  const std::string outputs = test::python(R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
print(doc["version"], sum(1 for k, v in doc["files"].items() if v.get("output") == k))
)",
                                           {record().string()});
  EXPECT_EQ(outputs, "1 40\n");
}

TEST_F(ManifestFiles, ARecordThatIsNotARecordIsKeptAsideBeforeTheFirstWrite) {
  // Each one is kept: the first as .bad, the later ones numbered beside it.
  int n = 0;
  for (const std::string& bad :
       {std::string("\xEF\xBB\xBF{\"version\": 1, \"files\": {}}"),
        std::string("{\"version\": 1, \"files\": {\"a.mov\": {\"remo"), std::string("[1, 2]")}) {
    test::write_file(record(), bad);
    ASSERT_TRUE(save_manifest(dir_.path(), {listed("b.mov")}, {{"c.mov", "c.mov"}}));
    EXPECT_EQ(test::read_file(record().string() + (n == 0 ? ".bad" : ".bad." + std::to_string(n))), bad);
    if (n > 0)
      EXPECT_TRUE(fs::exists(record().string() + (n == 1 ? ".bad" : ".bad." + std::to_string(n - 1))));
    ++n;
    EXPECT_EQ(read_manifest(dir_.path()).files, parse(R"({"c.mov": {"removed": true, "rel": "c.mov"}})"));
  }
}

TEST_F(ManifestFiles, ARecordThatCannotBeReadIsLeftAlone) {
  // A record that cannot be read at all (here: a folder in its place) is never replaced; the save
  // reports that it did not write.
  fs::create_directory(record());
  test::write_file(record() / "inside", "x");
  EXPECT_EQ(read_manifest(dir_.path()).state, OutputManifest::State::unreadable);
  EXPECT_FALSE(save_manifest(dir_.path(), {listed("a.mov")}, {}));
  EXPECT_FALSE(clear_manifest_mark(dir_.path(), "a.mov"));
  EXPECT_TRUE(fs::exists(record() / "inside"));
  EXPECT_FALSE(fs::exists(record().string() + ".bad"));
}

TEST_F(ManifestFiles, APipeInTheRecordsPlaceIsLeftAloneAndNothingWaitsOnIt) {
  ASSERT_EQ(::mkfifo(record().c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::optional<OutputManifest::State> state;
  bool saved = true;
  std::thread reader([&] {
    state = read_manifest(dir_.path()).state;
    saved = save_manifest(dir_.path(), {listed("a.mov")}, {});
    done = true;
  });
  const bool ended = test::wait_until([&] { return done.load(); });
  if (!ended) {
    // Free the blocked reader so the test ends: a writer with one byte, then end of file.
    for (int i = 0; i < 2 && !done; ++i) {
      const int fd = ::open(record().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        (void)!::write(fd, "x", 1);
        ::close(fd);
      }
      test::wait_until([&] { return done.load(); }, std::chrono::seconds(2));
    }
  }
  reader.join();
  EXPECT_TRUE(ended) << "the record's reader waited on the pipe";
  EXPECT_EQ(state, OutputManifest::State::unreadable);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(fs::is_fifo(record()));
  EXPECT_FALSE(fs::exists(record().string() + ".bad"));
}

// Whatever lies under the record's name, neither a scan nor the save at close waits on it or reads
// it to its end: what is no file (a pipe, a device, a folder, a loop of links, links to them) is
// left exactly as it was and not written over; a file past the limit is kept aside as a damaged one.
TEST_F(ManifestFiles, NothingUnderTheRecordsNameHoldsTheReaderOrIsWrittenInto) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  for (const auto& c : qor::test::special_files("64 MB")) {
    const fs::path node = c.make(record(), outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    const bool huge = fs::is_regular_file(fs::symlink_status(record()));
    EXPECT_EQ(read_manifest(dir_.path()).state,
              huge ? OutputManifest::State::invalid : OutputManifest::State::unreadable)
        << c.what;
    EXPECT_EQ(save_manifest(dir_.path(), {listed("a.mov")}, {{"c.mov", "c.mov"}}), huge) << c.what;
    if (huge) {
      EXPECT_EQ(qor::test::stat_line(record().string() + ".bad"), before) << c.what << ": kept aside whole";
      EXPECT_EQ(read_manifest(dir_.path()).files, parse(R"({"c.mov": {"removed": true, "rel": "c.mov"}})"));
    } else {
      EXPECT_EQ(qor::test::stat_line(node), before) << c.what << ": left as it was";
      EXPECT_FALSE(fs::exists(fs::symlink_status(record().string() + ".bad"))) << c.what;
    }
    fs::remove_all(record().string() + ".bad");
    fs::remove_all(record());
  }
}

TEST_F(ManifestFiles, AFailedWriteLeavesTheOldRecordAndNoTemporary) {
  const std::string old = "{\"version\": 1, \"files\": {\"a.mov\": {\"skipped\": true}}}";
  test::write_file(record(), old);
  FileRef b = listed("b.mov");
  b->_user_skipped = true;
  static int fail_errno = 0;
  for (const int err : {EACCES, ENOSPC}) {
    fail_errno = err;
    platform::testing::FileOps ops = platform::testing::real_file_ops();
    if (err == EACCES) {
      ops.rename = [](const char*, const char*) {
        errno = fail_errno;
        return -1;
      };
    } else {
      ops.write = [](int, const void*, unsigned long) -> long {
        errno = fail_errno;
        return -1;
      };
    }
    platform::testing::ScopedFileOps scoped(ops);
    EXPECT_FALSE(save_manifest(dir_.path(), {b}, {})) << std::strerror(err);
    EXPECT_EQ(text(), old) << std::strerror(err);
    EXPECT_FALSE(fs::exists(record().string() + ".tmp")) << std::strerror(err);
  }
  // The next save that works writes the whole state.
  ASSERT_TRUE(save_manifest(dir_.path(), {b}, {}));
  EXPECT_EQ(read_manifest(dir_.path()).files,
            parse(R"({"a.mov": {"skipped": true}, "b.mov": {"skipped": true}})"));
}

TEST_F(ManifestFiles, NamesThatAreNotUtf8DoNotStopTheSave) {
  FileRef odd = listed("caf\xE9.mov");
  odd->_user_skipped = true;
  FileRef fine = listed("fine.mov");
  fine->_user_skipped = true;
  ASSERT_TRUE(save_manifest(dir_.path(), {odd, fine}, {}));
  const OutputManifest m = read_manifest(dir_.path());
  ASSERT_EQ(m.state, OutputManifest::State::ok);
  EXPECT_TRUE(m.files.contains("fine.mov"));
  EXPECT_EQ(m.files.size(), 2u);
}

// The save's rules and a worker's entry written out in Python, over Python's own dict (key order kept
// as the record keeps it) and json.dumps: the record each step of `ops` leaves, from the record at
// argv[1]. The overrides the list holds are codec, fps and speed, whose fixed order is that one.
constexpr const char* kRecordModel = R"PY(
import json, sys
FIXED = ["codec", "fps", "speed"]
def overrides(new, stored):
    out = {}
    for k in (list(stored) if isinstance(stored, dict) else []) + FIXED:
        if k in new and k not in out:
            out[k] = new[k]
    return out
def save(files, listed, removed):
    for f in listed:
        key = f["key"]
        stored = files.get(key)
        entry = {}
        ov = overrides(f["ov"], stored.get("overrides") if isinstance(stored, dict) else None)
        if ov:
            entry["overrides"] = ov
        out, codec, short, keyo = f["out"], f["codec"], f["short"], f["key_output"]
        if key in files and (f["converting"] or not out):
            w = stored if isinstance(stored, dict) else {}
            if w.get("output"):
                out, codec, short, keyo = w["output"], w.get("codec", ""), w.get("short", ""), w.get("key_output", "")
        if out:
            entry["output"] = out
            if codec:
                entry["codec"] = codec
            if short:
                entry["short"] = short
        if f["skipped"]:
            entry["skipped"] = True
        if keyo:
            entry["key_output"] = keyo
        if entry:
            files[key] = entry
        else:
            files.pop(key, None)
    for key, rel in removed:
        e = files.get(key)
        entry = dict(e) if isinstance(e, dict) else {}
        entry["removed"] = True
        entry.setdefault("rel", rel)
        files[key] = entry
def output(files, o):
    stored = files.get(o["key"])
    had = isinstance(stored, dict)
    e = {}
    if had and "overrides" in stored:
        e["overrides"] = stored["overrides"]
    elif o["ov"]:
        e["overrides"] = o["ov"]
    e["output"] = o["out"]
    if o["codec"]:
        e["codec"] = o["codec"]
    if had and "key_output" in stored:
        e["key_output"] = stored["key_output"]
    for m, v in (stored.items() if had else []):
        if m not in ("skipped", "codec", "short") and m not in e:
            e[m] = v
    files[o["key"]] = e
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
for op in json.load(open(sys.argv[2], encoding="utf-8")):
    if "save" in op:
        save(files, op["save"]["listed"], op["save"]["removed"])
    elif "output" in op:
        output(files, op["output"])
    else:
        files[op["edit"]["key"]]["output"] = op["edit"]["output"]
sys.stdout.write(json.dumps({"version": 1, "files": files}, indent=2))
)PY";

// "" when `ours` is `theirs`, else where they part, with some text of each around it (a whole record's
// text in a failure message would be megabytes).
std::string first_difference(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return "";
  std::size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at])
    ++at;
  const std::size_t from = at < 200 ? 0 : at - 200;
  return "the texts part at byte " + std::to_string(at) + " of " + std::to_string(ours.size()) + " and " +
         std::to_string(theirs.size()) + ":\nours:   ..." + ours.substr(from, 400) + "\nPython: ..." +
         theirs.substr(from, 400);
}

// A save of a long list over a record of as many entries, and workers' entries between saves, give the
// record Python's model of the same steps writes, byte for byte: 20,000 listed files (outputs, their own
// settings in another order than the stored ones, hand-made skips, files converting whose worker wrote
// their output, files with nothing to keep whose stored entries go, names that share a key by letter
// case, names beyond ASCII) over 20,000 stored entries of every kind (entries of no file listed, removed
// marks, values no save writes, an entry that is no object), 1,000 removed marks; then 120 outputs'
// entries, an edit another program makes in place without changing the record's length (which the
// next entry keeps), and a second save.
TEST_F(ManifestFiles, ALongListOverALongRecordSavesAsPythonsModelOfTheSameSteps) {
  constexpr int kStored = 20000, kListed = 20000;
  Json stored = Json::object();
  // Appended to the object's members as they are: operator[] looks every key up from the first.
  auto& members = static_cast<Json::object_t::Container&>(stored.get_ref<Json::object_t&>());
  for (int i = 0; i < kStored; ++i) {
    const std::string n = std::to_string(i);
    static const char* const shapes[] = {
        R"({"overrides": {"speed": 2.0, "codec": "hap_q"}, "output": "o.mov", "codec": "hap"})",
        R"({"output": "o.mov", "short": "3 of 9 frames: the source ends early", "x": [1, {"a": null}]})",
        R"({"skipped": true})", R"({"removed": true, "rel": "K.mov"})", "5", "{}",
        R"({"output": "o.mov", "codec": "hap", "key_output": "/keys/k_key.mov"})"};
    Json entry = parse(shapes[i % 7]);
    if (entry.is_object() && entry.contains("output")) entry["output"] = "o" + n + ".mov";
    members.emplace_back("k" + n + ".mov", std::move(entry));
  }
  test::write_file(record(), text::json_dumps(Json{{"version", 1}, {"files", stored}}));
  const fs::path start = dir_.path() / "start.json";
  fs::copy_file(record(), start);

  std::vector<FileRef> list;
  Json described = Json::array();
  for (int j = kStored / 2; j < kStored / 2 + kListed; ++j) {
    const std::string n = std::to_string(j);
    FileRef f = listed(j % 997 == 0 ? "Ünï/K" + n + ".mov" : "K" + n + ".mov");
    f->status = std::string(STATUS_PENDING);
    Json ov = Json::object();
    switch (j % 5) {
      case 0:
        f->overrides.codec = "hap_q";
        f->overrides.fps = "30";
        ov = {{"codec", "hap_q"}, {"fps", "30"}};
        f->_recorded_out = "o" + n + ".mov";
        f->_recorded_codec = "hap_q";
        break;
      case 2:
        f->_user_skipped = true;
        f->overrides.speed = 0.5;
        ov = {{"speed", 0.5}};
        break;
      case 3:
        f->status = std::string(STATUS_CONVERTING);
        break;
      case 4:
        f->_recorded_out = "sub/o" + n + ".mov";
        f->_recorded_short = "1 of 2 frames: the source ends early";
        f->key_output = "/keys/" + n + "_key.mov";
        break;
      default:
        break;
    }
    list.push_back(f);
    // Every 1,000th file is listed twice, under another letter case: the second one, with nothing of
    // its own, takes the entry away again.
    if (j % 1000 == 1) list.push_back(listed("k" + n + ".MOV"));
  }
  for (const FileRef& f : list)
    described.push_back({{"key", _manifest_key(f->rel_path)},
                         {"ov", overrides_json(f->overrides)},
                         {"out", f->_recorded_out},
                         {"codec", f->_recorded_codec},
                         {"short", f->_recorded_short},
                         {"key_output", f->key_output.value_or("")},
                         {"skipped", f->_user_skipped},
                         {"converting", f->status == STATUS_CONVERTING}});
  std::map<std::string, std::string> removed;
  for (int i = 0; i < 1000; ++i)
    removed[i % 2 ? "k" + std::to_string(i * 20) + ".mov" : "gone" + std::to_string(i) + ".mov"] =
        "K" + std::to_string(i * 20) + ".mov";
  Json removed_pairs = Json::array();
  for (const auto& [key, rel] : removed)
    removed_pairs.push_back({key, rel});

  Json ops = Json::array();
  const auto model = [&] {
    const fs::path steps = dir_.path() / "steps.json";
    test::write_file(steps, text::json_dumps(ops));
    return test::python(kRecordModel, {start.string(), steps.string()});
  };
  ASSERT_TRUE(save_manifest(dir_.path(), list, removed));
  ops.push_back({{"save", {{"listed", described}, {"removed", removed_pairs}}}});
  EXPECT_EQ(first_difference(text(), model()), "") << "the first save";

  // Workers' entries, of listed files and of others; an edit in place by another program between them.
  for (int j = kStored / 2 + kListed - 120; j < kStored / 2 + kListed; ++j) {
    const std::string key = j % 3 ? "k" + std::to_string(j) + ".mov" : "new" + std::to_string(j) + ".mov";
    const Json ov = j % 2 ? Json::object() : Json{{"speed", 1.5}};
    ASSERT_TRUE(record_output(dir_.path(), key, ov, {"w" + std::to_string(j) + ".mov", "hap"}));
    ops.push_back({{"output", {{"key", key}, {"ov", ov}, {"out", "w" + std::to_string(j) + ".mov"}, {"codec", "hap"}}}});
    if (j == kStored / 2 + kListed - 40) {
      std::fstream in_place(record(), std::ios::in | std::ios::out | std::ios::binary);
      const std::string now = text(), was = "\"w" + std::to_string(j) + ".mov\"";
      ASSERT_NE(now.find(was), std::string::npos);
      in_place.seekp(static_cast<std::streamoff>(now.find(was)));
      in_place << "\"W" << j << ".mov\"";
      in_place.close();
      ASSERT_EQ(text().size(), now.size());
      ops.push_back({{"edit", {{"key", key}, {"output", "W" + std::to_string(j) + ".mov"}}}});
    }
  }
  EXPECT_EQ(first_difference(text(), model()), "") << "the workers' entries and the edit";

  for (std::size_t k = 0; k < list.size(); k += 5) {
    list[k]->_user_skipped = !list[k]->_user_skipped;
    described[k]["skipped"] = list[k]->_user_skipped;
    list[k]->status = std::string(STATUS_DONE);
    described[k]["converting"] = false;
  }
  ASSERT_TRUE(save_manifest(dir_.path(), list, removed));
  ops.push_back({{"save", {{"listed", described}, {"removed", removed_pairs}}}});
  EXPECT_EQ(first_difference(text(), model()), "") << "the second save";
}

TEST(ManifestOutput, InsideTheOutputFolderIsRelative) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/Out/Show/clip.mov", "/out", "Show/clip.mov"},
      {"/out/Show/clip.mov", "/out/", "Show/clip.mov"},
      {"/elsewhere/clip.mov", "/out", "/elsewhere/clip.mov"},
      {"/output/clip.mov", "/out", "/output/clip.mov"},
      {"/out/../x/clip.mov", "/out", "../x/clip.mov"},
  };
  for (const auto& [out, root, want] : cases)
    EXPECT_EQ(manifest_out_str(out, root), want) << out << " in " << root;
}

}  // namespace
}  // namespace qorconvert
