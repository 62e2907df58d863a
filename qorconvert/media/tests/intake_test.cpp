// Quick-convert intake: the entries a drop or a dialog gives, the worker that probes them, and the
// folder choice's rules.
#include "qorconvert/media/intake.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries are first taken as text, to settle how braces and spaces come off, and then as paths on
// a real folder, to settle which of them survive the intake.
TEST(IntakeEntries, StripAndKeep) {
  // Braces come off only as a pair that encloses the whole entry. "{2} clip {3}" begins and ends
  // with braces, but the first one closes after the 2, so nothing is cut. "{/Show/Take {2}}" loses
  // its outer pair and keeps the inner one, which belongs to the folder's name. "{{ /b.mov }}"
  // loses two pairs and then the spaces inside them.
  const std::pair<const char*, const char*> strips[] = {{"{/My clips/a.mov}", "/My clips/a.mov"},
                                                        {"  /a.mov  ", "/a.mov"},
                                                        {"{{ /b.mov }}", "/b.mov"},
                                                        {"}x{", "}x{"},
                                                        {"{}", ""},
                                                        {"a{b}c", "a{b}c"},
                                                        {"/Show/Take {2}", "/Show/Take {2}"},
                                                        {"{/Show/Take {2}}", "/Show/Take {2}"},
                                                        {"{2} clip {3}", "{2} clip {3}"}};
  for (const auto& [in, out] : strips)
    EXPECT_EQ(strip_entry(in), out) << in;

  // The files hold a single "x", so what is kept here cannot depend on their being playable media;
  // name and existence decide.
  qor::test::TempDir dir;
  fs::create_directories(dir.path() / "Show");
  fs::create_directories(dir.path() / "Take {2}");
  for (const char* name : {"CLIP.MOV", "notes.txt", "x.png"})
    test::write_file(dir.path() / name, "x");
  // Nine entries go in and five come out. The text file goes because of its extension and none.mov
  // because it does not exist, while CLIP.MOV shows that an upper-case extension counts.
  const std::vector<fs::path> kept =
      keep_entries({"{" + (dir.path() / "CLIP.MOV").string() + "}", (dir.path() / "notes.txt").string(),
                    (dir.path() / "Show").string() + "/", (dir.path() / "none.mov").string(), "", "{}",
                    (dir.path() / "x.png").string(), (dir.path() / "x.png").string(),
                    "{" + (dir.path() / "Take {2}").string() + "}"});
  // The kept list follows the input order and does not merge repeats: x.png was given twice and
  // stands twice. The slash after Show is gone, which matters because path comparison would treat
  // "Show/" and "Show" as different.
  EXPECT_EQ(kept, (std::vector<fs::path>{dir.path() / "CLIP.MOV", dir.path() / "Show", dir.path() / "x.png",
                                         dir.path() / "x.png", dir.path() / "Take {2}"}));
}

// These paths are not created by the test, so the expected answers rest on their text. Each entry
// contributes its parent folder, and the base is the deepest folder common to those parents:
// /media/A and /media/A/B give /media/A.
TEST(IntakeEntries, SharedFolder) {
  struct Case {
    std::vector<fs::path> kept;
    // An absent base means that the entries share no folder below the root; the root itself is not
    // accepted as one.
    std::optional<fs::path> base;
  };
  const Case cases[] = {
      {{"/media/clip.mov"}, fs::path("/media")},
      {{"/media/Show"}, fs::path("/media")},  // a folder counts from its parent
      {{"/media/A/x.mov", "/media/B/y.mov"}, fs::path("/media")},
      {{"/media/A/x.mov", "/media/A/B/y.mov"}, fs::path("/media/A")},
      {{"/a.mov", "/work/b.mov"}, std::nullopt},  // only the root in common
      {{"/x/a.mov", "/y/b.mov"}, std::nullopt},
      {{"/Media/a.mov", "/media/b.mov"}, std::nullopt},  // letter case tells folders apart here
      {{"/m/./a.mov", "/m//b.mov"}, fs::path("/m")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(common_base(c.kept), c.base) << c.kept.front();
}

TEST(IntakeEntries, ItemsWithAndWithoutASharedFolder) {
  qor::test::TempDir dir;
  // The extra Media level gives the dropped Show folder a parent inside the temporary folder,
  // which is where Converted is expected.
  const fs::path media = dir.path() / "Media";
  fs::create_directories(media / "Show" / "Sub");
  fs::create_directories(media / "Show" / "alpha");
  // Mixed letter case and nesting are there for the sort: a plain byte order would put Show/Sub
  // and Show/Zed.mp4 ahead of Show/a.mov. The readme must not turn up among the items.
  for (const char* name :
       {"Show/a.mov", "Show/Sub/b.MOV", "Show/Zed.mp4", "Show/alpha/c.png", "Show/readme.txt"})
    test::write_file(media / name, "x");
  // One dropped folder counts from its parent, so the base is Media, and every relative path keeps
  // "Show/" in front.
  std::vector<QuickItem> items = expand_items({media / "Show"});
  std::vector<std::string> rels, displays;
  for (const QuickItem& q : items) {
    rels.push_back(q.rel.string());
    EXPECT_EQ(q.root, media / "Converted");
  }
  // Sorted component by component, lower-cased.
  EXPECT_EQ(rels,
            (std::vector<std::string>{"Show/a.mov", "Show/alpha/c.png", "Show/Sub/b.MOV", "Show/Zed.mp4"}));

  // Items that share only the root: each output folder lies beside its own item.
  // The second folder goes below a top-level folder other than the first one's, so the two share
  // nothing but "/" wherever the temporary folder lies.
  const fs::path first_top = *(++media.begin());
  fs::path other;
  // With the temporary folder under /tmp, for example, first_top is "tmp", and the first
  // candidate, /dev/shm, is taken if it is a writable folder.
  for (const char* base : {"/dev/shm", "/tmp", "/var/tmp", "/run"}) {
    std::error_code ec;
    // The increment steps over the root component to reach the top-level name. Passing an error
    // code keeps is_directory from throwing for a candidate that cannot be examined.
    if (*(++fs::path(base).begin()) == first_top || !fs::is_directory(base, ec) || ::access(base, W_OK) != 0)
      continue;
    // The process id keeps test processes running at the same time out of each other's folder.
    other = fs::path(base) / ("qorconvert-intake-" + std::to_string(::getpid()));
    break;
  }
  // This has to stop the test: with an empty path, the lines below would create a relative "W" in
  // the working directory.
  ASSERT_FALSE(other.empty()) << "no writable folder outside /" << first_top.string();
  fs::create_directories(other / "W");
  test::write_file(other / "W" / "b.mov", "x");
  items = expand_items({media / "Show" / "a.mov", other / "W"});
  // This folder lies outside the TempDir, so it is removed by hand, and before the next ASSERT,
  // which would leave the test early on failure. The checks below need only the paths already
  // collected.
  fs::remove_all(other);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(common_base({media / "Show" / "a.mov", other / "W"}));
  // Without a common base each entry uses its own parent: the file a.mov gets Show/Converted,
  // while the folder W gets a Converted beside it and keeps "W/" in its relative path.
  EXPECT_EQ(items[0].root, media / "Show" / "Converted");
  EXPECT_EQ(items[0].rel, "a.mov");
  EXPECT_EQ(items[1].root, other / "Converted");
  EXPECT_EQ(items[1].rel, "W/b.mov");
  EXPECT_EQ(items[1].display, "W/b.mov");
}

TEST(IntakeWorker, ProbesEveryItemAndReportsFailures) {
  qor::test::TempDir dir;
  test::write_file(dir.path() / "a.mov", "12345");
  // The file must exist at this point, or expand_items would not list it; it disappears later,
  // during its probe.
  test::write_file(dir.path() / "gone.mov", "x");
  const std::vector<QuickItem> items = expand_items({dir.path() / "a.mov", dir.path() / "gone.mov"});
  std::vector<StatusMessage> msgs;
  // The worker is called directly and the messages are examined as soon as it returns, so the
  // vector needs no lock.
  add_files_worker(
      items,
      [](const fs::path& p) {
        // Deleting the file inside the probe, which still reports success, makes the failure come
        // from a later step of the worker.
        if (p.filename() == "gone.mov") fs::remove(p);
        return ProbeResult{true, "hap_alpha", 2.0, true, 64, 32};
      },
      [&](StatusMessage m) { msgs.push_back(std::move(m)); });
  // Two items give an add and a progress message each, and one message closes the scan: 2 * 2 + 1
  // = 5.
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<ScanDoneMsg>(msgs.back()));
  // Looking files up by relative path keeps the checks below independent of the order in which the
  // items arrive.
  std::map<std::string, FileRef> got;
  // Messages are read in pairs, the file first and its progress second. For i = 2 the count done
  // is 2 / 2 + 1 = 2, equal to the total. A message of another type makes std::get throw and fails
  // the test.
  for (std::size_t i = 0; i < 4; i += 2) {
    const FileRef f = std::get<AddFileMsg>(msgs[i]).info;
    got[f->rel_path] = f;
    EXPECT_EQ(std::get<ScanProgressMsg>(msgs[i + 1]).done, static_cast<long long>(i / 2 + 1));
    EXPECT_EQ(std::get<ScanProgressMsg>(msgs[i + 1]).total, 2);
  }
  const FileInfo& a = *got.at("a.mov");
  EXPECT_TRUE(a.quick);
  EXPECT_EQ(a.status, STATUS_PENDING);
  // The size is the five bytes written above, not something the probe supplied.
  EXPECT_EQ(a.size, 5);
  EXPECT_EQ(a.src_codec, "hap_alpha");
  EXPECT_EQ(*a.quick_root, (dir.path() / "Converted").string());
  EXPECT_EQ(*a.quick_rel, "a.mov");
  EXPECT_EQ(*a.quick_rel_orig, "a.mov");
  EXPECT_FALSE(a.output_path);
  const FileInfo& gone = *got.at("gone.mov");
  // A file that vanished is still reported as an entry, with the system's error text, and nothing
  // of its successful probe is carried over: no alpha and a size of 0.
  EXPECT_EQ(gone.status, STATUS_ERROR);
  EXPECT_NE(gone.file_status.find("No such file"), std::string::npos);
  EXPECT_FALSE(gone.has_alpha);
  EXPECT_EQ(gone.size, 0);
}

// What an output says of the codec that wrote it, as ffmpeg tags its streams: each encoder by its
// own name, HAP Q told from HAP by its fourcc; a file another program tagged, or ffmpeg left
// untagged (a WAV), says nothing.
TEST(QuickOutputs, AnOutputNamesTheCodecThatWroteIt) {
  qor::test::TempDir dir;
  const std::vector<std::string> picture = test::video_in("0.2");
  // Each case holds a file name, the encoder arguments added to the shared picture input, and the
  // expected answer. The hap_alpha file is expected to answer plain "hap", since only HAP Q is
  // told apart.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> codec;
  } cases[] = {
      {"hap.mov", {"-c:v", "hap"}, "hap"},
      {"hapq.mov", {"-c:v", "hap", "-format", "hap_q"}, "hap_q"},
      {"hapa.mov", {"-vf", "format=rgba", "-c:v", "hap", "-format", "hap_alpha"}, "hap"},
      {"ks.mov", {"-c:v", "prores_ks"}, "prores_ks"},
      {"aw.mov", {"-c:v", "prores_aw"}, "prores_aw"},
      {"rle.mov", {"-c:v", "qtrle"}, "qtrle"},
      {"bitexact.mov", {"-c:v", "hap", "-format", "hap_q", "-fflags", "+bitexact", "-flags:v", "+bitexact"}, "hap_q"},
      {"other.mov", {"-c:v", "hap", "-metadata:s:v", "encoder=Another Tool 2.1"}, std::nullopt},
      {"x264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "libx264"},
      {"mpeg4.mp4", {"-c:v", "mpeg4"}, "mpeg4"},
      {"ffv1.mkv", {"-c:v", "ffv1"}, "ffv1"},
      {"ut.mkv", {"-c:v", "utvideo"}, "utvideo"},
      {"vp9.webm", {"-c:v", "libvpx-vp9"}, "libvpx-vp9"},
  };
  for (const auto& c : cases) {
    // Stopping here keeps a failed encode from being mistaken for a file without a tag, which
    // gives the same empty answer.
    ASSERT_TRUE(test::make_media(dir.path() / c.name, test::join(picture, c.args))) << c.name;
    EXPECT_EQ(written_codec("ffprobe", dir.path() / c.name), c.codec) << c.name;
  }
  // The picture names the codec where there is sound beside it; a WAV has no tag.
  ASSERT_TRUE(test::make_media(dir.path() / "both.mov",
                               test::join(test::join(test::audio_in("0.2"), picture), {"-c:a", "pcm_s16le", "-c:v", "qtrle"})));
  EXPECT_EQ(written_codec("ffprobe", dir.path() / "both.mov"), "qtrle");
  ASSERT_TRUE(test::make_media(dir.path() / "tone.wav", test::audio_in("0.2")));
  EXPECT_EQ(written_codec("ffprobe", dir.path() / "tone.wav"), std::nullopt);
  test::write_file(dir.path() / "text.mov", "not media");
  EXPECT_EQ(written_codec("ffprobe", dir.path() / "text.mov"), std::nullopt);
  EXPECT_EQ(written_codec("", dir.path() / "hap.mov"), std::nullopt);
}

// A quick list keeps no output record: the intake reads the codec of each output already at a
// fresh record's names, one per container that several codecs share, so that a codec chosen after
// a restart finds another codec's output not its own.
TEST(QuickOutputs, TheIntakeReadsWhoseOutputsStandAtTheNames) {
  qor::test::TempDir dir;
  const fs::path src = dir.path() / "clip.mov";
  ASSERT_TRUE(test::make_media(src, test::join(test::video_in("0.2"), {"-c:v", "qtrle"})));
  const fs::path out = dir.path() / "Converted";
  fs::create_directories(out);
  ASSERT_TRUE(test::make_media(out / "clip.mov", test::join(test::video_in("0.2"), {"-c:v", "hap", "-format", "hap_q"})));
  ASSERT_TRUE(test::make_media(out / "clip.mp4", test::join(test::video_in("0.2"), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})));
  // A file stands at the .mkv name, but no codec can be read from it, so it must leave no entry in
  // _out_codecs.
  test::write_file(out / "clip.mkv", "no media");
  const NamingSettings naming{out.string(), "hap", "off"};
  std::vector<StatusMessage> msgs;
  add_files_worker(
      expand_items({src}), [](const fs::path&) { return ProbeResult{false, "qtrle", 0.2, false, 64, 64}; },
      [&](StatusMessage m) { msgs.push_back(std::move(m)); },
      [&](FileInfo& f) { note_standing_codecs(f, naming, [](const fs::path& p) { return written_codec("ffprobe", p); }); });
  ASSERT_FALSE(msgs.empty());
  const FileRef f = std::get<AddFileMsg>(msgs.front()).info;
  EXPECT_EQ(f->_out_codecs, (std::map<std::string, std::string>{{output_key(out / "clip.mov"), "hap_q"},
                                                                 {output_key(out / "clip.mp4"), "libx264"}}));
  // Both hap and prores_ks meet the hap_q file at clip.mov and are refused; libx265 meets the
  // libx264 file at clip.mp4 in the same way. ffv1 is accepted because no codec was noted at the
  // name it would use.
  for (const auto& [codec, ours] : {std::pair{"hap", false}, std::pair{"hap_q", true}, std::pair{"prores_ks", false},
                                    std::pair{"libx264", true}, std::pair{"libx265", false}, std::pair{"ffv1", true}})
    EXPECT_EQ(output_is_for_codec(*f, {out.string(), codec, "off"}), ours) << codec;
}

TEST(IntakeRules, FolderChoiceModeButtonAndDialogPatterns) {
  qor::test::TempDir dir;
  fs::create_directories(dir.path() / "Reel");
  fs::create_directories(dir.path() / "Only_Convert");
  const std::string reel = (dir.path() / "Reel").string();
  // The suffix is cut because the Reel folder exists; the next check shows that its letter case
  // must match exactly.
  EXPECT_EQ(source_from_choice(reel + "_Convert"), reel);
  EXPECT_EQ(source_from_choice(reel + "_convert"), reel + "_convert");
  EXPECT_EQ(source_from_choice(reel), reel);
  // A folder truly named so, whose cut-back path does not exist, is kept.
  EXPECT_EQ(source_from_choice((dir.path() / "Only_Convert").string()),
            (dir.path() / "Only_Convert").string());
  EXPECT_EQ(convert_folder_for("/shows/Reel"), fs::path("/shows/Reel_Convert"));
  // A trailing slash must not put the suffix inside the folder, as /shows/Reel/_Convert.
  EXPECT_EQ(convert_folder_for("/shows/Reel/"), fs::path("/shows/Reel_Convert"));
  EXPECT_EQ(convert_folder_for("/"), fs::path("/_Convert"));

  // In the first mode the label takes the last component of the folder, so "/" leaves nothing
  // after "Back to ". In the other mode the label depends on the count: 0 is still shown, while an
  // absent count gives no label at all.
  EXPECT_EQ(mode_button_text(true, std::string("/shows/Reel"), std::nullopt), "\u21a9  Back to Reel");
  EXPECT_EQ(mode_button_text(true, std::string(""), 3), "\u21a9  Back to folder");
  EXPECT_EQ(mode_button_text(true, std::nullopt, 3), "\u21a9  Back to folder");
  EXPECT_EQ(mode_button_text(true, std::string("/"), 3), "\u21a9  Back to ");
  EXPECT_EQ(mode_button_text(false, std::nullopt, 0), "\u26a1  Quick list (0)");
  EXPECT_EQ(mode_button_text(false, std::string("/x"), std::nullopt), std::nullopt);

  const std::vector<std::string> patterns = dialog_patterns();
  // Every extension appears in lower and then upper case, so 56 patterns stand for 28 extensions,
  // and the last index, 55, is the upper-case form of the last one.
  ASSERT_EQ(patterns.size(), 56u);
  EXPECT_EQ(patterns[0], "*.aac");
  EXPECT_EQ(patterns[1], "*.AAC");
  EXPECT_EQ(patterns[55], "*.WMV");
  // The first 18 characters cover three extensions with their separators, which fixes the order
  // and the format without repeating the whole list.
  EXPECT_EQ(supported_list().substr(0, 18), ".aac, .aif, .aiff,");
}

}  // namespace
}  // namespace qorconvert
