// The tool's settings files.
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
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/tests/tree_fixture.h"
#include "testing/special_files.h"
#include "text/json.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
using testing::run;
using testing::slurp;
namespace fs = std::filesystem;

// A configuration or profiles file is never written into what is no file: whatever lies under the
// name (a pipe, a link to a device or a pipe, a folder, a loop of links, a huge file) is kept aside
// as it lies, earlier copies kept, and a new file written; nothing is waited on.
TEST(SyncSettingsFiles, AWriteKeepsWhatIsNoFileAsideAndNeverWritesIntoIt) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "qorsync-config.json";
  const std::filesystem::path outside = tmp.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(file.string() + ".bad") << "an earlier copy";
  for (const auto& c : qor::test::special_files("8 MB")) {
    std::filesystem::remove(file);
    const std::filesystem::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    bool bad = false;
    std::string reason;
    EXPECT_FALSE(read_json(file.string(), &bad, nullptr, &reason)) << c.what;
    EXPECT_TRUE(bad) << c.what;
    EXPECT_EQ(reason, c.reason);
    std::string error;
    ASSERT_TRUE(write_json(file.string(), Json{{"mode", "update"}}, &error, profiles_shape_ok))
        << c.what << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.what;
    EXPECT_EQ(text::json_loads(*platform::read_file(file)), (Json{{"mode", "update"}})) << c.what;
    const std::filesystem::path kept = file.string() + ".bad.1";
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    std::filesystem::remove_all(kept);
  }
}

}  // namespace
}  // namespace qorsync
