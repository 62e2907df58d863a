// What a tool tells the user of its files: a save that failed ("<name> could not be saved
// (<reason>)") from the writers' own failures on a real full disk, a removed folder and what is no
// file; a run of failed autosaves told once; and a start file that reads but holds a value the
// program cannot use, copied beside and noted, whose next write waits for that copy.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/start_files.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  return read_file(p).value_or("<missing>");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The notice of a real failed write of `target`, and what is left in its folder.
std::string failed_save(const fs::path& target, const std::string& data = "{}") {
  std::string error;
  if (atomic_write_file(target, data, ".tmp", &error)) return "<written>";
  return save_failure_notice(target, error);
}

// The full disk is made before anything else of the test's (see testing/small_disk.h).
TEST(SaveFailureNotice, NamesTheFileAndTheWritersOwnReason) {
  qor::test::TempDir dir;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 64 * 1024);
  const fs::path full = disk.path() / "QOR Sync";
  fs::create_directories(full);
  std::ofstream(full / "last.json") << "{\"mode\": \"update\"}";
  disk.fill();
  EXPECT_EQ(failed_save(full / "last.json", std::string(5000, ' ')),
            "last.json could not be saved (no space left on device)");
  EXPECT_EQ(slurp(full / "last.json"), "{\"mode\": \"update\"}");
  EXPECT_EQ(names_in(full), std::vector<std::string>{"last.json"}) << "no temporary is left";

  // A folder that has gone, a folder whose name holds the text that ends a path in an error, and
  // what is no regular file at the name.
  const fs::path odd = dir / "a': b";
  fs::create_directories(odd);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  struct Case {
    fs::path target;
    std::string notice;
  };
  const Case cases[] = {
      {dir / "gone" / "qorgenerator_state.json",
       "qorgenerator_state.json could not be saved (no such file or directory)"},
      {odd / "gone" / "profiles.json", "profiles.json could not be saved (no such file or directory)"},
      {dir / "fifo.json", "fifo.json could not be saved (it is a pipe, not a regular file)"},
      {dir / "folder.json", "folder.json could not be saved (it is a folder, not a regular file)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failed_save(c.target), c.notice) << c.target;
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
}

// The clause is taken from every form the writers' errors take; the system's texts lose their
// capital, except where it is an abbreviation's.
TEST(SaveFailureNotice, TakesTheClauseOfEachErrorForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"cannot write '/s/a.json.1.2.tmp': No space left on device", "no space left on device"},
      {"cannot write '/s/a.json.1.2.tmp': I/O error", "I/O error"},
      {"cannot rename '/s/a.tmp' to '/s/a': Invalid cross-device link", "invalid cross-device link"},
      {"cannot replace '/s/a: b': the file is read-only", "the file is read-only"},
      {"cannot keep '/s/a' aside: every name up to '/s/a.bad.999' is taken",
       "every name up to '/s/a.bad.999' is taken"},
      {"cancelled", "cancelled"},
  };
  for (const auto& [error, reason] : cases)
    EXPECT_EQ(error_reason(error), reason) << error;
  EXPECT_EQ(save_failure_notice("/s/qorpixelmap_state.json", cases[0].first),
            "qorpixelmap_state.json could not be saved (no space left on device)");
}

TEST(AutosaveNotice, TellsTheFirstFailureOfEachRunOnly) {
  AutosaveNotice notice;
  const fs::path file = "/s/last.json";
  const std::string error = "cannot write '/s/last.json.1.1.tmp': No space left on device";
  const std::string told = "last.json could not be saved (no space left on device)";
  const std::pair<bool, std::string> steps[] = {
      {true, ""}, {false, told}, {false, ""}, {false, ""}, {true, ""}, {false, told}, {true, ""}, {true, ""},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(notice.after(steps[i].first, file, steps[i].first ? "" : error), steps[i].second)
        << "save " << i;
}

// A start file that reads but holds a value that does not fit is copied beside as it is, noted with
// the sentence of the files set aside, and left where it is. When no copy can be made, the file is
// not written over until one is.
TEST(KeepStartCopy, CopiesNotesAndHoldsTheNextWriteUntilTheCopyIsMade) {
  qor::test::TempDir dir;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 64 * 1024);
  const fs::path file = disk.path() / "last.json";
  const std::string stored = "{\"pairs\": 5, \"excludes\": [\"*.tmp\"]}";
  std::ofstream(file) << stored;

  const SetAside copy = keep_start_copy(file, stored, unusable_value("pairs"));
  EXPECT_EQ(copy.kept_as, disk.path() / "last.json.bad");
  EXPECT_EQ(slurp(copy.kept_as), stored);
  EXPECT_EQ(slurp(file), stored);
  const std::vector<SetAside> told = take_set_aside({file});
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(
      set_aside_notice(told[0]),
      "last.json could not be read (the value of \"pairs\" cannot be used); it was kept as last.json.bad "
      "and the defaults are in use");
  EXPECT_TRUE(settle_start_copy(file)) << "nothing is owed";

  // The next start finds other bytes, with the disk full: no copy, and the notice says the file is
  // left as it is.
  const std::string later = "{\"pairs\": 5, \"excludes\": [\"*.mov\"]}";
  std::ofstream(file) << later;
  disk.fill();
  const SetAside none = keep_start_copy(file, later, unusable_value("mode"));
  EXPECT_TRUE(none.kept_as.empty());
  EXPECT_NE(none.error.find("No space left on device"), std::string::npos) << none.error;
  EXPECT_EQ(take_set_aside({file}).size(), 1u);
  std::string error;
  EXPECT_FALSE(settle_start_copy(file, &error));
  EXPECT_EQ(error_reason(error), "no space left on device") << error;
  EXPECT_FALSE(fs::exists(disk.path() / "last.json.bad.1"));
  // Room again: the copy is made from the file as it lies, once.
  fs::resize_file(disk.path() / "filler", 0);
  EXPECT_TRUE(settle_start_copy(file, &error)) << error;
  EXPECT_EQ(slurp(disk.path() / "last.json.bad.1"), later);
  EXPECT_TRUE(settle_start_copy(file));
  EXPECT_EQ(names_in(disk.path()),
            (std::vector<std::string>{"filler", "last.json", "last.json.bad", "last.json.bad.1"}));
}

// The file is held as it was read until its first write: a copy the user took away meanwhile is made
// again before the write, and a file that another writer replaced since is written over as it is.
TEST(KeepStartCopy, TheFirstWriteFindsTheCopyOfWhatWasReadInPlace) {
  qor::test::TempDir dir;
  const fs::path file = dir / "profiles.json";
  const std::string stored = "{\"profiles\": [{\"name\": \"A\", \"mode\": 5}]}";
  std::ofstream(file) << stored;
  ASSERT_EQ(keep_start_copy(file, stored, unusable_value("mode")).kept_as, dir / "profiles.json.bad");
  take_set_aside({file});
  fs::remove(dir / "profiles.json.bad");
  std::string error;
  ASSERT_TRUE(settle_start_copy(file, &error)) << error;
  EXPECT_EQ(slurp(dir / "profiles.json.bad"), stored);
  ASSERT_TRUE(atomic_write_file(file, "{}", ".tmp", &error)) << error;
  EXPECT_TRUE(settle_start_copy(file)) << "held no longer";
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"profiles.json", "profiles.json.bad"}));

  // Another writer put a file of its own there since the start: nothing of it is copied.
  const fs::path other = dir / "last.json";
  std::ofstream(other) << "{\"pairs\": 5}";
  ASSERT_FALSE(keep_start_copy(other, "{\"pairs\": 5}", unusable_value("pairs")).kept_as.empty());
  take_set_aside({other});
  fs::remove(dir / "last.json.bad");
  std::ofstream(other) << "{\"pairs\": []}";
  EXPECT_TRUE(settle_start_copy(other, &error)) << error;
  EXPECT_FALSE(fs::exists(dir / "last.json.bad"));
}

}  // namespace
}  // namespace platform
