// WAVs of every header form through the batch with real ffmpeg, written byte by byte by Python and
// judged by Python's own reading of the samples: the wave module where it reads the file, struct
// after the header's own meaning where it does not (an extensible header, floats). Each converts to
// its own samples, exactly or exactly converted to the chosen width, or fails before any encoder in
// one line and writes nothing, and the batch goes on to the next file.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/sound_header.h"
#include "qorconvert/tests/engine_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using P = std::pair<std::string, std::string>;

// Writes the WAVs into argv[1] and their manifest (argv[1]/manifest.json): of each, its samples as
// the header means them (integers as words of `word` bits with their valid bits at the top, or
// floats), its rate and channels, the width a "keep" output has, or the one line it is refused with
// (INT_OR_FLOAT for SOUND_INTEGER_OR_FLOAT). argv[2] is how many times each file repeats its
// samples.
constexpr const char* kWrite = R"(
import json, struct, sys
d, repeat = sys.argv[1], int(sys.argv[2])
BASE = bytes.fromhex("000000001000800000aa00389b71")
def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
# The values of each width, full scale both ways among them; the right channel runs backwards.
VALUES = {8: [-128, -3, 0, 127, 100, -100], 16: [-32768, -96, 23052, 32767, -1, 5],
          20: [-96, 23052, 524287, -524288, 1, -1], 24: [-96, 23052, 8388607, -8360672, -8388608, 1],
          32: [-96, 5901402, 2147483647, -2147483648, 1, -1],
          64: [-96, 1 << 40 | 77, (1 << 63) - 1, -(1 << 63), 1, -1]}
FLOATS = [0.5, -0.25, 1.0, -1.0, 0.125, 0.0, 0.75, -0.5]
manifest = []
def frames(values, ch):
    vals = values * repeat
    if ch == 1:
        return vals
    return [v for pair in zip(vals, list(reversed(values)) * repeat) for v in pair]
def put(name, fmt, data, entry, before=b"", after=b""):
    body = b"WAVE" + before + chunk(b"fmt ", fmt) + chunk(b"data", data) + after
    open(d + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
    entry["name"] = name
    manifest.append(entry)
def fmt_of(form, tag, ch, rate, container, bits, valid, sub):
    f = struct.pack("<HHIIHH", tag if form != 40 else 0xFFFE, ch, rate, rate * container * ch, container * ch, bits)
    if form == 18:
        f += struct.pack("<H", 0)
    if form == 40:
        f += struct.pack("<HHI", 22, valid, 3 if ch == 2 else 4) + struct.pack("<H", sub) + BASE
    return f
def integer(name, form, ch, valid, container, bits=None, refusal=None, before=b"", after=b"", odd_fmt=False):
    rate = 48000 if ch == 2 else 44100
    bits = container * 8 if bits is None else bits
    vals = frames(VALUES[valid], ch)
    shift = container * 8 - valid
    if container == 1:
        data = bytes((v + 128) & 0xFF for v in vals)
    else:
        data = b"".join(((v << shift) & ((1 << (8 * container)) - 1)).to_bytes(container, "little") for v in vals)
    f = fmt_of(form, 1, ch, rate, container, bits, valid, 1)
    if odd_fmt:
        f += b"\0"
    keep = 1 if valid <= 8 else 2 if valid <= 16 else 3 if valid <= 24 else 4 if valid <= 32 else 8
    word = 32 if valid <= 32 else 64
    put(name, f, data, {"kind": "int", "word": word, "samples": [v << (word - valid) for v in vals], "rate": rate,
                        "channels": ch, "keep": keep, "refusal": refusal}, before, after)
def floating(name, form, ch, width):
    rate = 48000
    vals = frames(FLOATS, ch)
    data = b"".join(struct.pack("<f" if width == 4 else "<d", v) for v in vals)
    put(name, fmt_of(form, 3, ch, rate, width, width * 8, width * 8, 3), data,
        {"kind": "float", "samples": vals, "rate": rate, "channels": ch, "keep": width, "refusal": None})
def refused(name, fmt, line):
    put(name, fmt, bytes(48), {"refusal": line})
junk = chunk(b"JUNK", bytes(27)) + chunk(b"LIST", b"INFOabc")
for ch in (1, 2):
    for form in (16, 18, 40):
        h = "h%d" % form
        integer("%s_8_%dch.wav" % (h, ch), form, ch, 8, 1)
        integer("%s_16_%dch.wav" % (h, ch), form, ch, 16, 2)
        integer("%s_24_%dch.wav" % (h, ch), form, ch, 24, 3)
        integer("%s_32_%dch.wav" % (h, ch), form, ch, 32, 4)
        floating("%s_float32_%dch.wav" % (h, ch), form, ch, 4)
        floating("%s_float64_%dch.wav" % (h, ch), form, ch, 8)
        if form == 40:
            # 24 valid bits in 32-bit words, with 32 bits a sample as the header's rule has it, and
            # with 24 (ffmpeg read both as floats).
            integer("%s_24in32_%dch.wav" % (h, ch), form, ch, 24, 4)
            integer("%s_24in32_bits24_%dch.wav" % (h, ch), form, ch, 24, 4, bits=24)
        else:
            refused("%s_24in32_%dch.wav" % (h, ch), fmt_of(form, 1, ch, 48000, 4, 24, 24, 1), "INT_OR_FLOAT")
        refused("%s_33bits_%dch.wav" % (h, ch), fmt_of(form, 1, ch, 48000, 5, 33, 33, 1),
                "Cannot read this file: its header gives 33 bits per sample")
        refused("%s_100bits_%dch.wav" % (h, ch), fmt_of(form, 1, ch, 48000, 13, 100, 100, 1),
                "Cannot read this file: its header gives 100 bits per sample")
integer("h16_64_1ch.wav", 16, 1, 64, 8)
integer("h40_64_2ch.wav", 40, 2, 64, 8)
# Fewer valid bits than their container holds, which ffmpeg read at the width of the valid bits.
integer("h40_20in32_2ch.wav", 40, 2, 20, 4)
integer("h40_16in32_2ch.wav", 40, 2, 16, 4)
integer("h40_8in16_2ch.wav", 40, 2, 8, 2)
integer("h40_16in24_2ch.wav", 40, 2, 16, 3)
integer("h40_20in24_2ch.wav", 40, 2, 20, 3)
refused("h16_float24_1ch.wav", fmt_of(16, 3, 1, 48000, 3, 24, 24, 3),
        "Cannot read this file: its header gives 24 bits per floating-point sample")
# Chunks before the format and after the samples, a format chunk of odd size.
integer("h40_24in32_between_chunks_2ch.wav", 40, 2, 24, 4, before=junk, after=junk)
integer("h16_16_between_chunks_2ch.wav", 16, 2, 16, 2, before=junk, after=junk)
integer("h16_24_odd_fmt_1ch.wav", 16, 1, 24, 3, odd_fmt=True)
json.dump(manifest, open(d + "/manifest.json", "w"))
)";

// Judges each output of argv[2] (a file of the manifest's name) against the manifest argv[1], at the
// width argv[3]: "keep", or 16, 24 or 32 bits. A file of argv[4] ("" for all of them) alone. Prints
// "name<TAB>ok" or "name<TAB>what is wrong"; with argv[5] "prefix", an output may be shorter than its
// source (cut at its picture's end) but not by a tenth.
constexpr const char* kJudge = R"(
import json, os, struct, sys, wave
manifest, folder, width, only, prefix = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "prefix"
def by_struct(path):
    b = open(path, "rb").read()
    at, fmt, data = 12, None, None
    while at + 8 <= len(b):
        cid, n = b[at:at + 4], struct.unpack_from("<I", b, at + 4)[0]
        if cid == b"fmt ": fmt = b[at + 8:at + 8 + n]
        if cid == b"data": data = b[at + 8:at + 8 + n]
        at += 8 + n + (n & 1)
    tag, ch, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == 0xFFFE: tag = struct.unpack_from("<H", fmt, 24)[0]
    w = align // ch
    if tag == 3:
        return "float", ch, rate, w, list(struct.unpack("<%d%s" % (len(data) // w, "f" if w == 4 else "d"), data))
    return "int", ch, rate, w, [int.from_bytes(data[i:i + w], "little", signed=w > 1) - (128 if w == 1 else 0)
                                for i in range(0, len(data) - w + 1, w)]
def read(path):
    try:
        with wave.open(path) as f:
            w, raw = f.getsampwidth(), f.readframes(f.getnframes())
            vals = list(raw) if w == 1 else [int.from_bytes(raw[i:i + w], "little", signed=True) for i in range(0, len(raw), w)]
            return "int", f.getnchannels(), f.getframerate(), w, [v - 128 for v in vals] if w == 1 else vals
    except wave.Error:
        return by_struct(path)
def to_int(e, bits):
    if e["kind"] == "float":
        top = 1 << (bits - 1)
        return [max(-top, min(top - 1, round(x * top))) for x in e["samples"]]
    return [s >> (e["word"] - bits) for s in e["samples"]]
for e in json.load(open(manifest)):
    if e["refusal"] or (only and e["name"] != only):
        continue
    if width == "keep" and e["kind"] == "float":
        want = ("float", e["keep"], e["samples"])
    elif width == "keep":
        want = ("int", e["keep"], to_int(e, 8 * e["keep"]))
    else:
        want = ("int", int(width) // 8, to_int(e, int(width)))
    try:
        got = read(os.path.join(folder, e["name"]))
    except Exception as x:
        print(e["name"] + "\tunreadable: " + repr(x)); continue
    kind, ch, rate, w, vals = got
    if prefix and len(want[2]) * 9 // 10 <= len(vals) <= len(want[2]):
        want = (want[0], want[1], want[2][:len(vals)])
    if (kind, w, ch, rate) != (want[0], want[1], e["channels"], e["rate"]):
        print(e["name"] + "\t%s %d bytes %d ch %d Hz" % (kind, w, ch, rate))
    elif vals != want[2]:
        bad = next(i for i in range(max(len(vals), len(want[2]))) if vals[i:i + 1] != want[2][i:i + 1])
        print(e["name"] + "\t%d samples, %d wanted; at %d %s, not %s"
              % (len(vals), len(want[2]), bad, vals[bad:bad + 4], want[2][bad:bad + 4]))
    else:
        print(e["name"] + "\tok")
)";

struct Wav {
  std::string name;
  std::string refusal;  // "" for one that converts
};

// Writes the table into `dir`, each file's samples `repeat` times; the files in the manifest's order.
std::vector<Wav> write_wavs(const fs::path& dir, int repeat) {
  const platform::ProcessResult r =
      testing::run({"python3", "-c", kWrite, dir.string(), std::to_string(repeat)});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  const platform::ProcessResult listed =
      testing::run({"python3", "-c",
                    "import json, sys\nfor e in json.load(open(sys.argv[1])): print(e['name'] + '\\t' + "
                    "(e['refusal'] or ''))",
                    (dir / "manifest.json").string()});
  std::vector<Wav> out;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    Wav w{line.substr(0, tab), line.substr(tab + 1)};
    if (w.refusal == "INT_OR_FLOAT") w.refusal = std::string(SOUND_INTEGER_OR_FLOAT);
    out.push_back(std::move(w));
  }
  return out;
}

// The judge's verdict on each output of `folder` at `width`, by name.
std::map<std::string, std::string> judge(const fs::path& dir, const fs::path& folder,
                                         const std::string& width, const std::string& only = "",
                                         bool prefix = false) {
  const platform::ProcessResult r = testing::run({"python3", "-c", kJudge, (dir / "manifest.json").string(),
                                                  folder.string(), width, only, prefix ? "prefix" : "whole"});
  EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// What the batch posted of each source: its last (status, note), and whether it was ever converting.
struct Posted {
  std::map<std::string, P> last;
  std::set<std::string> converting;
};
Posted posted(const std::vector<StatusMessage>& msgs) {
  Posted p;
  for (const StatusMessage& m : msgs)
    if (const auto* s = std::get_if<FileStatusMsg>(&m)) {
      const std::string key = s->info->path;
      p.last[key] = {s->status, s->note};
      if (s->status == STATUS_CONVERTING) p.converting.insert(key);
    }
  return p;
}

// Every WAV of the table into a WAV of each format, in one batch at three jobs, the refused ones among
// the others: each output holds the source's own samples (the "keep" output at their own width,
// the 16-bit and 24-bit ones exactly converted), each refused file is an Error in its one line with
// no encoder started and nothing written, and every file after it is done.
TEST(BatchSounds, EveryPcmWavConvertsToItsOwnSamplesOrIsRefusedInOneLine) {
  TempFolder tmp;
  const std::vector<Wav> wavs = write_wavs(tmp.dir, 1);
  ASSERT_EQ(wavs.size(), 67u);
  const std::vector<std::string> formats = {"keep", "16", "24"};
  std::vector<BatchItem> items;
  std::map<std::string, FileInfo> probed;
  for (const Wav& w : wavs) probed.emplace(w.name, *testing::probed_record(tmp / w.name));
  for (const std::string& fmt : formats)
    for (const Wav& w : wavs) {
      // Each format's sources are copies of their own, so each file's messages are its own; each
      // copy's record is the intake's probe of its original.
      const fs::path src = tmp / ("src_" + fmt) / w.name;
      fs::create_directories(src.parent_path());
      fs::copy_file(tmp / w.name, src);
      auto record = std::make_shared<FileInfo>(probed.at(w.name));
      record->path = src.string();
      BatchItem item{record, {}, tmp / ("out_" + fmt) / w.name};
      item.ov.wav_fmt = fmt;
      items.push_back(std::move(item));
    }
  testing::BatchHarness h;
  _convert_thread(h.ctx, items, "wav", "", 3);
  const std::vector<StatusMessage> msgs = testing::drain(h.q);
  ASSERT_FALSE(msgs.empty());
  EXPECT_TRUE(std::holds_alternative<ConvertDoneMsg>(msgs.back()));
  const Posted p = posted(msgs);
  int refused = 0;
  for (const std::string& fmt : formats) {
    const std::map<std::string, std::string> verdicts = judge(tmp.dir, tmp / ("out_" + fmt), fmt);
    for (const Wav& w : wavs) {
      SCOPED_TRACE(w.name + " as " + fmt);
      const std::string src = (tmp / ("src_" + fmt) / w.name).string();
      const fs::path out = tmp / ("out_" + fmt) / w.name;
      ASSERT_TRUE(p.last.count(src));
      if (!w.refusal.empty()) {
        EXPECT_EQ(p.last.at(src), P("Error", w.refusal));
        EXPECT_FALSE(p.converting.count(src));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(partial_path(out)));
        ++refused;
        continue;
      }
      EXPECT_EQ(p.last.at(src), P("Done", "  OK"));
      EXPECT_EQ(verdicts.count(w.name) ? verdicts.at(w.name) : "not judged", "ok");
    }
  }
  EXPECT_EQ(refused, 3 * 17);
}

// WAVs whose headers ffmpeg misread, into a picture with their sound: in ProRes and HAP the sound is
// 16-bit PCM, exactly converted; the Media Encoder intermediate copies the 32-bit words as they
// are. The sound is read back by ffmpeg into a WAV of the output's own samples, which Python judges.
// A refused file is refused on this route too, in the same line.
TEST(BatchSounds, AWavFfmpegMisreadsKeepsItsSamplesBesideAPicture) {
  TempFolder tmp;
  // A tenth of a second at least, so that the picture made for it has frames to go with.
  write_wavs(tmp.dir, 800);
  const std::vector<std::string> names = {"h40_24in32_2ch.wav", "h40_24in32_bits24_1ch.wav",
                                          "h40_20in32_2ch.wav", "h16_24in32_2ch.wav"};
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"prores_ks", "16"}, {"hap", "16"}, {"prores4444", "32"}};
  for (const auto& [codec, width] : routes)
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " into " + codec);
      testing::BatchHarness h;
      const fs::path out = tmp / ("out_" + codec) / (fs::path(name).stem().string() + ".mov");
      const auto st = h.run({testing::probed_record(tmp / name), {}, out}, codec);
      ASSERT_FALSE(st.empty());
      if (name == "h16_24in32_2ch.wav") {
        EXPECT_EQ(st, (std::vector<P>{{"Error", std::string(SOUND_INTEGER_OR_FLOAT)}}));
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      ASSERT_EQ(st.back().first, "Done") << st.back().second;
      const fs::path sound = tmp / ("sound_" + codec) / name;
      fs::create_directories(sound.parent_path());
      testing::ffmpeg({"-i", out.string(), "-map", "0:a:0", "-c:a", "copy", sound.string()});
      const auto verdicts = judge(tmp.dir, sound.parent_path(), width, name, true);
      EXPECT_EQ(verdicts.count(name) ? verdicts.at(name) : "not judged", "ok");
    }
}

}  // namespace
}  // namespace qorconvert
