// The folder scan on a real tree made with ffmpeg: what is listed, what the probes give, how the
// output record steers it, and that it always ends.
#include "qorconvert/media/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "platform/paths.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/intake.h"
#include "qorconvert/tests/config_samples.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"
#include "testing/special_files.h"
#include "testing/unprivileged.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

// The paths are cut by their text alone, so a link appears under its own name and not its
// target's. The set makes the comparison independent of the order in which the files were listed.
std::set<std::string> rel_set(const std::vector<fs::path>& files, const fs::path& root) {
  std::set<std::string> out;
  for (const fs::path& f : files)
    out.insert(f.lexically_relative(root).string());
  return out;
}

// The tree every listing case uses: media of each kind, names that only look like media, a link
// loop and a link to a file.
void make_listing_tree(const fs::path& src) {
  fs::create_directories(src / "sub" / "deep");
  // Suffixes in mixed case must still count as media. ".mov" is a bare name without a suffix and
  // "dot.mov." ends in an empty one, so kListed holds neither.
  for (const char* name : {"a.mov", "B.MP4", "sub/c.wav", "sub/deep/d.PNG", "e.jpeg", "empty.mov", ".mov",
                           "dot.mov.", "notes.txt", "noext", "sub/f.Flac", ".qorconvert.json"})
    test::write_file(src / name, "x");
  fs::create_directory(src / "folder.mov");  // a folder is not a file, whatever its name
  // A link back to the root from inside it: a walk that followed it would see
  // sub/loop.mov/sub/loop.mov and so on. Its media name also checks that a link to a folder is not
  // taken for a file.
  fs::create_directory_symlink(src, src / "sub" / "loop.mov");
  // A second way into sub. If it were followed, c.wav would turn up again as sublink/c.wav, which
  // kListed does not hold.
  fs::create_directory_symlink(src / "sub", src / "sublink");
  // Unlike the folder links, a link to a regular file is listed, beside its target and under its
  // own name.
  fs::create_symlink(src / "a.mov", src / "link.mov");
}

// Must be kept in step with make_listing_tree: every case that lists that tree compares for
// equality, so an extra path fails just as a missing one does.
const std::set<std::string> kListed = {"a.mov",  "B.MP4",     "sub/c.wav",  "sub/deep/d.PNG",
                                       "e.jpeg", "empty.mov", "sub/f.Flac", "link.mov"};

TEST(ScanListing, SupportedFilesAtEveryDepthAndLinkLoopsEnd) {
  qor::test::TempDir dir;
  make_listing_tree(dir.path());
  EXPECT_EQ(rel_set(list_media(dir.path()), dir.path()), kListed);
}

// Run by the case below as an unprivileged user, on the tree it names; disabled so that ctest's list
// holds only the cases it runs.
TEST(ScanListing, DISABLED_ListAsCurrentUser) {
  // The tree's path comes through the environment because this case runs in a process of its own.
  // The assertion below stops it before a null pointer could become a path.
  const char* tree = std::getenv("QOR_SCAN_TREE");
  ASSERT_NE(tree, nullptr) << "started only by ScanListing.AnUnreadableFolderIsPassedOver";
  std::set<std::string> want = kListed;
  EXPECT_EQ(rel_set(list_media(tree), tree), want);
}

TEST(ScanListing, AnUnreadableFolderIsPassedOver) {
  qor::test::TempDir dir;
  // The child process below runs as nobody and must be able to enter the temporary folder itself;
  // only "locked" is meant to be closed to it.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
  make_listing_tree(dir.path());
  fs::create_directory(dir.path() / "locked");
  // Written before the mode is taken away, since an owner other than root could not create it
  // afterwards. The name is not in kListed, so listing it would fail the comparison.
  test::write_file(dir.path() / "locked" / "hidden.mov", "x");
  fs::permissions(dir.path() / "locked", fs::perms::none, fs::perm_options::replace);
  // For any user but root the mode bits hold even for the folder's owner, so the listing can be
  // checked in this process.
  if (::geteuid() != 0) {
    EXPECT_EQ(rel_set(list_media(dir.path()), dir.path()), kListed);
    return;
  }
  // Root reads through the mode bits: list as nobody instead.
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
  platform::ProcessSpec spec;
  // Runs this same test program again as nobody. The filter picks the one disabled case, which
  // gtest would skip without the last flag, and clearing the groups keeps root's supplementary
  // groups from granting access.
  spec.argv = {"/usr/bin/setpriv",
               "--reuid=nobody",
               "--regid=nogroup",
               "--clear-groups",
               platform::executable_path().string(),
               "--gtest_filter=ScanListing.DISABLED_ListAsCurrentUser", "--gtest_also_run_disabled_tests"};
  spec.env_set = {{"QOR_SCAN_TREE", dir.path().string()}};
  spec.timeout = std::chrono::seconds(60);
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err_tail;
  // The exit code alone is not enough: gtest also ends with 0 when a filter matches no case, for
  // instance after a rename. The summary line shows that the case really ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

struct Collected {
  std::vector<StatusMessage> msgs;
  std::vector<FileRef> files() const {
    std::vector<FileRef> out;
    for (const StatusMessage& m : msgs)
      if (const auto* a = std::get_if<AddFileMsg>(&m)) out.push_back(a->info);
    return out;
  }
  // A later message with the same rel_path replaces the earlier one. The size of this map, taken
  // together with the message count, therefore shows that no file was announced twice.
  std::map<std::string, FileRef> by_rel() const {
    std::map<std::string, FileRef> out;
    for (const FileRef& f : files())
      out[f->rel_path] = f;
    return out;
  }
};

Collected run_scan(const fs::path& src, const fs::path& out, const Prober& probe) {
  Collected c;
  // The callback keeps a reference to the local result, so this relies on scan_folder having sent
  // its last message by the time it returns.
  scan_folder(src, out, probe, [&c](StatusMessage m) { c.msgs.push_back(std::move(m)); });
  return c;
}

// Every "add_file" is followed by its "scan_progress"; "scan_removed" and "scan_done" come last.
void expect_message_order(const Collected& c, long long total) {
  // For 7 files this is 16 messages: indices 0 to 13 are the pairs, 14 is the removed list and 15
  // the end. The check must come first because the code below indexes without bounds checks; when
  // it fails, it leaves this helper but not the calling test.
  ASSERT_EQ(c.msgs.size(), static_cast<std::size_t>(2 * total + 2));
  for (long long i = 0; i < total; ++i) {
    EXPECT_TRUE(std::holds_alternative<AddFileMsg>(c.msgs[2 * i]));
    const auto* p = std::get_if<ScanProgressMsg>(&c.msgs[2 * i + 1]);
    ASSERT_TRUE(p);
    // The count goes up by one with each message, whichever file has just finished.
    EXPECT_EQ(p->done, i + 1);
    EXPECT_EQ(p->total, total);
  }
  EXPECT_TRUE(std::holds_alternative<ScanRemovedMsg>(c.msgs[2 * total]));
  EXPECT_TRUE(std::holds_alternative<ScanDoneMsg>(c.msgs[2 * total + 1]));
}

TEST(ScanFolder, EveryFileProbedAsFfprobeSeesIt) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "Show";
  fs::create_directories(src / "sub");
  // Only the alpha flag is an expected value set by hand; codec, size, duration and sound are
  // compared with what ffprobe_view reads from the finished clip.
  struct Clip {
    const char* rel;
    std::vector<std::string> args;
    bool alpha;
  };
  const std::vector<Clip> clips = {
      {"alpha.mov", test::join(test::video_in(), {"-c:v", "qtrle", "-pix_fmt", "argb"}), true},
      {"sub/plain.MP4",
       test::join(test::join(test::video_in(), test::audio_in()),
                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}),
       false},
      {"sub/tone.wav", test::audio_in(), false},
      {"sub/tone.ogg", test::join(test::audio_in(), {"-c:a", "libvorbis"}), false},
      {"still.png", {"-f", "lavfi", "-i", "testsrc=s=64x32", "-frames:v", "1", "-pix_fmt", "rgba"}, true},
      {"photo.JPG", {"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1"}, false},
  };
  for (const Clip& c : clips)
    ASSERT_TRUE(test::make_media(src / c.rel, c.args)) << c.rel;
  test::write_file(src / "zero.mov", "");
  test::write_file(src / "readme.txt", "not media");
  fs::create_directory_symlink(src, src / "sub" / "back");

  const Prober probe = [](const fs::path& p) { return detect_alpha_and_codec(std::string("ffprobe"), p); };
  const Collected c = run_scan(src, dir.path() / "Show_Convert", probe);
  // The six clips and zero.mov make 7. readme.txt is no media name, and the link sub/back would
  // only lead into the same tree again.
  expect_message_order(c, 7);
  const std::map<std::string, FileRef> got = c.by_rel();
  ASSERT_EQ(got.size(), 7u);
  for (const Clip& clip : clips) {
    ASSERT_TRUE(got.count(clip.rel)) << clip.rel;
    const FileInfo& f = *got.at(clip.rel);
    // Stills are told by the exact spelling used in the table, so a still added with another
    // suffix must be added here too. They are expected without codec and duration, even where
    // ffprobe reports them.
    const bool still = std::string(clip.rel).find(".png") != std::string::npos ||
                       std::string(clip.rel).find(".JPG") != std::string::npos;
    const test::FfprobeView v = test::ffprobe_view(src / clip.rel);
    EXPECT_EQ(f.path, (src / clip.rel).string());
    EXPECT_EQ(f.has_alpha, clip.alpha) << clip.rel;
    EXPECT_EQ(f.src_codec, still ? "" : v.codec) << clip.rel;
    EXPECT_EQ(f.width, v.width) << clip.rel;
    EXPECT_EQ(f.height, v.height) << clip.rel;
    EXPECT_DOUBLE_EQ(f.duration, still ? 0.0 : v.duration) << clip.rel;
    EXPECT_EQ(f.has_audio, v.audio) << clip.rel;
    EXPECT_EQ(f.size, static_cast<long long>(fs::file_size(src / clip.rel))) << clip.rel;
    EXPECT_EQ(f.status, STATUS_PENDING) << clip.rel;
    EXPECT_FALSE(f.quick);
  }
  // A file ffprobe cannot read is listed with the empty values, not as an error.
  const FileInfo& zero = *got.at("zero.mov");
  EXPECT_EQ(zero.status, STATUS_PENDING);
  EXPECT_EQ(zero.src_codec, "");
  EXPECT_EQ(zero.size, 0);
  EXPECT_EQ(*zero.output_path, (dir.path() / "Show_Convert" / "zero.mov").string());
  // The subfolder is kept under the output folder and the suffix becomes .mov: sub/tone.wav gives
  // sub/tone.mov.
  EXPECT_EQ(*got.at("sub/tone.wav")->output_path,
            (dir.path() / "Show_Convert" / "sub" / "tone.mov").string());
}

TEST(ScanFolder, TheOutputRecordSteersTheList) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out";
  fs::create_directories(src / "Sub");
  fs::create_directories(out / "Sub");
  fs::create_directories(out / "made");
  for (const char* name :
       {"removed.mov", "skipped.mov", "recorded.mov", "Sub/plain.mp4", "bare.mov", "odd.mov"})
    test::write_file(src / name, "x");
  test::write_file(out / "Sub" / "plain.mov", "made earlier");  // the provisional .mov exists
  test::write_file(out / "made" / "r.mp4", "x");
  test::write_file(manifest_path(src), R"({"version": 1, "files": {
      "removed.mov": {"removed": true, "rel": "removed.mov", "overrides": {"fps": "30"}},
      "skipped.mov": {"skipped": true, "overrides": {"speed": 2.0, "crop": "0,drawtext=x"}},
      "recorded.mov": {"output": "made/r.mp4", "codec": "libx264", "short": "3 of 9 frames: the source ends early"},
      "bare.mov": {"codec": "hap"},
      "odd.mov": [1, 2]}})");
  // The probe finds nothing for any file, so the differences checked below come from the record
  // and from what lies in the output folder.
  const Prober probe = [](const fs::path&) { return ProbeResult{}; };
  const Collected c = run_scan(src, out, probe);
  // Six sources but 5 rows, as removed.mov gets no "add_file". That puts the removed list at index
  // 2 * 5 = 10, which is read next.
  expect_message_order(c, 5);
  const auto* removed = std::get_if<ScanRemovedMsg>(&c.msgs[10]);
  ASSERT_TRUE(removed && removed->removed);
  EXPECT_EQ(*removed->removed, (std::map<std::string, std::string>{{"removed.mov", "removed.mov"}}));
  const std::map<std::string, FileRef> got = c.by_rel();
  EXPECT_FALSE(got.count("removed.mov"));
  EXPECT_EQ(got.at("skipped.mov")->status, STATUS_SKIPPED);
  // The status is the same for a skip the user chose and for an output that is already there; this
  // flag is what carries the user's choice.
  EXPECT_TRUE(got.at("skipped.mov")->_user_skipped);
  // One bad setting does not cost the others: speed is kept although crop in the same entry is
  // dropped.
  EXPECT_EQ(got.at("skipped.mov")->overrides.speed, 2.0);
  EXPECT_FALSE(got.at("skipped.mov")->overrides.crop);  // not four numbers: dropped
  EXPECT_EQ(got.at("recorded.mov")->status, STATUS_SKIPPED);
  EXPECT_EQ(got.at("recorded.mov")->_recorded_out, "made/r.mp4");
  EXPECT_EQ(got.at("recorded.mov")->_recorded_codec, "libx264");
  EXPECT_EQ(got.at("recorded.mov")->_recorded_short, "3 of 9 frames: the source ends early");
  EXPECT_EQ(got.at("bare.mov")->_recorded_codec, "hap") << "read as stored; it names no output";
  EXPECT_EQ(std::get<ScanDoneMsg>(c.msgs.back()).notice, "");
  // The recorded output is relative to the output folder and takes the place of the name derived
  // from the source, which would have been recorded.mov.
  EXPECT_EQ(*got.at("recorded.mov")->output_path, (out / "made" / "r.mp4").string());
  // This file has no entry in the record; out/Sub/plain.mov on disk is enough to skip it.
  EXPECT_EQ(got.at("Sub/plain.mp4")->status, STATUS_SKIPPED);
  EXPECT_EQ(got.at("bare.mov")->status, STATUS_PENDING);
  // An entry that is a list and not an object is passed over by itself; the file is still listed
  // and the other entries still count.
  EXPECT_EQ(got.at("odd.mov")->status, STATUS_PENDING);
  EXPECT_FALSE(got.at("bare.mov")->_user_skipped);
}

// A record the user may not read (the test reads it as "nobody", whom its mode refuses) is passed
// over, and the scan's last message says so; no save writes over it.
TEST(ScanFolder, ARecordTheUserMayNotReadIsSaid) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(src.c_str(), 0777);
  test::write_file(src / "a.mov", "x");
  const std::string stored = R"({"version": 1, "files": {"a.mov": {"output": "a.mov", "codec": "hap"}}})";
  test::write_file(manifest_path(src), stored);
  ::chmod(manifest_path(src).c_str(), 0600);
  // The body hands back what it saw as text and a code, and the checks are made on these after it
  // has ended.
  const auto [code, said] = qor::test::as_unprivileged([&](std::string& text) {
    const Collected c = run_scan(src, dir.path() / "out", [](const fs::path&) { return ProbeResult{}; });
    text = std::get<ScanDoneMsg>(c.msgs.back()).notice + "\n" + c.by_rel().at("a.mov")->status;
    std::string error;
    // The folder is open to everyone, so its mode would not stop this user from putting a new file
    // in the record's place. That "saved" is absent from the text shows save_manifest itself
    // declining.
    if (save_manifest(src, c.files(), {}, &error)) text += "\nsaved";
    return 0;
  });
  ASSERT_EQ(code, 0) << said;
  EXPECT_EQ(said, ".qorconvert.json could not be read (permission denied): what it records is not in this list, "
                  "and it is left as it is\nPending");
  EXPECT_EQ(test::read_file(manifest_path(src)), stored);
}

TEST(ScanFolder, AFileThatCannotBeProbedIsAnErrorAndTheScanGoesOn) {
  qor::test::TempDir dir;
  for (const char* name : {"vanishes.mov", "breaks.mov", "fine.mov"})
    test::write_file(dir.path() / name, "x");
  // There is no "version" here, yet the entry is read: its output and its fps are found on the row
  // below.
  test::write_file(
      manifest_path(dir.path()),
      R"({"files": {"vanishes.mov": {"skipped": true, "output": "v.mov", "overrides": {"fps": "24"}}}})");
  const Prober probe = [](const fs::path& p) {
    if (p.filename() == "vanishes.mov") fs::remove(p);  // gone between listing and probing
    if (p.filename() == "breaks.mov") throw std::runtime_error("probe broke");
    return ProbeResult{true, "h264", 1.0, true, 8, 8};
  };
  const Collected c = run_scan(dir.path(), dir.path() / "out", probe);
  expect_message_order(c, 3);
  const std::map<std::string, FileRef> got = c.by_rel();
  const FileInfo& gone = *got.at("vanishes.mov");
  EXPECT_EQ(gone.status, STATUS_ERROR);
  EXPECT_NE(gone.file_status.find("No such file"), std::string::npos) << gone.file_status;
  EXPECT_EQ(gone.size, 0);
  // The probe did return alpha, h264 and 8x8 for this path, after deleting the file. None of it
  // may reach a row whose file is gone.
  EXPECT_FALSE(gone.has_alpha);
  EXPECT_EQ(gone.src_codec, "");
  EXPECT_EQ(gone.width, 0);
  EXPECT_FALSE(gone._user_skipped);  // although the entry says skipped
  // The recorded output and the settings stay on a row in Error; only the skip mark is not taken
  // over.
  EXPECT_EQ(gone._recorded_out, "v.mov");
  EXPECT_EQ(gone.overrides.fps, "24");
  EXPECT_EQ(got.at("breaks.mov")->status, STATUS_ERROR);
  // The text of the exception thrown by the probe becomes the row's message.
  EXPECT_EQ(got.at("breaks.mov")->file_status, "probe broke");
  EXPECT_EQ(got.at("fine.mov")->status, STATUS_PENDING);
  EXPECT_EQ(got.at("fine.mov")->src_codec, "h264");
}

// A pipe, a link to a device and a link to a pipe under media names are listed, by the folder scan and
// by a folder dropped on the list alike, as rows in Error that say in one line that they are no
// regular file; nothing waits on the pipes, and the file beside them is read.
TEST(ScanFolder, NamesThatAreNoRegularFileAreAnErrorOfOneLine) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "show";
  fs::create_directories(src);
  // Opening a pipe to read waits until someone opens it to write, and nobody does here, so an
  // intake that simply opened the file would hang.
  ASSERT_EQ(::mkfifo((src / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "elsewhere").c_str(), 0600), 0);
  // The pipe itself lies outside src and so gets no row; it is reached only through this link.
  fs::create_symlink(dir.path() / "elsewhere", src / "to_pipe.mov");
  // Reading /dev/zero never comes to an end, so this name must be turned away before its content
  // is read.
  fs::create_symlink("/dev/zero", src / "zero.wav");
  test::write_file(src / "fine.mov", "x");
  const Prober probe = [](const fs::path& p) { return detect_alpha_and_codec(std::string("ffprobe"), p); };
  std::vector<StatusMessage> scanned, dropped;
  EXPECT_TRUE(qor::test::ends_without_waiting(
      [&] {
        scan_folder(src, dir.path() / "out", probe, [&](StatusMessage m) { scanned.push_back(std::move(m)); });
        add_files_worker(expand_items({src}), probe, [&](StatusMessage m) { dropped.push_back(std::move(m)); });
      },
      {src / "pipe.png", dir.path() / "elsewhere"}))
      << "the intake waited on a pipe";
  for (const std::vector<StatusMessage>* msgs : {&scanned, &dropped}) {
    std::map<std::string, FileRef> got;
    for (const StatusMessage& m : *msgs)
      if (const auto* a = std::get_if<AddFileMsg>(&m)) got[fs::path(a->info->path).filename().string()] = a->info;
    ASSERT_EQ(got.size(), 4u);
    for (const char* name : {"pipe.png", "to_pipe.mov", "zero.wav"}) {
      EXPECT_EQ(got.at(name)->status, STATUS_ERROR) << name;
      EXPECT_EQ(got.at(name)->file_status, NOT_A_REGULAR_FILE) << name;
    }
    // One byte is no real clip, but a regular file that ffprobe cannot read is no error, and its
    // size is still taken.
    EXPECT_NE(got.at("fine.mov")->status, STATUS_ERROR);
    EXPECT_EQ(got.at("fine.mov")->size, 1);
  }
}

TEST(ScanFolder, AFolderWithoutMediaEndsAtOnce) {
  qor::test::TempDir dir;
  test::write_file(dir.path() / "a.txt", "x");
  const Collected c = run_scan(dir.path(), dir.path() / "out", [](const fs::path&) { return ProbeResult{}; });
  // With no files only the two closing messages are left, and they must still be sent.
  expect_message_order(c, 0);
  // A folder that does not exist ends in the same way as an empty one, without an exception.
  const Collected missing =
      run_scan(dir.path() / "gone", dir.path() / "out", [](const fs::path&) { return ProbeResult{}; });
  expect_message_order(missing, 0);
}

TEST(ScanPool, ResultsComeInTheOrderTheyFinish) {
  // The second item finishes first; each index is collected once.
  std::atomic<bool> second_done{false};
  std::vector<std::size_t> order;
  run_probe_pool(
      2, 8,
      [&](std::size_t i) {
        if (i == 0) {
          // Item 0 spins until item 1 has set the flag, so both must be in work at the same time;
          // a pool that took them one after the other would never return.
          while (!second_done.load())
            std::this_thread::yield();
        }
        auto f = std::make_shared<FileInfo>();
        f->rel_path = std::to_string(i);
        if (i == 1) second_done = true;
        return f;
      },
      [&](std::size_t i, FileRef rec, const std::string&) {
        ASSERT_TRUE(rec);
        // Pushed without a lock: the test counts on the collecting calls never overlapping.
        order.push_back(i);
      });
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0}));
}

// What the record holds for a file survives a save, a rescan and a second save unchanged: every
// per-file setting, and a skip mark on a name that is not UTF-8.
TEST(ScanFolder, EverySettingAndOddNamesSurviveSaveRescanAndSave) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out";
  fs::create_directories(src);
  // 0xE9 would open a three-byte UTF-8 sequence, which the space after it cannot continue, and
  // 0xFF never occurs in UTF-8.
  const std::string odd = "caf\xE9 \xFF.mov";  // Latin-1 bytes, not UTF-8
  for (const std::string& name : {std::string("all.mov"), odd})
    test::write_file(src / name, "x");
  const Prober probe = [](const fs::path&) { return ProbeResult{}; };

  std::map<std::string, FileRef> got = run_scan(src, out, probe).by_rel();
  ASSERT_EQ(got.size(), 2u);
  got.at("all.mov")->overrides = test::every_override();
  got.at(odd)->_user_skipped = true;
  ASSERT_TRUE(save_manifest(src, {got.at("all.mov"), got.at(odd)}, {}));
  const std::string first = test::read_file(manifest_path(src)).value_or("");

  // These are new rows, built after the save, so the settings and the mark checked next have come
  // back through the record.
  got = run_scan(src, out, probe).by_rel();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("all.mov")->overrides, test::every_override());
  EXPECT_TRUE(got.at(odd)->_user_skipped);
  EXPECT_EQ(got.at(odd)->status, STATUS_SKIPPED);
  // The rows are passed in the same order as in the first save, so a difference in the bytes would
  // come from their content.
  ASSERT_TRUE(save_manifest(src, {got.at("all.mov"), got.at(odd)}, {}));
  EXPECT_EQ(test::read_file(manifest_path(src)).value_or(""), first);

  // Python reads the key back, with surrogateescape, as the file's own bytes.
  const std::string keys = test::python(
      "import json, sys\n"
      "files = json.load(open(sys.argv[1]))['files']\n"
      "print(sorted(k.encode('utf-8', 'surrogateescape').hex() for k in files), "
      "len(files['all.mov']['overrides']), end='')",
      {manifest_path(src).string()});
  // The first key is "all.mov" in hex; in the second the bytes e9 and ff stand unchanged. 31 is
  // the number of settings stored for all.mov and changes when every_override gains or loses one.
  EXPECT_EQ(keys, "['616c6c2e6d6f76', '636166e920ff2e6d6f76'] 31");
}

}  // namespace
}  // namespace qorconvert
