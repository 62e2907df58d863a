/*
 * Checks how finished files reach their final name: through a hidden partial beside the target,
 * then a rename, or through a plain copy that reports progress. The tests work on real files in a
 * temporary folder and look at contents, mode, modification time and what is left in the folder. A
 * RunContext carries the message queue and the cancel token, and null members stand for a run
 * without them. Failures arrive as std::runtime_error, and the old output has to survive them.
 */
#include "qorconvert/engine/output_files.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::progress_of;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;

TEST(HandOver, PartialPathAndSameFile) {
  EXPECT_EQ(partial_path("/out/clip.mov"), fs::path("/out/.clip.qorpart.mov"));
  // Just the last extension is split off, with its case kept, so the partial still ends in what
  // names the container.
  EXPECT_EQ(partial_path("/out/a.b.MP4"), fs::path("/out/.a.b.qorpart.MP4"));
  // Near the 255-byte limit: a short name of its own, distinct per output, with the extension.
  const std::string a = std::string(246, 'a') + ".mov", b = std::string(246, 'b') + ".mov";
  // The longest stem that keeps its own name: 1 for the dot + 242 + 8 for ".qorpart" + 4 for
  // ".mov" = 255.
  EXPECT_EQ(partial_path("/out/" + std::string(242, 'a') + ".mov").filename().string().size(), 255u);
  // These names are 250 bytes long, and the usual 9 extra would make 259, so the short form has to
  // step in.
  const fs::path pa = partial_path("/out/" + a), pb = partial_path("/out/" + b);
  EXPECT_EQ(pa.parent_path(), fs::path("/out"));
  EXPECT_EQ(pa.filename().string().size(), 1u + 16 + 8 + 4);
  EXPECT_EQ(pa.extension(), ".mov");
  EXPECT_NE(pa, pb);
  // The name depends on the output path alone, so a later call finds the same partial again; the
  // tests below rely on that.
  EXPECT_EQ(pa, partial_path("/out/" + a));
  TempFolder tmp;
  fs::create_directory(tmp / "src");
  write_all(tmp / "src/clip.mov", "x");
  fs::create_directory_symlink(tmp / "src", tmp / "link");
  EXPECT_TRUE(same_file(tmp / "src/clip.mov", tmp / "link/clip.mov"));
  EXPECT_TRUE(same_file(tmp / "src/clip.mov", tmp.dir / "src/./clip.mov"));
  // other.mov does not exist: the answer is false, not an exception.
  EXPECT_FALSE(same_file(tmp / "src/clip.mov", tmp / "src/other.mov"));
}

TEST(HandOver, ReplaceWithRetry) {
  TempFolder tmp;
  RunContext ctx;
  write_all(tmp / "a.tmp", "new");
  write_all(tmp / "a.mov", "old");
  _replace_with_retry(ctx, tmp / "a.tmp", tmp / "a.mov");
  EXPECT_EQ(read_all(tmp / "a.mov"), "new");
  EXPECT_FALSE(fs::exists(tmp / "a.tmp"));
  // A missing temporary is not retried: the error comes at once.
  EXPECT_THROW(_replace_with_retry(ctx, tmp / "gone.tmp", tmp / "a.mov", 40, 1000.0), std::runtime_error);
  platform::CancelToken cancel;
  cancel.cancel();
  write_all(tmp / "b.tmp", "b");
  try {
    // The token is cancelled before the call, so the rename must not happen even though nothing
    // blocks it.
    _replace_with_retry(RunContext{nullptr, &cancel, nullptr}, tmp / "b.tmp", tmp / "b.mov");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  // A cancelled replace leaves the temporary in place; removing it is up to the caller.
  EXPECT_TRUE(fs::exists(tmp / "b.tmp"));
}

TEST(HandOver, CopyIntoWatchFolder) {
  TempFolder tmp;
  write_all(tmp / "clip.mov", "data");
  // Five hours back, so that a copy merely stamped with the current time cannot pass the check
  // below.
  const auto mtime = fs::last_write_time(tmp / "clip.mov") - std::chrono::hours(5);
  fs::last_write_time(tmp / "clip.mov", mtime);
  fs::create_directory(tmp / "watch");
  _copy_into_watch(RunContext{}, tmp / "clip.mov", tmp / "watch/qorconv_0123456789ab.mov");
  EXPECT_EQ(read_all(tmp / "watch/qorconv_0123456789ab.mov"), "data");
  EXPECT_EQ(fs::last_write_time(tmp / "watch/qorconv_0123456789ab.mov"), mtime);
  EXPECT_FALSE(fs::exists(tmp / "watch/qorconv_0123456789ab.tmppart"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "watch"), fs::directory_iterator()), 1);
  // Names up to the system's 255 bytes: the temporary still fits, and nothing else is left.
  for (const std::size_t len : {247u, 252u, 255u}) {
    // 8 bytes of prefix and 4 of extension are taken off, so the whole name is exactly len bytes.
    // Swapping ".mov" for ".tmppart" adds 4: 247 gives 251 and fits, 252 gives 256 and does not.
    const std::string name = "qorconv_" + std::string(len - 8 - 4, 'n') + ".mov";
    ASSERT_EQ(name.size(), len);
    _copy_into_watch(RunContext{}, tmp / "clip.mov", tmp / "watch" / name);
    EXPECT_EQ(read_all(tmp / "watch" / name), "data") << len;
  }
  // The first copy and the three long names; a forgotten temporary would make it more.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "watch"), fs::directory_iterator()), 4);
}

// An encode handed over onto a symbolic link replaces the file the link leads to, with that file's
// mode, and the link stays; a link that leads nowhere gets its file at the name it gives.
TEST(HandOver, PlacedEncodesFollowLinks) {
  TempFolder tmp;
  fs::create_directories(tmp / "real");
  write_all(tmp / "real/a.mov", "old");
  ::chmod((tmp / "real/a.mov").c_str(), 0640);
  fs::create_symlink("real/a.mov", tmp / "a.mov");
  fs::create_symlink(tmp / "a.mov", tmp / "b.mov");  // a chain
  EXPECT_EQ(placement_target(tmp / "b.mov"), tmp / "real/a.mov");
  // The partial belongs beside the real file, not beside the link: a rename works only within one
  // file system, and the link may lead to another.
  const fs::path part = partial_path(placement_target(tmp / "b.mov"));
  EXPECT_EQ(part.parent_path(), tmp / "real");
  write_all(part, "new");
  ::chmod(part.c_str(), 0600);
  // The destination is passed as the link's own name, so the function has to resolve the chain
  // itself.
  _place_encoded(RunContext{}, part, tmp / "b.mov");
  EXPECT_TRUE(fs::is_symlink(tmp / "a.mov"));
  EXPECT_TRUE(fs::is_symlink(tmp / "b.mov"));
  EXPECT_EQ(read_all(tmp / "real/a.mov"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "real/a.mov").c_str(), &st), 0);
  // 0640 comes from the replaced file; the partial's 0600 must not carry over. The mask also
  // covers the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(part));
  fs::create_symlink("real/gone.mov", tmp / "dangling.mov");
  EXPECT_EQ(placement_target(tmp / "dangling.mov"), tmp / "real/gone.mov");
  // Nothing exists at this name, so it is its own target.
  EXPECT_EQ(placement_target(tmp / "plain.mov"), tmp / "plain.mov");
}

TEST(HandOver, SafeUnlinkAndNormPath) {
  TempFolder tmp;
  fs::create_directory(tmp / "dir");
  // The folder is empty, so a bare fs::remove would delete it; _safe_unlink has to leave
  // directories alone.
  _safe_unlink(tmp / "dir");
  _safe_unlink(tmp / "missing");
  _safe_unlink(std::nullopt);
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
  write_all(tmp / "f", "x");
  // The real file comes last, so an empty or missing entry must not end the loop early.
  _discard_partial({std::nullopt, tmp / "missing", tmp / "f"});
  EXPECT_FALSE(fs::exists(tmp / "f"));
  EXPECT_EQ(_norm_path(tmp.dir.string() + "/dir/"), _norm_path(tmp.dir / "dir/../dir/."));
  EXPECT_EQ(_norm_path("rel"), (fs::current_path() / "rel").string());
  EXPECT_NE(_norm_path(tmp / "Dir"), _norm_path(tmp / "dir"));
}

TEST(CopyWithProgress, BlocksAndMessages) {
  TempFolder tmp;
  struct Case {
    std::size_t size;
    std::vector<double> want;
  };
  // Progress goes out at the start, after each 4 MiB block and once at the end. 10 MiB gives 0.0,
  // then 4/10, 8/10 and 10/10, then the closing 1.0. An empty file has no block and so no division
  // by its size.
  const Case cases[] = {{0, {0.0, 1.0}}, {4194304, {0.0, 1.0, 1.0}}, {10485760, {0.0, 0.4, 0.8, 1.0, 1.0}}};
  for (const Case& c : cases) {
    const std::string data(c.size, 'q');
    write_all(tmp / "src.mov", data);
    SafeQueue<StatusMessage> q;
    auto info = std::make_shared<FileInfo>();
    _copy_with_progress(RunContext{&q, nullptr, nullptr}, tmp / "src.mov", tmp / "dst.mov", info);
    EXPECT_EQ(progress_of(testing::drain(q)), c.want) << c.size;
    EXPECT_EQ(read_all(tmp / "dst.mov"), data);
    EXPECT_FALSE(info->_copying);
    EXPECT_FALSE(fs::exists(partial_path(tmp / "dst.mov")));
  }
}

TEST(CopyWithProgress, ReadOnlySourceGivesReadOnlyCopyWithItsTime) {
  TempFolder tmp;
  write_all(tmp / "src.mov", "abc");
  fs::last_write_time(tmp / "src.mov", fs::last_write_time(tmp / "src.mov") - std::chrono::hours(30));
  ::chmod((tmp / "src.mov").c_str(), 0444);
  _copy_with_progress(RunContext{}, tmp / "src.mov", tmp / "dst.mov", std::make_shared<FileInfo>());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "dst.mov").c_str(), &st), 0);
  // The copy takes the source's mode, so it ends without the write bit its owner would normally
  // have.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(fs::last_write_time(tmp / "dst.mov"), fs::last_write_time(tmp / "src.mov"));
}

TEST(CopyWithProgress, CancelLeavesTheOldOutputAndNoPartial) {
  TempFolder tmp;
  write_all(tmp / "src.mov", std::string(1000, 's'));
  write_all(tmp / "dst.mov", "old output");
  platform::CancelToken cancel;
  cancel.cancel();
  SafeQueue<StatusMessage> q;
  auto info = std::make_shared<FileInfo>();
  try {
    _copy_with_progress(RunContext{&q, &cancel, nullptr}, tmp / "src.mov", tmp / "dst.mov", info);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  // The destination is touched only by the final replace, so a cancelled copy leaves the earlier
  // output whole.
  EXPECT_EQ(read_all(tmp / "dst.mov"), "old output");
  EXPECT_FALSE(fs::exists(partial_path(tmp / "dst.mov")));
  EXPECT_FALSE(info->_copying);
  // The opening 0.0 is sent before the token is looked at; no block and no closing 1.0 follow.
  EXPECT_EQ(progress_of(testing::drain(q)), std::vector<double>{0.0});
}

TEST(CopyWithProgress, RefusesToCopyASourceOntoItself) {
  TempFolder tmp;
  fs::create_directory(tmp / "media");
  write_all(tmp / "media/clip.mov", "precious");
  fs::create_directory_symlink(tmp / "media", tmp / "alias");
  // The same file by its plain path, through a linked folder and with a "." in the path: comparing
  // path strings would catch just the first.
  for (const fs::path& dst : {tmp / "media/clip.mov", tmp / "alias/clip.mov", tmp.dir / "media/./clip.mov"}) {
    try {
      _copy_with_progress(RunContext{}, tmp / "media/clip.mov", dst, std::make_shared<FileInfo>());
      ADD_FAILURE() << dst;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string(OUTPUT_IS_SOURCE));
    }
    EXPECT_EQ(read_all(tmp / "media/clip.mov"), "precious");
  }
}

TEST(CopyWithProgress, MissingSourceFails) {
  TempFolder tmp;
  EXPECT_THROW(
      _copy_with_progress(RunContext{}, tmp / "none.mov", tmp / "dst.mov", std::make_shared<FileInfo>()),
      std::runtime_error);
  // A source that cannot be read must not leave an empty output behind.
  EXPECT_FALSE(fs::exists(tmp / "dst.mov"));
}

}  // namespace
}  // namespace qorconvert
