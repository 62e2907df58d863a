// The presets' "Export to JSON…" onto a full disk (a tmpfs of the test's own), clicked as a user
// does: the box names the file chosen and the reason, never the temporary the export is written
// under; an older file of that name stays as it was and nothing is left beside it, as Python reads
// and lists them. A program of its own: the disk is made before the test's display starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/tests/x_input.h"
#include "testing/small_disk.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PresetExportOnAFullDisk : public testing::PanelTest<> {
 protected:
  PresetExportOnAFullDisk() : PanelTest("qorgen-exportdisk") {}

  qor::test::TempDir disk_folder_{"qorgen-disk"};
  qor::test::SmallDisk disk_{disk_folder_.path() / "disk", 1 << 20};
};

TEST_F(PresetExportOnAFullDisk, SaysWhichFileAndWhy) {
  if (!disk_.ready()) GTEST_SKIP() << disk_.why_not();
  ensure_config_dir();
  QORGeneratorTab& t = open();
  const fs::path target = disk_.path() / "presets export.json";
  t._ask_save_json = [&target](const std::string&) { return target.string(); };
  v("v_preset_name").set("Studio A");
  t._save_preset();
  tk().call({t.nb, "select", t.tab_queue});
  tk().update();
  std::ofstream(target, std::ios::binary) << "{\"an\": \"older export\"}";
  disk_.fill();

  // The row of the presets' list: the list, then Load, Delete, Export and Import.
  const std::string row = tk().call({"winfo", "parent", t.cb_presets});
  const std::string button = tk().call_list({"pack", "slaves", row}).at(3);
  const auto n = [&](const char* what) { return std::stoi(tk().call({"winfo", what, button})); };
  const std::size_t before = boxes_.size();
  testing::click_at(tk(), n("rootx") + n("width") / 2, n("rooty") + n("height") / 2);
  ASSERT_TRUE(tk().run_until([&] { return boxes_.size() > before; }, 10s));
  EXPECT_EQ(boxes_.back().text, "Could not export: " + target.string() + " (no space left on device)");

  const platform::ProcessResult r =
      testing::run({"python3", "-c",
                    "import json, os, sys\np = sys.argv[1]\n"
                    "print(json.load(open(p, encoding='utf-8')), sorted(os.listdir(os.path.dirname(p))))",
                    target.string()});
  EXPECT_EQ(r.out, "{'an': 'older export'} ['filler', 'presets export.json']\n") << r.err_tail;
}

}  // namespace
}  // namespace qorgenerator
