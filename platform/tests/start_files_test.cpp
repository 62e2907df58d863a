// The one call that writes a start file: what the start could not keep aside is kept before the
// first write over it, what the writer's own read finds unusable goes aside as it lies, and a write
// that cannot keep what lies there leaves it byte for byte. The files are judged by cmp, stat and
// Python's json, never by our own reader.
#include "platform/start_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "testing/small_disk.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Whether the two files hold the same bytes, as cmp sees them.
bool same_bytes(const fs::path& a, const fs::path& b) {
  return run_process({{"cmp", "-s", a.string(), b.string()}}).exit_code == 0;
}

// The JSON object `p` holds, as Python prints it; "" when Python cannot read one there.
std::string python_json(const fs::path& p) {
  const char* const script =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], 'rb'))\n"
      "print(d if isinstance(d, dict) else '', end='')";
  const ProcessResult r = run_process({{"/usr/bin/python3", "-c", script, p.string()}});
  return r.exit_code == 0 ? r.out : "";
}

// The names in `dir`, as Python lists them, sorted.
std::string names_in(const fs::path& dir) {
  const char* const script = "import os, sys\nprint(sorted(os.listdir(sys.argv[1])), end='')";
  return run_process({{"/usr/bin/python3", "-c", script, dir.string()}}).out;
}

// `names` as Python prints the sorted list of them.
std::string listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (const std::string& n : names)
    out += (out.size() > 1 ? ", '" : "'") + n + "'";
  return out + "]";
}

// A damaged start file that could not be set aside as it was read (every name of the copies taken)
// is not written over: the write says why and leaves it as it was. Once a name is free, the next
// write keeps it there first and writes the new file; the write after that keeps nothing more.
TEST(ReplaceStartFile, AFileTheStartCouldNotSetAsideIsKeptBeforeTheFirstWrite) {
  qor::test::TempDir dir;
  const fs::path file = dir / "last.json";
  put(file, "{\"mode\": ");
  put(dir / "original", "{\"mode\": ");
  put(file.string() + ".bad", "");
  for (int n = 1; n <= 999; ++n)
    put(file.string() + ".bad." + std::to_string(n), "");
  const std::optional<SetAside> aside = set_aside_start_file(file, "not valid JSON");
  ASSERT_TRUE(aside);
  EXPECT_TRUE(aside->kept_as.empty());
  take_set_aside({file});

  std::string error;
  EXPECT_FALSE(replace_start_file(file, "{\"mode\": \"update\"}", &error));
  EXPECT_EQ(save_failure_notice(file, error),
            "last.json could not be saved (every name up to '" + file.string() + ".bad.999' is taken)");
  EXPECT_TRUE(same_bytes(file, dir / "original"));
  StagedFile staged;
  EXPECT_FALSE(stage_start_file(staged, file, &error)) << "nor staged over";
  EXPECT_EQ(staged.fd(), -1);

  fs::remove(file.string() + ".bad.500");
  ASSERT_TRUE(replace_start_file(file, "{\"mode\": \"update\"}", &error)) << error;
  EXPECT_TRUE(same_bytes(file.string() + ".bad.500", dir / "original"));
  EXPECT_EQ(python_json(file), "{'mode': 'update'}");
  ASSERT_TRUE(replace_start_file(file, "{\"mode\": \"mirror\"}", &error)) << error;
  EXPECT_EQ(python_json(file), "{'mode': 'mirror'}");
  std::vector<std::string> names = {"last.json", "last.json.bad", "original"};
  for (int n = 1; n <= 999; ++n)
    names.push_back("last.json.bad." + std::to_string(n));
  EXPECT_EQ(names_in(dir.path()), listed(names)) << "no second copy, no temporary";
  EXPECT_TRUE(take_set_aside({file}).empty()) << "a write tells nothing of its own";
}

// What the writer's own read just found unusable goes aside as it lies (a pipe stays a pipe, a
// folder a folder), beside an earlier copy that stays, and a new file is written; nothing is noted.
// Found usable, a file is replaced as it is.
TEST(ReplaceStartFile, WhatTheWritersReadFoundUnusableGoesAsideAsItLies) {
  qor::test::TempDir dir;
  const fs::path file = dir / "profiles.json";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  put(file.string() + ".bad", "an earlier copy");
  put(outside / "earlier", "an earlier copy");
  for (const qor::test::SpecialFile& c : qor::test::special_files("8 MB")) {
    SCOPED_TRACE(c.what);
    const fs::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty());
    const std::string before = qor::test::stat_line(node);
    fs::path went;
    std::string error;
    ASSERT_TRUE(replace_start_file(file, "{\"profiles\": []}", &error,
                                   {.found_unusable = true, .set_aside_as = &went}))
        << error;
    EXPECT_EQ(went, file.string() + ".bad.1");
    EXPECT_EQ(qor::test::stat_line(c.moves ? went : node), before) << "kept as it lay";
    EXPECT_EQ(python_json(file), "{'profiles': []}");
    EXPECT_TRUE(take_set_aside({file}).empty());
    fs::remove_all(went);
    fs::remove(file);
  }
  put(file, "{\"profiles\": 5}");
  EXPECT_EQ(names_in(dir.path()), listed({"outside", "profiles.json", "profiles.json.bad"}));
  EXPECT_TRUE(same_bytes(file.string() + ".bad", outside / "earlier"));
  std::string error;
  fs::path went = "untouched";
  ASSERT_TRUE(replace_start_file(file, "{\"profiles\": [{}]}", &error, {.set_aside_as = &went})) << error;
  EXPECT_EQ(went, "untouched");
  EXPECT_EQ(python_json(file), "{'profiles': [{}]}");
}

// On a full disk the copy of a file held as it was read cannot be made: the write fails with the
// disk's reason and leaves the file and the folder as they were. With room again, the same write
// makes the copy, then replaces the file; the staged write waits the same way.
TEST(ReplaceStartFile, AFullDiskLeavesAHeldFileAsItWas) {
  qor::test::TempDir dir;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 64 * 1024);
  const fs::path file = disk.path() / "qorgenerator_state.json";
  const std::string stored = "{\"patterns\": {\"pat_fps\": \"25\\u0000\"}}";
  put(file, stored);
  put(dir / "original", stored);
  disk.fill();
  ASSERT_TRUE(keep_start_copy(file, stored, unusable_value("pat_fps")).kept_as.empty());
  take_set_aside({file});

  std::string error;
  EXPECT_FALSE(replace_start_file(file, "{}", &error));
  EXPECT_EQ(save_failure_notice(file, error),
            "qorgenerator_state.json could not be saved (no space left on device)");
  StagedFile staged;
  EXPECT_FALSE(stage_start_file(staged, file, &error));
  EXPECT_TRUE(same_bytes(file, dir / "original"));
  EXPECT_EQ(names_in(disk.path()), listed({"filler", "qorgenerator_state.json"}));

  fs::resize_file(disk.path() / "filler", 0);
  ASSERT_TRUE(stage_start_file(staged, file, &error)) << error;
  ASSERT_TRUE(staged.write("{\"ltc\": {}}", &error)) << error;
  ASSERT_TRUE(staged.commit(&error)) << error;
  EXPECT_TRUE(same_bytes(file.string() + ".bad", dir / "original"));
  EXPECT_EQ(python_json(file), "{'ltc': {}}");
  EXPECT_EQ(names_in(disk.path()),
            listed({"filler", "qorgenerator_state.json", "qorgenerator_state.json.bad"}));
}

// A file the user picks is written whole, as any file that matters is; when it is a start file this
// process holds as it was read (one it could not set aside, here with every name of the copies
// taken), the pick is refused in one line, under whatever name the dialog gave it, and the file and
// its folder stay as they were. Once a copy can be kept, the copy comes first and then the write.
TEST(ReplacePickedFile, WritesWhatIsPickedButNeverOverAHeldStartFile) {
  qor::test::TempDir dir;
  const fs::path picked = dir / "export.json";
  put(picked, "{\"older\": 1}");
  std::string error;
  ASSERT_TRUE(replace_picked_file(picked, "{\"presets\": {\"A\": 1}}", &error)) << error;
  EXPECT_EQ(python_json(picked), "{'presets': {'A': 1}}");
  ASSERT_TRUE(replace_picked_file(dir / "new.json", "{\"b\": \"\u00fc\"}", &error)) << error;
  EXPECT_EQ(python_json(dir / "new.json"), "{'b': '\u00fc'}");

  const fs::path held = dir / "state" / "qorgenerator_state.json";
  fs::create_directories(held.parent_path());
  fs::create_directory_symlink("state", dir / "link");
  put(held, "{\"ltc\": ");
  put(dir / "original", "{\"ltc\": ");
  put(held.string() + ".bad", "");
  for (int n = 1; n <= 999; ++n)
    put(held.string() + ".bad." + std::to_string(n), "");
  ASSERT_TRUE(set_aside_start_file(held, "not valid JSON"));
  take_set_aside({held});
  const std::string before = names_in(held.parent_path());

  const std::string refused = "cannot write '" + held.string() +
                              "': it is a file the program could not use as it started, and no copy of it "
                              "can be kept: every name up to '" + held.string() + ".bad.999' is taken";
  for (const fs::path& as : {held, dir / "link" / "qorgenerator_state.json", dir / "state" / "." / held.filename()}) {
    SCOPED_TRACE(as.string());
    EXPECT_FALSE(replace_picked_file(as, "{\"presets\": {}}", &error));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    if (as == held) EXPECT_EQ(error, refused);
    EXPECT_NE(error.find("no copy of it can be kept"), std::string::npos) << error;
    StagedFile staged;
    EXPECT_FALSE(stage_picked_file(staged, as, &error));
    EXPECT_EQ(staged.fd(), -1);
    EXPECT_TRUE(same_bytes(held, dir / "original"));
    EXPECT_EQ(names_in(held.parent_path()), before) << "no copy, no temporary";
  }

  fs::remove(held.string() + ".bad.7");
  StagedFile staged;
  ASSERT_TRUE(stage_picked_file(staged, dir / "link" / "qorgenerator_state.json", &error)) << error;
  ASSERT_TRUE(staged.write("{\"presets\": {}}", &error)) << error;
  ASSERT_TRUE(staged.commit(&error)) << error;
  EXPECT_TRUE(same_bytes(held.string() + ".bad.7", dir / "original")) << "kept beside itself first";
  EXPECT_EQ(python_json(held), "{'presets': {}}");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  ASSERT_TRUE(replace_picked_file(held, "{\"presets\": {\"B\": 2}}", &error)) << error;
  EXPECT_EQ(python_json(held), "{'presets': {'B': 2}}");
}

}  // namespace
}  // namespace platform
