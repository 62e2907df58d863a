// The tool's settings files: "profiles.json" written byte for byte as Python's json writes it, what
// this version does not know kept through a load and a save, and a file that cannot be read set
// aside as ".bad" and told once. Python's json is the judge of what is written.
#include "qorsync/engine/profiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/tests/tree_fixture.h"
#include "testing/small_disk.h"
#include "testing/special_files.h"
#include "text/json.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
using testing::slurp;
namespace fs = std::filesystem;

// The settings folder under a temporary APPDATA for one test, and APPDATA as it was after it.
class SettingsFolder {
 public:
  SettingsFolder() {
    if (const char* old = std::getenv("APPDATA")) saved_ = old;
    ::setenv("APPDATA", tmp_.str().c_str(), 1);
  }
  ~SettingsFolder() {
    if (saved_)
      ::setenv("APPDATA", saved_->c_str(), 1);
    else
      ::unsetenv("APPDATA");
  }
  fs::path dir() const { return tmp_ / "QOR Sync"; }

 private:
  TempDir tmp_;
  std::optional<std::string> saved_;
};

// What the Python script `body` prints about `files` (sys.argv[1:]; the first is also `path`).
std::string python(const std::string& body, const std::vector<fs::path>& files) {
  std::vector<std::string> argv = {"python3", "-c", "import json, os, sys\npath = sys.argv[1]\n" + body};
  for (const fs::path& f : files)
    argv.push_back(f.string());
  auto r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return r.out;
}

// A start file of the tool's is never written into what is no file: whatever lies under the name (a
// pipe, a link to a device or a pipe, a folder, a loop of links, a huge file) is kept aside as it
// lies, earlier copies kept, and a new file written; nothing is waited on. A file the user picked to
// save to is never moved: what is no file is refused and left as it lies, and a regular file, however
// large, is replaced.
TEST(SyncSettingsFiles, AWriteKeepsWhatIsNoFileAsideAndNeverWritesIntoIt) {
  TempDir tmp;
  const std::filesystem::path own = tmp.path() / "last.json", picked = tmp.path() / "qorsync-config.json";
  const std::filesystem::path outside = tmp.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(own.string() + ".bad") << "an earlier copy";
  for (const auto& c : qor::test::special_files("8 MB")) {
    std::filesystem::remove(own);
    const std::filesystem::path node = c.make(own, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    bool bad = false;
    std::string reason;
    EXPECT_FALSE(read_json(own.string(), &bad, nullptr, &reason)) << c.what;
    EXPECT_TRUE(bad) << c.what;
    EXPECT_EQ(reason, c.reason);
    std::string error;
    ASSERT_TRUE(write_start_json(own.string(), Json{{"mode", "update"}}, &error, profiles_shape_ok))
        << c.what << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(own))) << c.what;
    EXPECT_EQ(text::json_loads(*platform::read_file(own)), (Json{{"mode", "update"}})) << c.what;
    const std::filesystem::path kept = own.string() + ".bad.1";
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    std::filesystem::remove_all(kept);
  }
  for (const auto& c : qor::test::special_files("8 MB")) {
    std::filesystem::remove(picked);
    const std::filesystem::path node = c.make(picked, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(picked, ec);
    const std::string before = qor::test::stat_line(node);
    std::string error;
    EXPECT_EQ(write_json(picked.string(), Json{{"mode", "update"}}, &error), regular) << c.what << ": " << error;
    if (regular) {
      EXPECT_EQ(text::json_loads(*platform::read_file(picked)), (Json{{"mode", "update"}})) << c.what;
    } else {
      EXPECT_NE(error.find(picked.filename().string()), std::string::npos) << c.what << ": " << error;
      EXPECT_EQ(qor::test::stat_line(node), before) << c.what << ": left as it was";
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(picked.string() + ".bad"))) << c.what;
    std::filesystem::remove_all(picked);
  }
}

// "Save config…" over a file of the user's on a full disk, whether it holds a configuration or
// something else under the name: the save fails with the disk's reason, and the file is left under
// its name byte for byte, nothing moved away and nothing left beside it (as Python lists the
// folder). With room again, the same save replaces it.
TEST(SyncSettingsFiles, ASaveOnAFullDiskLeavesTheUsersFileAsItWas) {
  const char* const contents[] = {
      "My notes, not a configuration.\n",
      "[1, 2, 3]",
      "{\"mode\": \"update\", \"pairs\": [], \"excludes\": [\"*.tmp\"]}",
      "",
  };
  TempDir tmp;
  QOR_SMALL_DISK_OR_SKIP(disk, tmp.path() / "disk", 1 << 20);
  const fs::path file = disk.path() / "qorsync-config.json";
  const Json config{{"mode", "mirror"}, {"pairs", Json::array()}, {"excludes", Json::array({std::string(4000, 'x')})}};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    put(file, content);
    disk.fill();
    std::string error;
    EXPECT_FALSE(write_json(file.string(), config, &error));
    EXPECT_EQ(platform::save_failure_notice(file, error),
              "qorsync-config.json could not be saved (no space left on device)");
    EXPECT_EQ(python("sys.stdout.write(repr(open(path, 'rb').read()))\n"
                     "print(sorted(os.listdir(os.path.dirname(path))))\n",
                     {file}),
              python("sys.stdout.write(repr(sys.argv[2].encode()))\nprint(['filler', 'qorsync-config.json'])\n",
                     {file, content}));
    fs::remove(disk.path() / "filler");
    ASSERT_TRUE(write_json(file.string(), config, &error)) << error;
    EXPECT_EQ(python("print(json.load(open(path, encoding='ascii')) == json.loads(sys.argv[2]))\n",
                     {file, config.dump()}),
              "True\n");
  }
}

// The file is the one Python's json.dumps(..., indent=2) gives for the same object: its three keys in
// the writer's order, every profile as it stands, ASCII only (non-ASCII and control characters as
// \u escapes, surrogate pairs above the first plane), no newline at the end.
TEST(SyncProfiles, WrittenByteForByteAsPythonWritesThem) {
  SettingsFolder settings;
  const std::vector<SyncProfile> profiles = {
      Json{{"name", "Work \u2014 \u00fc"},
           {"mode", "update"},
           {"pairs", Json::array({Json{{"left", "/data/\u00fc"}, {"right", "/mnt/\U0001F600"}}})},
           {"excludes", Json::array({"*.tmp", "a\"b\\c\n\x01\x7f/"})},
           {"auto", Json{{"enabled", true}, {"minutes", 15}, {"mode", "queued"}}},
           {"extra", Json{{"ratio", 0.1}, {"half", 1.5}, {"big", 1e16}, {"none", nullptr}, {"empty", Json::array()},
                          {"nothing", Json::object()}}}},
      Json{{"name", "New"}, {"mode", "mirror"}, {"pairs", Json::array()}, {"auto", Json{{"enabled", false}, {"minutes", 1440}}}},
  };
  const std::string path = profiles_path();
  EXPECT_EQ(path, (settings.dir() / "profiles.json").string());
  std::string error;
  ASSERT_TRUE(write_profiles(path, profiles, "Work \u2014 \u00fc", "1000x680+10+20", false, &error)) << error;
  const std::string want = python(R"PY(
d = {"current": "Work \u2014 \u00fc", "geometry": "1000x680+10+20", "profiles": [
  {"name": "Work \u2014 \u00fc", "mode": "update", "pairs": [{"left": "/data/\u00fc", "right": "/mnt/\U0001F600"}],
   "excludes": ["*.tmp", "a\"b\\c\n\x01\x7f/"], "auto": {"enabled": True, "minutes": 15, "mode": "queued"},
   "extra": {"ratio": 0.1, "half": 1.5, "big": 1e16, "none": None, "empty": [], "nothing": {}}},
  {"name": "New", "mode": "mirror", "pairs": [], "auto": {"enabled": False, "minutes": 1440}}]}
open(path, "rb").read().decode("ascii")
sys.stdout.write(json.dumps(d, indent=2))
)PY",
                                  {path});
  EXPECT_EQ(slurp(path), want);
  // No temporary is left beside it.
  EXPECT_EQ(testing::files_below(settings.dir()), std::set<std::string>{"profiles.json"});
}

// Keys this version does not know, in profiles and in their parts, are written back where they stood,
// with their values as they were; the writer's own three keys are all the file holds at the top.
TEST(SyncProfiles, UnknownKeysSurviveALoadAndASave) {
  SettingsFolder settings;
  const fs::path file = settings.dir() / "profiles.json";
  put(file, R"({"future": {"x": 1}, "current": "B", "profiles": [
    {"z-first": 1, "name": "A", "extra": {"keep": [1, {"deep": "x"}], "when": 1.25}, "mode": "twoway",
     "pairs": [{"left": "/l", "right": "/r", "note": "kept"}, {"right": "/only-right"}],
     "auto": {"mode": "background", "later": null, "enabled": true, "minutes": "30"}},
    {"name": "B"}, {}], "geometry": "900x500+1+2"})");
  const fs::path original = settings.dir() / "original.json";
  fs::copy_file(file, original);
  StoredProfiles stored = read_profiles(file.string());
  EXPECT_FALSE(stored.damaged);
  EXPECT_EQ(stored.current, "B");
  EXPECT_EQ(read_geometry(file.string()), "900x500+1+2");
  ASSERT_TRUE(write_profiles(file.string(), stored.profiles, stored.current, read_geometry(file.string()), false));
  EXPECT_EQ(python(R"PY(
def read(p):
    with open(p, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=lambda pairs: pairs)
old, new = read(sys.argv[2]), read(path)
print([k for k, v in new])
new, old = dict(new), dict(old)
print(new["profiles"] == old["profiles"], new["current"], new["geometry"])
)PY",
                   {file, original}),
            "['current', 'geometry', 'profiles']\nTrue B 900x500+1+2\n");
}

// A profiles file that cannot be used as it stands is moved aside to "profiles.json.bad" as it is
// read, byte for byte, and the tool starts with no profiles; its notice is told once. An earlier copy
// is never replaced: the next goes to "profiles.json.bad.1". A file spoilt after the start goes aside
// before the next write. A missing file is no damage and tells nothing.
TEST(SyncProfiles, ADamagedFileIsSetAsideAsBad) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"profiles\": []}", "not valid JSON"},  // a byte-order mark
      {"{\"profiles\": [{\"name\": \"A\"}", "not valid JSON"},  // cut short
      {"", "not valid JSON"},
      {"[{\"name\": \"A\"}]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"{\"profiles\": {\"name\": \"A\"}}", "not a list of profiles"},
      {"{\"profiles\": [{\"name\": \"A\"}, 7]}", "not a list of profiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    SettingsFolder settings;
    const fs::path file = settings.dir() / "profiles.json";
    const fs::path bad = settings.dir() / "profiles.json.bad";
    put(file, c.content);
    StoredProfiles stored = read_profiles(profiles_path());
    EXPECT_TRUE(stored.profiles.empty());
    EXPECT_EQ(stored.current, "");
    EXPECT_FALSE(stored.damaged);  // it could be moved
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(bad), c.content);
    EXPECT_EQ(start_notice(), std::string("profiles.json could not be read (") + c.reason +
                                  "); it was kept as profiles.json.bad and the defaults are in use");
    EXPECT_EQ(start_notice(), "");

    // The next save writes a sound file beside the copy, which stays as it was.
    ASSERT_TRUE(write_profiles(profiles_path(), {}, "", "", stored.damaged));
    EXPECT_EQ(python("print(json.load(open(path, encoding='ascii')))\n", {file}),
              "{'current': '', 'geometry': '', 'profiles': []}\n");
    EXPECT_EQ(slurp(bad), c.content);

    // Damaged again before the next start: the earlier copy stays, this one is numbered.
    put(file, c.content);
    read_profiles(profiles_path());
    EXPECT_EQ(slurp(bad), c.content);
    EXPECT_EQ(slurp(settings.dir() / "profiles.json.bad.1"), c.content);
    EXPECT_EQ(start_notice(), std::string("profiles.json could not be read (") + c.reason +
                                  "); it was kept as profiles.json.bad.1 and the defaults are in use");

    // Spoilt while the tool runs: set aside before it is written over.
    put(file, c.content);
    ASSERT_TRUE(write_profiles(profiles_path(), {Json{{"name", "P"}}}, "P", "", false));
    EXPECT_EQ(slurp(settings.dir() / "profiles.json.bad.2"), c.content);
    EXPECT_EQ(python("print(json.load(open(path, encoding='ascii'))['profiles'])\n", {file}),
              "[{'name': 'P'}]\n");
  }

  SettingsFolder settings;
  StoredProfiles none = read_profiles(profiles_path());
  EXPECT_TRUE(none.profiles.empty());
  EXPECT_FALSE(none.damaged);
  EXPECT_EQ(start_notice(), "");
  EXPECT_TRUE(fs::is_empty(settings.dir()));
}

}  // namespace
}  // namespace qorsync
