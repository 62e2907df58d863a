// File-information export: the probe's reduction of ffprobe reports (a table of reports, and real
// clips made with ffmpeg checked against a Python reduction of ffprobe's own JSON), the CSV read back
// by Python's csv module, the workbook opened by openpyxl and checked part by part with xmllint and
// zipinfo, failures that keep the file already there, a hanging ffprobe and a cancel mid-run.
#include <gtest/gtest.h>

#include <tuple>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorconvert/media/file_info_export.h"
#include "qorconvert/tests/media_clips.h"
#include "qorconvert/tests/test_support.h"
#include "testing/small_disk.h"
#include "testing/unprivileged.h"
#include "text/strings.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using qor::test::TempDir;

// The system's python3, which has openpyxl.
std::string sys_python(const std::string& script, const std::vector<std::string>& args = {},
                       int* exit_code = nullptr) {
  // The script runs through -c, so `args` begin at sys.argv[1]. An exit code other than 0 fails
  // the calling test here, and whatever the script printed is still returned.
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", script};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(120);
  // Room for a whole Python traceback, whose last line holds the values of the assertion that
  // failed.
  spec.stderr_tail_bytes = 20000;
  const platform::ProcessResult r = platform::run_process(spec);
  if (exit_code) *exit_code = r.exit_code;
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  return r.out;
}

// Runs a tool and returns what it printed. The exit code is not looked at: a tool that failed
// shows in the caller's comparison of the output or of the files it should have made.
std::string run_out(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec).out;
}

// ---- Column letters and path columns -------------------------------------------------------------

TEST(FileInfoExport, ColumnLetters) {
  // Column numbers start at 0 and the letters have no zero digit, so "AA" follows "Z". One and two
  // letters name 26 + 26 * 26 = 702 columns, 0 to 701, which makes 701 "ZZ" and 702 "AAA". A
  // negative number has no letters.
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "A"},   {1, "B"},    {25, "Z"},    {26, "AA"},   {27, "AB"}, {51, "AZ"},
      {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {703, "AAB"}, {-1, ""}};
  for (const auto& [n, want] : cases)
    EXPECT_EQ(col_letter(n), want) << n;
}

// Each name goes through Python and through the three column functions, and the joined results
// must be equal. A dot that comes first (".bashrc") or last ("a.") gives no extension, while
// "..mov" gives "mov" because its last dot is the second character. A name without a folder gets
// ".". The last name needs a lower case beyond ASCII.
TEST(FileInfoExport, PathColumnsMatchPythonOsPath) {
  const std::vector<std::string> names = {"clip.MOV",
                                          "a/b/c.mov",
                                          ".bashrc",
                                          "a.",
                                          "..mov",
                                          "a.b.MOV",
                                          "",
                                          "dir/x",
                                          "/abs/y.Mp4",
                                          "d//e.mov",
                                          "\xC3\x84\xC3\x96.M\xC3\x96V"};
  for (const std::string& n : names) {
    // The folder and name columns are os.path.dirname and basename; ext is the rule of the column.
    const std::string want = sys_python(
        "import os,sys\nn=os.fsdecode(sys.argv[1].encode('utf-8','surrogateescape'))\n"
        "b=os.path.basename(n)\ni=b.rfind('.')\n"
        "e='' if i<=0 or i==len(b)-1 else b[i+1:].lower()\n"
        "print(os.path.dirname(n) or '.', b, e, sep='|', end='')",
        {n});
    EXPECT_EQ(export_folder(n) + "|" + export_name(n) + "|" + export_ext(n), want) << n;
  }
}

// ---- The probe's reduction of reports --------------------------------------------------------------

TEST(FileInfoExport, ReportReduction) {
  // One report as ffprobe might print it and the fields expected from it.
  struct Case {
    const char* what;
    std::string report;
    std::map<std::string, std::string> want;  // every other field empty
  };
  // The start of a video stream, left open after its last comma: a case adds its own members and
  // closes the braces.
  const std::string v = R"({"codec_type":"video","codec_name":"h264","width":64,"height":48,)";
  // Some of the numbers: 3725.5 seconds are 3600 + 2 * 60 + 5.5, so 01:02:05.500, and a bit rate
  // of 1234567.8 is cut, not rounded. An average rate of "0/0" is not empty, so the other rate is
  // not asked and fps stays empty. 59.9996 is rounded to 60.000 before it is split, which gives
  // 00:01:00.000 and not 60 seconds in the last place. A stream duration of "0" gives way to the
  // container's 360000 seconds, 100 hours. A width of 0 is listed but makes no resolution.
  const std::vector<Case> cases = {
      {"not JSON", "garbage", {}},
      {"empty object", "{}", {{"has_audio", "no"}}},
      {"a list", "[]", {}},
      {"audio only",
       R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16le","channels":2,"sample_rate":"48000"},
                      {"codec_type":"audio","codec_name":"aac","channels":6}],"format":{"duration":"3725.5","bit_rate":"1234567.8"}})",
       {{"has_audio", "yes"},
        {"audio_codec", "pcm_s16le"},
        {"audio_channels", "2"},
        {"audio_rate", "48000"},
        {"duration_s", "3725.500"},
        {"duration_hms", "01:02:05.500"},
        {"overall_bitrate", "1234567"}}},
      {"avg 0/0 beside r 25/1",
       "{\"streams\":[" + v + R"("avg_frame_rate":"0/0","r_frame_rate":"25/1","pix_fmt":"yuva444p10le"}]})",
       {{"video_codec", "h264"},
        {"width", "64"},
        {"height", "48"},
        {"resolution", "64x48"},
        {"pix_fmt", "yuva444p10le"},
        {"has_alpha", "yes"},
        {"has_audio", "no"}}},
      {"r_frame_rate when avg is empty, rounding to three places",
       "{\"streams\":[" + v + R"("avg_frame_rate":"","r_frame_rate":"30000/1001","bits_per_raw_sample":"10",
        "field_order":"progressive","bit_rate":"999.9","duration":"59.9996"}],"format":{"duration":"5"}})",
       {{"video_codec", "h264"},
        {"width", "64"},
        {"height", "48"},
        {"resolution", "64x48"},
        {"fps", "29.970"},
        {"bit_depth", "10"},
        {"field_order", "progressive"},
        {"video_bitrate", "999"},
        {"has_alpha", "no"},
        {"duration_s", "60.000"},
        {"duration_hms", "00:01:00.000"},
        {"has_audio", "no"}}},
      {"rates without one slash, 100 hours from the container, zero width",
       R"({"streams":[{"codec_type":"video","width":0,"height":1080,"avg_frame_rate":"25","bit_rate":"x","duration":"0"},
                      {"codec_type":"video","codec_name":"second","avg_frame_rate":"1/2/3"}],"format":{"duration":"360000","bit_rate":0}})",
       {{"width", "0"},
        {"height", "1080"},
        {"has_alpha", "no"},
        {"has_audio", "no"},
        {"duration_s", "360000.000"},
        {"duration_hms", "100:00:00.000"}}},
      {"a stream that is not an object ends the reduction",
       R"({"streams":[5],"format":{"duration":"2"}})",
       {}},
      {"a value of another kind keeps what came before",
       "{\"streams\":[" + v + R"("avg_frame_rate":"25/1","pix_fmt":["x"]}],"format":{"duration":"2"}})",
       {{"duration_s", "2.000"},
        {"duration_hms", "00:00:02.000"},
        {"video_codec", "h264"},
        {"width", "64"},
        {"height", "48"},
        {"resolution", "64x48"},
        {"fps", "25.000"}}},
      {"a tag that is not UTF-8 costs nothing",
       "{\"streams\":[{\"codec_type\":\"audio\",\"codec_name\":\"mp3\",\"tags\":{\"title\":\"\xFF\xFE\"}}]}",
       {{"has_audio", "yes"}, {"audio_codec", "mp3"}}},
  };
  for (const Case& c : cases) {
    // The broken reports pin the order in which the fields are filled. A stream that is no object
    // leaves even the duration empty, though the container gives one. A pixel format of the wrong
    // kind keeps the duration and the video fields before it, while has_alpha and has_audio stay
    // empty.
    const ProbeDetails d = probe_details_from_report(c.report);
    // Goes over the full list of keys and not over `want`, so that a field filled without being
    // expected fails too.
    for (std::string_view key : ProbeDetails::keys()) {
      const auto it = c.want.find(std::string(key));
      EXPECT_EQ(d.at(key), it == c.want.end() ? "" : it->second) << c.what << ": " << key;
    }
  }
}

// ---- Real clips --------------------------------------------------------------------------------------

// The seventeen details worked out in Python from ffprobe's own JSON of the file.
const char* kPythonReduction = R"PY(
import json, math, subprocess, sys
def num(*c):
    for v in c:
        try:
            f = float(v)
            if f > 0: return f
        except (TypeError, ValueError): pass
    return 0.0
out = []
for path in sys.argv[globals().get('ARG0', 1):]:
    r = json.loads(subprocess.run(['ffprobe','-v','quiet','-print_format','json','-show_format','-show_streams',path],
                                  capture_output=True).stdout.decode('utf-8','replace'))
    st = r.get('streams', []); fm = r.get('format', {})
    vs = next((s for s in st if s.get('codec_type') == 'video'), None)
    au = [s for s in st if s.get('codec_type') == 'audio']
    d = dict.fromkeys(['video_codec','width','height','resolution','fps','duration_s','duration_hms','pix_fmt',
        'bit_depth','field_order','video_bitrate','has_alpha','has_audio','audio_codec','audio_channels',
        'audio_rate','overall_bitrate'], '')
    dur = num((vs or {}).get('duration'), fm.get('duration'))
    if dur:
        d['duration_s'] = '{:.3f}'.format(dur); t = round(dur, 3)
        d['duration_hms'] = '{:02d}:{:02d}:{:06.3f}'.format(int(t // 3600), int((t % 3600) // 60), t % 60)
    if num(fm.get('bit_rate')): d['overall_bitrate'] = str(int(num(fm.get('bit_rate'))))
    if vs:
        d['video_codec'] = vs.get('codec_name') or ''
        w, h = vs.get('width', ''), vs.get('height', '')
        if w != '': d['width'] = str(w)
        if h != '': d['height'] = str(h)
        if w and h: d['resolution'] = '{}x{}'.format(w, h)
        rate = vs.get('avg_frame_rate') or vs.get('r_frame_rate') or ''
        p = rate.split('/')
        if len(p) == 2 and float(p[1]) != 0: d['fps'] = '{:.3f}'.format(float(p[0]) / float(p[1]))
        d['pix_fmt'] = vs.get('pix_fmt') or ''
        d['bit_depth'] = str(vs.get('bits_per_raw_sample') or '')
        d['field_order'] = vs.get('field_order') or ''
        if num(vs.get('bit_rate')): d['video_bitrate'] = str(int(num(vs.get('bit_rate'))))
        pf = (vs.get('pix_fmt') or '').lower()
        tags = {k.lower(): x for k, x in (vs.get('tags') or {}).items()}
        tagged = vs.get('codec_name') in ('vp8', 'vp9') and tags.get('alpha_mode') == '1'
        d['has_alpha'] = 'yes' if pf.startswith(('yuva', 'rgba', 'bgra', 'argb', 'abgr', 'gbrap', 'ya')) or pf in ('pal8',) or tagged else 'no'
    d['has_audio'] = 'yes' if au else 'no'
    if au:
        d['audio_codec'] = au[0].get('codec_name') or ''
        if 'channels' in au[0]: d['audio_channels'] = str(au[0]['channels'])
        d['audio_rate'] = str(au[0].get('sample_rate') or '')
    out.append(d)
print(json.dumps(out))
)PY";

// Five sources in a fixed order, which tests rely on by index: a clip with sound, a clip with
// alpha, a sound file, a still image and a text file. They live in the temporary folder that this
// object owns, so it must outlive the paths taken from it. Several names hold characters that CSV,
// a spreadsheet formula or XML treats specially.
struct Clips {
  TempDir dir;
  std::vector<fs::path> files;
  Clips() {
    const fs::path d = dir.path();
    // A failed assertion in here leaves this lambda alone, not the constructor: the file is then
    // missing from the list and the later ones move up.
    auto add = [&](const std::string& name, const std::vector<std::string>& args) {
      ASSERT_TRUE(test::make_media(d / name, args)) << name;
      files.push_back(d / name);
    };
    // The comma in the name forces quotes in a CSV. The rate 30000/1001 is one that must be
    // rounded to be shown with three places.
    add("h264, with audio.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=30000/1001:d=0.5", "-f", "lavfi",
                                 "-i", "sine=f=440:sample_rate=44100:d=0.5", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-shortest"});
    // The double quotes in the name have to be doubled inside a quoted CSV field. The pixel format
    // has an alpha plane, so has_alpha is "yes" for this clip.
    add("prores \"4444\".mov", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "prores_ks",
                                "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
    // The name begins with "=", which a spreadsheet would take for a formula. With a folder in
    // front, as in the file column, the text no longer begins with it, so there the guard must
    // leave it alone.
    add("=cmd|' calc'!A0.wav", {"-f", "lavfi", "-i", "sine=f=440:sample_rate=8000:d=0.3", "-ac", "2"});
    // The ampersand and angle brackets have to be escaped in the workbook's XML. The clip is a
    // single frame without sound.
    add("still & <frame>.png", {"-f", "lavfi", "-i", "testsrc2=s=64x64:d=1", "-frames:v", "1"});
    // Not media at all: its probe columns stay empty.
    test::write_file(d / "notes.txt", "hello");
    files.push_back(d / "notes.txt");
  }
};

// Works the details out twice, once in Python from ffprobe's JSON and once through probe_full, and
// compares them field by field for the five files.
TEST(FileInfoExport, ProbeOfRealClipsEqualsPythonReduction) {
  Clips clips;
  std::vector<std::string> args;
  for (const fs::path& f : clips.files)
    args.push_back(f.string());
  // One Python run takes all the paths and prints a list in the same order, so that want[i]
  // belongs to files[i].
  const nlohmann::json want = nlohmann::json::parse(sys_python(kPythonReduction, args));
  ASSERT_EQ(want.size(), clips.files.size());
  for (std::size_t i = 0; i < clips.files.size(); ++i) {
    const ProbeDetails d = probe_full(std::string("ffprobe"), clips.files[i].string());
    for (std::string_view key : ProbeDetails::keys())
      EXPECT_EQ(d.at(key), want[i][std::string(key)].get<std::string>()) << clips.files[i] << " " << key;
  }
  // Two values written out by hand, so that the test does not rest on the Python reduction alone:
  // 30000 / 1001 is 29.97003, shown as 29.970.
  EXPECT_EQ(probe_full(std::string("ffprobe"), clips.files[0].string()).at("fps"), "29.970");
  EXPECT_EQ(probe_full(std::string("ffprobe"), clips.files[1].string()).at("has_alpha"), "yes");
  // Without a path to ffprobe, or with one that cannot be started, the details come back empty and
  // no error is raised.
  EXPECT_TRUE(probe_full(std::nullopt, clips.files[0].string()).all_empty());
  EXPECT_TRUE(probe_full(std::string("/nonexistent/ffprobe"), clips.files[0].string()).all_empty());
}

// VP8 and VP9 name their alpha in a tag: only the files that carry it say so.
TEST(FileInfoExport, WebmAlphaComesFromItsTag) {
  TempDir dir;
  std::vector<std::string> args;
  for (const auto& [name, encoder, pix] :
       {std::tuple{"alpha8.webm", "libvpx", "yuva420p"}, std::tuple{"alpha9.webm", "libvpx-vp9", "yuva420p"},
        std::tuple{"opaque9.webm", "libvpx-vp9", "yuv420p"}}) {
    // libvpx does not encode transparency with alternate reference frames on, hence the 0 for
    // them. The opaque clip is made with the same options, so it differs from alpha9.webm in its
    // pixel format alone.
    ASSERT_TRUE(
        test::make_media(dir.path() / name, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v",
                                             encoder, "-pix_fmt", pix, "-auto-alt-ref", "0"}));
    args.push_back((dir.path() / name).string());
  }
  // Copied by ffmpeg, a clip carries the tag as "ALPHA_MODE".
  for (const auto& [from, to] :
       {std::pair{"alpha9.webm", "alpha9 copied.webm"}, std::pair{"alpha8.webm", "alpha8.mkv"},
        std::pair{"opaque9.webm", "opaque9.mkv"}}) {
    // Copying the streams changes the container and its tags but not the pictures, so a copy must
    // give the same answer as the file it came from.
    ASSERT_TRUE(test::make_media(dir.path() / to, {"-i", (dir.path() / from).string(), "-c", "copy"}));
    args.push_back((dir.path() / to).string());
  }
  const nlohmann::json want = nlohmann::json::parse(sys_python(kPythonReduction, args));
  ASSERT_EQ(want.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(probe_full(std::string("ffprobe"), args[i]).at("has_alpha"),
              want[i]["has_alpha"].get<std::string>())
        << args[i];
    // ffprobe names the opaque format for the six files, those with alpha included. The pixel
    // format therefore cannot tell them apart, and the answer has to come from the tag.
    EXPECT_EQ(want[i]["pix_fmt"], "yuv420p") << args[i];
  }
  // The order is that of `args`: 0 is alpha8.webm, 3 the copy of alpha9.webm and 4 alpha8.mkv.
  // Below, 2 is the opaque clip and 5 its copy. These fixed answers keep the comparison above from
  // passing with a reduction that says the same of every file.
  for (std::size_t i : {0, 3, 4})
    EXPECT_EQ(want[i]["has_alpha"], "yes") << args[i];
  for (std::size_t i : {2, 5})
    EXPECT_EQ(want[i]["has_alpha"], "no") << args[i];
}

// A clip stored on its side (a quarter turn in its display matrix) and a JPEG photo whose EXIF
// orientation turns it (which ffprobe's stream list does not show) are listed at the size players
// show and ffmpeg writes, as ffprobe reads it from the picture ffmpeg makes of the first frame.
TEST(FileInfoExport, ATurnedSourceIsListedAtItsUprightSize) {
  qor::test::TempDir dir;
  const fs::path stored = dir.path() / "stored.mp4", clip = dir.path() / "phone.mp4", photo = dir.path() / "photo.jpg";
  ASSERT_TRUE(test::make_media(stored, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=0.2", "-c:v", "mpeg4"}));
  // The copy keeps the stored picture at 64x36 and adds the turn beside it, so a reader that
  // ignores the turn would still report 64x36.
  ASSERT_TRUE(test::make_media(clip, {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}));
  // The same `spec` serves the Python run and, with new arguments, the ffprobe runs below, so its
  // time-out holds for them too.
  platform::ProcessSpec spec;
  spec.timeout = std::chrono::seconds(30);
  spec.argv = {"/usr/bin/python3", "-c",
               "import sys\nfrom PIL import Image\nex = Image.Exif(); ex[0x0112] = 8\n"
               "Image.new('RGB', (64, 36), (200, 40, 40)).save(sys.argv[1], exif=ex)\n",
               photo.string()};
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  // The two sources carry the turn in different places, the clip in its container and the photo in
  // its EXIF data, and both must come out the same way.
  for (const fs::path& src : {clip, photo}) {
    SCOPED_TRACE(src.filename().string());
    const fs::path png = dir.path() / (src.stem().string() + "_frame.png");
    ASSERT_TRUE(test::make_media(png, {"-i", src.string(), "-frames:v", "1"}));
    spec.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", png.string()};
    const std::string written(text::strip(platform::run_process(spec).out));
    // Checks the premise first: ffmpeg has turned the 64x36 source to 36x64. If it had not, the
    // comparison below would prove nothing about turned sources.
    ASSERT_EQ(written, "36x64");
    const ProbeDetails d = probe_full(std::string("ffprobe"), src.string());
    EXPECT_EQ(d.at("width"), "36");
    EXPECT_EQ(d.at("height"), "64");
    EXPECT_EQ(d.at("resolution"), written);
  }
}

TEST(FileInfoExport, HangingProbeIsKilledAndLeavesEverythingEmpty) {
  TempDir dir;
  const fs::path fake = dir.path() / "ffprobe";
  // The shell writes down its process number and then becomes the sleep through exec, which keeps
  // that number. The number in the file is therefore that of the process that hangs.
  test::write_file(fake, "#!/bin/sh\necho $$ > \"" + (dir.path() / "pid").string() + "\"\nexec sleep 60\n");
  fs::permissions(fake, fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  const ProbeDetails d = probe_full(fake.string(), "/x.mov", std::chrono::milliseconds(300));
  EXPECT_TRUE(d.all_empty());
  // The bound lies far above the time-out of 300 milliseconds, so a slow machine passes, and far
  // below the 60 seconds of the sleep, so waiting for its end does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  std::string pid = *test::read_file(dir.path() / "pid");
  // The line end from echo must go: with it the path below /proc would name nothing, and the check
  // would pass even with the process still there. A killed process that was not waited for keeps
  // its entry there, so the check covers that as well.
  while (!pid.empty() && pid.back() == '\n')
    pid.pop_back();
  // The sleeping child is gone (killed and reaped), not left behind.
  EXPECT_FALSE(fs::exists("/proc/" + pid));
}

TEST(FileInfoExport, APipeOrFolderInTheListIsNeverHandedToFfprobe) {
  // A pipe would hold ffprobe until its time-out: it gets the all-empty record without a run.
  TempDir dir;
  const fs::path fake = dir.path() / "ffprobe";
  const fs::path ran = dir.path() / "ran";
  test::write_file(fake,
                   "#!/bin/sh\n: > \"" + ran.string() + "\"\necho '{\"format\":{\"duration\":\"2\"}}'\n");
  fs::permissions(fake, fs::perms::owner_all);
  // Nobody opens this pipe for writing, so a program that opened it for reading would block.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.mov");
  for (const char* name : {"pipe.mp4", "folder.mov"}) {
    EXPECT_TRUE(probe_full(fake.string(), (dir.path() / name).string()).all_empty()) << name;
    EXPECT_FALSE(fs::exists(ran)) << name;
  }
  test::write_file(dir.path() / "plain.mp4", "x");
  EXPECT_FALSE(probe_full(fake.string(), (dir.path() / "plain.mp4").string()).all_empty());
  EXPECT_TRUE(fs::exists(ran));
}

// ---- Runs ----------------------------------------------------------------------------------------------

struct Collected {
  // Taken by both callbacks. The tests read the fields without it, after run_export has returned
  // or the thread that ran it has been joined.
  std::mutex m;
  std::vector<std::string> texts;
  // Set by the second callback alone, with the text and the count it was given. A run that failed
  // or was stopped leaves it empty, which is how the tests tell the two outcomes apart.
  std::optional<std::pair<std::string, long long>> done;
  // The callbacks hold `this`, so the object has to outlive the run that reports to it.
  ExportReport report() {
    return {[this](std::string t) {
              std::lock_guard l(m);
              texts.push_back(std::move(t));
            },
            [this](std::string d, long long n) {
              std::lock_guard l(m);
              done.emplace(std::move(d), n);
            }};
  }
};

// Turns the clips into the list an export takes. The size is the real one, while the readable
// size, codec label and status are fixed texts that the tests expect back unchanged.
std::vector<ExportSource> sources_of(const Clips& clips) {
  std::vector<ExportSource> out;
  for (const fs::path& f : clips.files) {
    ExportSource s;
    // The folder is made up, since the clips lie directly in the temporary folder. Columns taken
    // from the relative path therefore differ from the one that holds the full path.
    s.rel_path = "sub dir/" + f.filename().string();
    s.path = f.string();
    s.size = static_cast<long long>(fs::file_size(f));
    s.size_readable = "1 KB";
    s.codec_label = "h264";
    s.status = "Pending";
    out.push_back(s);
  }
  // This is the text file. Its path has no folder, so the folder column reads ".". The CSV keeps
  // the control character and replaces the broken byte with U+FFFD; the workbook replaces both,
  // since XML 1.0 does not allow that control character.
  out.back().rel_path = "top\x01level\xFF.txt";  // a control character and a byte that is not UTF-8
  return out;
}

// Exports the five sources as CSV and lets Python build the same table on its own, from ffprobe's
// JSON and the paths, then compares the two row by row.
TEST(FileInfoExport, CsvReadByPythonEqualsTheRows) {
  Clips clips;
  const std::vector<ExportSource> src = sources_of(clips);
  const fs::path dest = clips.dir.path() / "out.CSV";
  platform::CancelToken cancel;
  Collected got;
  run_export(dest.string(), src, "csv", std::string("ffprobe"), cancel, got.report());
  ASSERT_TRUE(got.done);
  EXPECT_EQ(got.done->second, 5);
  // Five files give a single progress text: the fifth is also the last, and it is said once.
  EXPECT_EQ(got.texts, std::vector<std::string>({"Exporting \u2026 5 / 5"}));

  // The CSV is sys.argv[1] and the clips follow from 2 on, which is why ARG0 is set to 2 ahead of
  // the shared script. The 22 characters taken out of that script are its final print, so that the
  // table `out` stays in memory for the checks added behind it.
  std::vector<std::string> args = {dest.string()};
  for (const fs::path& f : clips.files)
    args.push_back(f.string());
  // Python reads the file, checks the BOM and the CR LF record ends, and compares it with the table
  // it builds from ffprobe's JSON, the sources and the formula guard.
  const std::string script =
      "ARG0 = 2\n" +
      std::string(kPythonReduction)
          .replace(std::string(kPythonReduction).find("print(json.dumps(out))"), 22, "") +
      R"PY(
import csv, os
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'\xef\xbb\xbf'), 'no BOM'
body = raw[3:]
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
header = ['file','folder','name','ext','size_bytes','size_readable','current_codec','video_codec','resolution',
  'width','height','fps','duration_s','duration_hms','pixel_format','bit_depth','field_order','has_alpha',
  'has_audio','audio_codec','audio_channels','audio_rate_hz','video_bitrate','overall_bitrate','status','full_path']
assert rows[0] == header, rows[0]
assert len(rows) == 6, len(rows)
keys = ['video_codec','resolution','width','height','fps','duration_s','duration_hms','pix_fmt','bit_depth',
  'field_order','has_alpha','has_audio','audio_codec','audio_channels','audio_rate','video_bitrate','overall_bitrate']
def guard(t): return "'" + t if t[:1] in ('=', '+', '-', '@', '\t', '\r') else t
for i, path in enumerate(sys.argv[2:]):
    rel = 'sub dir/' + os.path.basename(path) if i < 4 else 'top\x01level\ufffd.txt'
    name = os.path.basename(rel); j = name.rfind('.')
    ext = '' if j <= 0 or j == len(name) - 1 else name[j+1:].lower()
    want = [guard(rel), os.path.dirname(rel) or '.', guard(name), ext, str(os.path.getsize(path)), '1 KB', 'h264']
    want += [out[i][k] for k in keys] + ['Pending', path]
    assert rows[i + 1] == want, (rows[i + 1], want)
# Every record ends with CR LF, also those whose quoted field holds none.
assert body.endswith(b'\r\n') and b'\n' not in body.replace(b'\r\n', b'')
print('ok', end='')
)PY";
  // The word is printed by the last line of the script, so it shows that each assertion before it
  // was reached and held. Of the guard, the sound file is the telling row: its name column gains
  // an apostrophe before the "=", while its file column, which begins with "sub dir/", does not.
  EXPECT_EQ(sys_python(script, args), "ok");
}

// A start file this program could not use and left as it was (every name of its copies taken) is
// the only copy of what it held: neither format is written over it when the user picks it, and the
// refusal is one line; the file stays byte for byte, as cmp sees it.
TEST(FileInfoExport, NeitherFormatIsWrittenOverAStartFileLeftAsItWas) {
  // Sets up a start file for which no copy can be made, then tries both writers on it.
  qor::test::TempDir dir;
  const fs::path held = dir.path() / "qorconvert_config.json";
  test::write_file(held, "{\"codec\": ");
  // The same broken JSON under another name, for the comparison at the end.
  test::write_file(dir.path() / "original", "{\"codec\": ");
  // Takes the thousand names a copy could have: ".bad" for 0, then ".bad.1" to ".bad.999".
  for (int n = 0; n <= 999; ++n)
    test::write_file(held.string() + ".bad" + (n ? "." + std::to_string(n) : ""), "");
  ASSERT_TRUE(platform::set_aside_start_file(held, "not valid JSON"));
  platform::take_set_aside({held});
  // The row itself is fit to be written, so a refusal can come from the destination alone.
  const std::vector<std::vector<ExportValue>> rows = {{std::string("a.mov")}};
  const std::string said = "cannot write '" + held.string() +
                           "': it is a file the program could not use as it started, and no copy of it can be "
                           "kept: every name up to '" + held.string() + ".bad.999' is taken";
  std::string error;
  EXPECT_FALSE(write_csv(held.string(), {"file"}, rows, &error));
  EXPECT_EQ(error, said);
  EXPECT_FALSE(write_xlsx(held.string(), {"file"}, std::vector<std::vector<XlsxValue>>{{std::string("a.mov")}},
                          &error));
  EXPECT_EQ(error, said);
  // cmp exits with 0 only when the two files hold the same bytes.
  EXPECT_EQ(platform::run_process({{"cmp", held.string(), (dir.path() / "original").string()}}).exit_code, 0);
}

// Opens the workbook in openpyxl for its contents, then looks at the zip file itself for its
// entries, their compression and the form of their XML.
TEST(FileInfoExport, WorkbookOpensInOpenpyxlWithItsParts) {
  Clips clips;
  const fs::path dest = clips.dir.path() / "info.xlsx";
  platform::CancelToken cancel;
  Collected got;
  run_export(dest.string(), sources_of(clips), "xlsx", std::string("ffprobe"), cancel, got.report());
  ASSERT_TRUE(got.done);
  // Five sources and the header make six rows, and the 26 columns end at Z, hence the filter
  // A1:Z6. Rows follow the order of the clips from row 2 on: A4 is the sound file, C5 the name of
  // the still image, A6 the text file. The size in E and the rate in L must be numbers, or a
  // spreadsheet would sort them as text.
  const std::string check = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Files'], wb.sheetnames
ws = wb['Files']
assert ws.freeze_panes == 'A2', ws.freeze_panes
assert ws.auto_filter.ref == 'A1:Z6', ws.auto_filter.ref
assert ws.max_row == 6 and ws.max_column == 26
assert all(c.font.b for c in ws[1]) and not any(c.font.b for c in ws[2])
assert ws.column_dimensions['A'].width == 42 and ws.column_dimensions['B'].width == 16
assert ws['E2'].data_type == 'n' and isinstance(ws['E2'].value, int)
assert ws['A2'].value.startswith('sub dir/') and ws['A4'].value.startswith('sub dir/=cmd')
assert ws['C5'].value == 'still & <frame>.png', ws['C5'].value
assert ws['A6'].value == 'top\ufffdlevel\ufffd.txt', repr(ws['A6'].value)
assert ws['L2'].value == 29.97 and ws['L2'].data_type == 'n'
print('ok', end='')
)PY";
  EXPECT_EQ(sys_python(check, {dest.string()}), "ok");
  // Six entries in their order, every one DEFLATE, no folder entries; every part well-formed.
  const std::string listing = run_out({"zipinfo", "-1", dest.string()});
  // The names come in the order of the archive's directory, so this pins the order as well as the
  // set. An entry for a folder would add a line.
  EXPECT_EQ(listing,
            "[Content_Types].xml\n_rels/.rels\nxl/workbook.xml\nxl/_rels/workbook.xml.rels\nxl/styles.xml\n"
            "xl/worksheets/sheet1.xml\n");
  const std::string verbose = run_out({"zipinfo", "-v", dest.string()});
  std::size_t deflated = 0;
  // Counts the entries whose method reads "deflated". The 19 is the length of "compression
  // method:", after which the blanks are skipped. The ++p moves past the hit just handled, without
  // which the search would find it again forever.
  for (std::size_t p = 0; (p = verbose.find("compression method:", p)) != std::string::npos; ++p)
    deflated += verbose.compare(verbose.find_first_not_of(' ', p + 19), 8, "deflated") == 0;
  EXPECT_EQ(deflated, 6u);
  const fs::path parts = clips.dir.path() / "parts";
  // The result of unzip is not looked at: a part that was not unpacked makes xmllint fail below.
  run_out({"unzip", "-q", "-o", dest.string(), "-d", parts.string()});
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                           "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"}) {
    platform::ProcessSpec spec;
    // With --noout xmllint prints nothing but errors, and it exits with 0 for a part that is
    // well-formed.
    spec.argv = {"xmllint", "--noout", (parts / part).string()};
    const platform::ProcessResult r = platform::run_process(spec);
    EXPECT_EQ(r.exit_code, 0) << part << r.err_tail;
  }
}

// Sixty files of five kinds (a text file, a still image and clips whose probes take different
// times) probed several at a time: both formats keep the list's order, every row has its own file's
// details, and the progress counts up by fives to the last.
TEST(FileInfoExport, ManyFilesKeepTheListOrderInBothFormats) {
  Clips clips;
  std::vector<ExportSource> src;
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    // 7 and 5 share no factor, so the index runs 0, 2, 4, 1, 3 and begins again: neighbours in the
    // list are of different kinds, and the sixty files hold twelve of each.
    const fs::path& kind = clips.files[static_cast<std::size_t>(i * 7 % 5)];
    // The number in front counts down from 60 to 1, so the order of the list is not that of the
    // names, and an export that sorted them would fail.
    const fs::path p = clips.dir.path() / "many" / (std::to_string(60 - i) + "-" + kind.filename().string());
    fs::create_directories(p.parent_path());
    fs::copy_file(kind, p);
    ExportSource s;
    s.rel_path = "many/" + p.filename().string();
    s.path = p.string();
    s.size = static_cast<long long>(fs::file_size(p));
    s.status = "Pending";
    src.push_back(s);
    paths.push_back(p.string());
  }
  // Twelve texts, 5 to 60. The last file is also a fifth one and is announced once.
  std::vector<std::string> want_progress;
  for (int k = 5; k <= 60; k += 5)
    want_progress.push_back("Exporting \u2026 " + std::to_string(k) + " / 60");
  // Holds the two exports first and the sixty paths after them, in the order the script below
  // reads its arguments.
  std::vector<std::string> args;
  for (const std::string fmt : {"csv", "xlsx"}) {
    const fs::path dest = clips.dir.path() / ("many." + fmt);
    platform::CancelToken cancel;
    Collected got;
    run_export(dest.string(), src, fmt, std::string("ffprobe"), cancel, got.report());
    ASSERT_TRUE(got.done) << fmt;
    EXPECT_EQ(got.done->second, 60);
    EXPECT_EQ(got.texts, want_progress) << fmt;
    args.push_back(dest.string());
  }
  args.insert(args.end(), paths.begin(), paths.end());
  // The sources begin at sys.argv[3], after the two exports, so ARG0 is 3. The script turns
  // workbook cells into text and empty ones into "", so that one set of checks serves both
  // formats. Durations are compared as numbers, because a numeric cell does not give back the
  // closing zeros of a text such as "0.400".
  const std::string script =
      "ARG0 = 3\n" +
      std::string(kPythonReduction)
          .replace(std::string(kPythonReduction).find("print(json.dumps(out))"), 22, "") +
      R"PY(
import csv, os, openpyxl
for dest in sys.argv[1:3]:
    if dest.endswith('.csv'):
        rows = list(csv.reader(open(dest, encoding='utf-8-sig', newline='')))
    else:
        rows = [['' if v is None else str(v) for v in r]
                for r in openpyxl.load_workbook(dest)['Files'].iter_rows(values_only=True)]
    head = rows[0]
    assert len(rows) == 61, len(rows)
    for i, path in enumerate(sys.argv[3:]):
        row = dict(zip(head, rows[i + 1]))
        assert row['full_path'] == path, (dest, i, row['full_path'], path)
        assert row['file'] == 'many/' + os.path.basename(path), (dest, i, row['file'])
        assert row['size_bytes'] == str(os.path.getsize(path)), (dest, i, row['size_bytes'])
        for col, key in (('video_codec', 'video_codec'), ('resolution', 'resolution'), ('duration_s', 'duration_s'),
                         ('audio_codec', 'audio_codec'), ('pixel_format', 'pix_fmt'), ('has_audio', 'has_audio')):
            if out[i][key] and col == 'duration_s':
                assert float(row[col]) == float(out[i][key]), (dest, i, col, row[col], out[i][key])
            else:
                assert row[col] == out[i][key], (dest, i, col, row[col], out[i][key])
print('ok', end='')
)PY";
  EXPECT_EQ(sys_python(script, args), "ok");
}

// Pins which values become numbers in the workbook and which stay text, first as openpyxl reads
// them and then in the XML itself.
TEST(FileInfoExport, WorkbookCellKindsAsOpenpyxlReadsThem) {
  TempDir dir;
  const fs::path dest = dir.path() / "cells.xlsx";
  // Texts that are plain decimal numbers become numeric cells: "007", "-3.50" and the one of 14
  // digits. The one of 15 digits stays text, as do "+1" and "1e5". A value that is an integer to
  // begin with stays a number even at 18 digits. A bool becomes the text "True". The second row
  // has one value and must still read back as twelve cells.
  std::vector<std::vector<XlsxValue>> rows = {
      {std::string("007"), std::string("-3.50"), std::string("12345678901234"),
       std::string("123456789012345"), true, 123456789012345678LL, std::monostate{}, std::string("&lt; x "),
       std::string("+1"), std::string("1e5"), 29.97, 30.0},
      {std::string("short")},
  };
  // Twelve columns, A to L, one for each value in the longer row.
  std::vector<std::string> header;
  for (int i = 0; i < 12; ++i)
    header.push_back("h" + std::to_string(i));
  std::string error;
  ASSERT_TRUE(write_xlsx(dest.string(), header, rows, &error)) << error;
  const std::string check = R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])['Files']
r = [c for c in ws[2]]
assert [c.data_type for c in r] == ['n','n','n','s','s','n','s','s','s','s','n','n'], [c.data_type for c in r]
assert r[0].value == 7 and r[1].value == -3.5 and r[2].value == 12345678901234
assert r[3].value == '123456789012345' and r[4].value == 'True' and r[5].value == 123456789012345678
assert r[6].value in (None, '') and r[7].value == '&lt; x ' and r[8].value == '+1'
assert len(ws[3]) == 12 and ws['A3'].value == 'short' and ws['L3'].value in (None, '')
assert ws.auto_filter.ref == 'A1:L3'
print('ok', end='')
)PY";
  EXPECT_EQ(sys_python(check, {dest.string()}), "ok");
  // The XML shows what a reader hides: "007" is stored as it was given, though it reads back as 7,
  // and 30.0 keeps its decimal place.
  const std::string sheet = xlsx_sheet_xml(header, rows);
  EXPECT_NE(sheet.find("<c r=\"A2\"><v>007</v></c>"), std::string::npos);
  // The text held "&lt;" as plain characters, so its ampersand has to be escaped again; otherwise
  // it would read back as "<". The space attribute keeps the blank at the end.
  EXPECT_NE(sheet.find("<c r=\"H2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">&amp;lt; x </t></is></c>"),
            std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\"inlineStr\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"K2\"><v>29.97</v></c><c r=\"L2\"><v>30.0</v></c>"), std::string::npos);
  // No data rows: the header alone, filtered from A1 to L1.
  EXPECT_NE(xlsx_sheet_xml(header, {}).find("<autoFilter ref=\"A1:L1\"/></worksheet>"), std::string::npos);
}

// Rows taken one at a time, many sheet chunks' worth, with cells that straddle the chunks: openpyxl
// reads back every row in order. A source that fails part-way fails the write with its message and
// leaves the workbook already there as it was, with nothing beside it.
TEST(FileInfoExport, StreamedRowsReadBackWholeAndAFailedSourceKeepsTheOldWorkbook) {
  // Feeds the writer from a function in place of a finished table: it fills one row a call and
  // returns false when there are no more.
  TempDir dir;
  const fs::path dest = dir.path() / "many.xlsx";
  // With the header the sheet has 7002 rows, the number the script expects.
  constexpr int kRows = 7001;
  int r = 0;
  std::string error;
  ASSERT_TRUE(write_xlsx(dest.string(), {"file", "n", "long"}, [&](std::vector<XlsxValue>& row) {
    // Tested before the row is filled, so that the call that ends the table adds no row of its
    // own.
    if (r == kRows) return false;
    // The third text is 0 to 96 * 11 = 1056 characters long and changes from row to row, so the
    // boundaries between chunks fall at many different places in a row.
    row = {std::string("clip_") + std::to_string(r) + ".mov", static_cast<long long>(r),
           std::string(static_cast<std::size_t>(r % 97) * 11, 'x')};
    ++r;
    return true;
  }, &error)) << error;
  const std::string check = R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Files']
rows = list(ws.iter_rows(values_only=True))
assert len(rows) == 7002, len(rows)
for i, (f, n, l) in enumerate(rows[1:]):
    assert f == 'clip_%d.mov' % i and n == i and (l or '') == 'x' * ((i % 97) * 11), (i, f, n)
print('ok', end='')
)PY";
  EXPECT_EQ(sys_python(check, {dest.string()}), "ok");
  // The finished workbook, kept to compare with after the failed write below.
  const auto before = test::read_file(dest);
  // The count is shared with the function by reference and has to begin again for the second
  // write.
  r = 0;
  EXPECT_FALSE(write_xlsx(dest.string(), {"file"}, [&](std::vector<XlsxValue>& row) {
    // The source throws on its 3000th call, when 2999 rows have been handed over, so the failure
    // comes in the middle of a write and not before it.
    if (++r == 3000) throw std::runtime_error("the probe table went away");
    row = {std::string("row")};
    return true;
  }, &error));
  EXPECT_EQ(error, "the probe table went away");
  EXPECT_EQ(test::read_file(dest), before);
  // One entry, the workbook itself: a temporary left by the failed write would make it two.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// An XML parser turns a raw CR, or a CR with its LF, into a single LF. A CR written as it stands
// would therefore read back changed, so this test fails unless the writer stores it in a form that
// survives parsing.
TEST(FileInfoExport, WorkbookTextKeepsLineBreaksAsTheyAre) {
  // A file name may hold CR, LF or both; the cell must read back with the same characters.
  TempDir dir;
  const fs::path dest = dir.path() / "breaks.xlsx";
  const std::vector<std::string> texts = {"a\rb.mov", "a\nb.mov", "a\r\nb.mov", "\r", "x\t\r\r\ny"};
  std::vector<std::vector<XlsxValue>> rows;
  for (const std::string& t : texts)
    rows.push_back({t});
  std::string error;
  ASSERT_TRUE(write_xlsx(dest.string(), {"file"}, rows, &error)) << error;
  // The slice skips the header cell, which leaves the five names.
  const std::string got = sys_python(
      "import sys, json, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(json.dumps([c.value for c in ws['A'][1:]]), end='')",
      {dest.string()});
  // Python encodes the original texts the same way, so both sides use the same escapes and can be
  // compared as strings.
  const std::string want = sys_python("import sys, json; print(json.dumps(sys.argv[1:]), end='')", texts);
  EXPECT_EQ(got, want);
}

// Two destinations that cannot be written, in both formats: one in a folder that does not exist,
// and one where a folder stands in the file's place.
TEST(FileInfoExport, FailedWritesReportAndKeepTheFileThere) {
  TempDir dir;
  platform::CancelToken cancel;
  ExportSource s;
  s.rel_path = "a.mov";
  s.path = (dir.path() / "a.mov").string();
  for (const char* fmt : {"csv", "xlsx"}) {
    Collected got;
    run_export((dir.path() / "gone" / "x").string() + "." + fmt, {s}, fmt, std::nullopt, cancel,
               got.report());
    EXPECT_FALSE(got.done);
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(got.texts.empty());
    EXPECT_TRUE(got.texts.back().starts_with("Export failed: ")) << got.texts.back();
  }
  // A destination that cannot be replaced (a folder stands there) keeps what it held, and no
  // temporary is left beside it.
  const fs::path blocked = dir.path() / "held.xlsx";
  // With something inside, the folder cannot be replaced by a rename either, and the file in it
  // shows whether its contents were touched.
  fs::create_directory(blocked);
  test::write_file(blocked / "inside", "keep");
  for (const char* fmt : {"csv", "xlsx"}) {
    Collected got;
    run_export(blocked.string(), {s}, fmt, std::nullopt, cancel, got.report());
    EXPECT_FALSE(got.done);
    EXPECT_TRUE(!got.texts.empty() && got.texts.back().starts_with("Export failed: "));
  }
  EXPECT_EQ(*test::read_file(blocked / "inside"), "keep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++entries;
  // The blocked folder alone: neither a temporary nor the missing folder "gone" of the first loop
  // has been made.
  EXPECT_EQ(entries, 1u);
}

// Onto a full disk, either format says which file was not written and that the disk is full, never
// the hidden temporary it was being written under; the older list stays as it was, with nothing
// beside it.
TEST(FileInfoExport, AFullDiskIsSaidSoWithTheFilesOwnName) {
  TempDir dir;
  // Provides a disk of 256 KiB that the test can fill, or skips the test where none can be had.
  QOR_SMALL_DISK_OR_SKIP(disk, dir.path() / "disk", 256 * 1024);
  platform::CancelToken cancel;
  std::vector<ExportSource> src;
  for (int i = 0; i < 40; ++i) {
    ExportSource s;
    s.rel_path = "clips/take " + std::to_string(i) + ".mov";
    s.path = (dir.path() / s.rel_path).string();
    src.push_back(s);
  }
  for (const char* name : {"list.csv", "list.xlsx"})
    test::write_file(disk.path() / name, std::string("older list ") + name);
  // Comes after the older lists are written, since there is no room for them later. It leaves a
  // file named "filler", which the listing at the end expects.
  disk.fill();
  for (const char* name : {"list.csv", "list.xlsx"}) {
    SCOPED_TRACE(name);
    const fs::path dest = disk.path() / name;
    Collected got;
    run_export(dest.string(), src, fs::path(name).extension() == ".csv" ? "csv" : "xlsx", std::nullopt, cancel,
               got.report());
    EXPECT_FALSE(got.done);
    ASSERT_FALSE(got.texts.empty());
    // The name in the message is the one the user chose; a message built from the temporary's name
    // would not match.
    EXPECT_EQ(got.texts.back(),
              "Export failed: " + std::string(name) + " was not written: the disk is full (No space left on device)");
    EXPECT_EQ(test::read_file(dest), std::string("older list ") + name);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(disk.path()))
    names.push_back(e.path().filename().string());
  // A directory is listed in no set order, so the names are sorted before they are compared. A
  // temporary left behind would appear among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "list.csv", "list.xlsx"}));
}

// Stops an export at a known point and checks that the message counts the finished files and that
// the older list is untouched.
TEST(FileInfoExport, CancelAtTheThirdFileWritesNothing) {
  TempDir dir;
  // An ffprobe that announces each call and answers only for the first two files; every other call
  // blocks until killed. The probes run eight at a time, so the ninth and tenth files are taken up
  // only once the first two are done: when both have been called, the top two rows are in.
  const fs::path fake = dir.path() / "ffprobe";
  // The empty loop leaves `last` at the final argument, the path of the file to probe. The path is
  // written to `calls` before the answer, so the test sees a call begin even when it never ends.
  test::write_file(fake,
                   "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> \"" + (dir.path() / "calls").string() +
                       "\"\ncase \"$last\" in */f1.mov|*/f2.mov) echo '{}';; *) exec sleep 60;; esac\n");
  fs::permissions(fake, fs::perms::owner_all);
  test::write_file(dir.path() / "old.csv", "previous");
  std::vector<ExportSource> src;
  for (int i = 1; i <= 10; ++i) {
    ExportSource s;
    s.rel_path = "f" + std::to_string(i) + ".mov";
    s.path = (dir.path() / s.rel_path).string();
    src.push_back(s);
  }
  platform::CancelToken cancel;
  Collected got;
  // run_export does not return while probes hang, so it needs a thread of its own for this one to
  // cancel it.
  std::thread worker([&] {
    run_export((dir.path() / "old.csv").string(), src, "csv", fake.string(), cancel, got.report());
  });
  // At this point f1 and f2 have been answered and the eight probes of f3 to f10 are hanging.
  // Cancelling earlier could leave the count in the message at less than 2.
  ASSERT_TRUE(test::wait_until([&] {
    const auto calls = test::read_file(dir.path() / "calls");
    return calls && calls->find("/f9.mov") != std::string::npos &&
           calls->find("/f10.mov") != std::string::npos;
  }));
  cancel.cancel();
  // Also makes it sound to read `got` below: the thread that filled it has ended.
  worker.join();
  EXPECT_FALSE(got.done);
  ASSERT_FALSE(got.texts.empty());
  EXPECT_EQ(got.texts.back(), "Export stopped after 2 of 10 file(s); nothing was written");
  EXPECT_EQ(*test::read_file(dir.path() / "old.csv"), "previous");
}

TEST(FileInfoExport, ProgressAfterEveryFifthAndTheLast) {
  // Seven files report at the fifth and at the last. With five the two fall together and give one
  // text, and a single file reports as the last.
  for (const auto& [n, want] : std::vector<std::pair<int, std::vector<std::string>>>{
           {7, {"Exporting \u2026 5 / 7", "Exporting \u2026 7 / 7"}},
           {5, {"Exporting \u2026 5 / 5"}},
           {1, {"Exporting \u2026 1 / 1"}}}) {
    TempDir dir;
    // The sources are empty, and without an ffprobe nothing is probed: the rows matter here by
    // their number alone.
    std::vector<ExportSource> src(static_cast<std::size_t>(n));
    platform::CancelToken cancel;
    Collected got;
    run_export((dir.path() / "p.csv").string(), src, "csv", std::nullopt, cancel, got.report());
    EXPECT_EQ(got.texts, want);
    ASSERT_TRUE(got.done);
    EXPECT_EQ(got.done->second, n);
  }
}


// Looks at the path itself and does not follow a link, so that a link and the file it leads to can
// be told apart. When the call fails, the test is marked failed and a zeroed structure is
// returned.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Both formats replace a file the way the user set it up: a read-only file is refused with the same
// message, a link stays a link (the file it leads to gets the export), a private file stays private,
// a new file gets the usual mode, and a name of 255 bytes is written too. Nothing else is left.
TEST(FileInfoExport, BothFormatsKeepLinksModesAndRefuseReadOnlyFiles) {
  TempDir dir;
  // Lets the unprivileged run create and replace files in this folder, which may belong to root.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // The mask can be read only by setting another one, so it is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    mode_t mode;       // of the file there before, 0 for none
    bool link;         // the destination is a link to that file
    std::string file;  // the destination's name, before its extension
  };
  // 250 letters and ".xlsx" make 255 bytes, the usual limit for a name on Linux. Nothing can be
  // added to such a name, so a temporary called after it with something appended could not be
  // created.
  const std::vector<Case> cases = {
      {"read-only file", 0444, false, "ro"},
      {"private file", 0600, false, "private"},
      {"link to a private file", 0600, true, "linked"},
      {"new file", 0, false, "new"},
      {"new file named at 255 bytes", 0, false, std::string(250, 'n')},
      {"private file named at 255 bytes", 0600, false, std::string(250, 'p')},
  };
  platform::CancelToken cancel;
  ExportSource src;
  src.rel_path = "a.mov";
  for (const char* fmt : {"csv", "xlsx"}) {
    for (const Case& c : cases) {
      const std::string what = std::string(fmt) + ", " + c.name;
      const fs::path dest = dir.path() / (c.file + "." + fmt);
      // The file that receives the export: the destination itself, or for a link the file it leads
      // to.
      const fs::path real = c.link ? dir.path() / ("real." + std::string(fmt)) : dest;
      if (c.mode) {
        test::write_file(real, "old content");
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        // Run as root, the test hands the file to the user that the unprivileged run works as; the
        // owner check below expects this user for new files too. Without it that run would not own
        // the file it replaces.
        if (::geteuid() == 0) ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
      }
      // The link holds a bare file name, relative to its own folder, and must still hold it
      // afterwards.
      if (c.link) fs::create_symlink(real.filename(), dest);
      // Root may write to a file whatever its mode, so the read-only case means something only
      // without root's rights. The result comes back as the return value, 0 for a finished export,
      // and as the last text in `out`.
      const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
        Collected got;
        run_export(dest.string(), {src}, fmt, std::nullopt, cancel, got.report());
        out = got.texts.empty() ? "" : got.texts.back();
        return got.done ? 0 : 1;
      });
      if (c.mode == 0444) {
        EXPECT_EQ(code, 1) << what;
        EXPECT_EQ(said, "Export failed: cannot replace '" + dest.string() + "': the file is read-only") << what;
        EXPECT_EQ(*test::read_file(real), "old content") << what;
        // The refused file keeps its mode as well: it must not be made writable for the attempt
        // and left so.
        EXPECT_EQ(lstat_of(real).st_mode & 07777, 0444u) << what;
      } else {
        EXPECT_EQ(code, 0) << what << ": " << said;
        EXPECT_TRUE(S_ISREG(lstat_of(real).st_mode)) << what;
        // An existing file keeps the mode it had. A new one gets 0666 less the mask, so 0644 under
        // the common mask of 022.
        EXPECT_EQ(lstat_of(real).st_mode & 07777, c.mode ? c.mode : (0666 & ~mask)) << what;
        if (c.link) {
          // The destination is still a link with the same target, so the export went through it
          // and did not take its place.
          EXPECT_TRUE(S_ISLNK(lstat_of(dest).st_mode)) << what;
          EXPECT_EQ(fs::read_symlink(dest), real.filename()) << what;
        }
        if (::geteuid() == 0) EXPECT_EQ(lstat_of(real).st_uid, 65534u) << what;
        // The header and one source make two rows, of the full 26 columns. It is read from `real`,
        // where the bytes must be.
        const std::string check =
            std::string(fmt) == "csv"
                ? "import sys, csv\nrows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig')))\n"
                  "assert len(rows) == 2 and len(rows[0]) == 26, rows\nprint('ok', end='')"
                : "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1])['Files']\n"
                  "assert ws.max_row == 2 and ws.max_column == 26\nprint('ok', end='')";
        EXPECT_EQ(sys_python(check, {real.string()}), "ok") << what;
      }
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      // The destination, and for a link also the file behind it. Any further name would be a
      // leftover.
      std::vector<std::string> want = {dest.filename().string()};
      if (c.link) want.push_back(real.filename().string());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(left, want) << what;
      // Empties the folder, so that the next case begins without files from this one.
      for (const std::string& n : left)
        fs::remove(dir.path() / n);
    }
  }
}

// The moments at which a child export stops to be killed: the temporary just made, or written whole
// just before the rename.
int g_stop_fd = -1;
// Chooses the moment: false stops at the open that creates a file, true at the rename. The
// replaced operations capture nothing, so they read both settings from these globals.
bool g_stop_at_rename = false;

// The real file operations with two of them replaced, so that an export runs as usual up to the
// chosen moment. There it writes one byte to the pipe and waits to be killed.
platform::testing::FileOps stopping_ops() {
  platform::testing::FileOps ops = platform::testing::real_file_ops();
  ops.open = [](const char* p, int flags, int mode) -> int {
    const int fd = ::open(p, flags, mode);
    // Opens that do not create a file pass through, and so does one that failed, which leaves no
    // temporary to test with.
    if (fd >= 0 && (flags & O_CREAT) && !g_stop_at_rename) {
      (void)!::write(g_stop_fd, "s", 1);
      // pause returns once a signal has been handled, so it stands in a loop: the child gets no
      // further until it is killed.
      for (;;)
        ::pause();
    }
    return fd;
  };
  ops.rename = [](const char* from, const char* to) -> int {
    // Stops before the real rename is called: the temporary is still there under its own name and
    // the destination still holds the older list.
    if (g_stop_at_rename) {
      (void)!::write(g_stop_fd, "s", 1);
      for (;;)
        ::pause();
    }
    return ::rename(from, to);
  };
  return ops;
}

// Kills a child export at each of the two moments, for both formats and for a short and a very
// long name, eight runs in all. The next export must succeed, clear away the temporary the child
// left and keep the mode of the list it replaces.
TEST(FileInfoExport, KilledExportsLeaveNothingForTheNextExport) {
  ExportSource src;
  src.rel_path = "a.mov";
  for (const char* fmt : {"csv", "xlsx"}) {
    for (const bool at_rename : {false, true}) {
      for (const std::string& stem : {std::string("list"), std::string(250, 'l')}) {
        TempDir dir;
        const fs::path dest = dir.path() / (stem + "." + fmt);
        const std::string what = std::string(fmt) + (at_rename ? " at the rename" : " at the start") +
                                 ", name of " + std::to_string(dest.filename().string().size());
        test::write_file(dest, "older list");
        // A mode that a new file does not get under a common mask, so that finding it again at the
        // end shows it was carried over.
        ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
          ::close(fds[0]);
          // After the fork the child has its own copy of the globals and of the replaced
          // operations. Those of the parent stay as they were, and its export further down runs
          // with the real ones.
          g_stop_fd = fds[1];
          g_stop_at_rename = at_rename;
          platform::testing::ScopedFileOps stop(stopping_ops());
          platform::CancelToken cancel;
          Collected got;
          run_export(dest.string(), {src}, fmt, std::nullopt, cancel, got.report());
          ::_exit(0);
        }
        ::close(fds[1]);
        char c = 0;
        // Waits until the child has reached its stopping point. The parent has closed its own end
        // for writing, so a child that ends without stopping makes this read return 0 instead of
        // blocking.
        ASSERT_EQ(::read(fds[0], &c, 1), 1) << what;
        ::close(fds[0]);
        // SIGKILL cannot be caught, so no code of the child runs that could remove its temporary.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ::waitpid(child, nullptr, 0);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
          left.push_back(e.path().filename().string());
        // Checks the premise: the older list and one temporary. Without a leftover, the export
        // below would have nothing to clear away and the test would pass for nothing.
        ASSERT_EQ(left.size(), 2u) << what << ": the killed export left no temporary";
        platform::CancelToken cancel;
        Collected got;
        run_export(dest.string(), {src}, fmt, std::nullopt, cancel, got.report());
        EXPECT_TRUE(got.done) << what;
        left.clear();
        for (const auto& e : fs::directory_iterator(dir.path()))
          left.push_back(e.path().filename().string());
        // One name is left, the list itself, so the second export has removed the temporary of the
        // killed one besides its own.
        EXPECT_EQ(left, std::vector<std::string>{dest.filename().string()}) << what;
        EXPECT_EQ(lstat_of(dest).st_mode & 07777, 0640u) << what;
        const std::string check =
            std::string(fmt) == "csv"
                ? "import sys, csv\nrows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig')))\n"
                  "assert len(rows) == 2, rows\nprint('ok', end='')"
                : "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1])['Files']\n"
                  "assert ws.max_row == 2\nprint('ok', end='')";
        // The destination holds a whole new list, the header and one row, and no longer the text
        // "older list".
        EXPECT_EQ(sys_python(check, {dest.string()}), "ok") << what;
      }
    }
  }
}

}  // namespace
}  // namespace qorconvert
