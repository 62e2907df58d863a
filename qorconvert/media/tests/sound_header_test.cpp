// The bits a sample that a sound file's header gives, and what the converter makes of a WAV's samples,
// read from files Python writes byte by byte: each file's expected value is the field Python wrote
// into it ("-" where the reader must say nothing: a compressed sound, a cut or damaged header, no
// sound file at all).
#include "qorconvert/media/sound_header.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "qorconvert/tests/test_support.h"
#include "testing/temp_dir.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

// Writes every case into `dir`; one line "name<TAB>bits" per file.
constexpr const char* kWrite = R"(
import struct, sys
d = sys.argv[1]
out = []
def put(name, data, bits):
    open(d + "/" + name, "wb").write(data)
    out.append(name + "\t" + bits)
def chunk(order, cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack(order + "I", len(body)) + body + pad
rate = struct.pack(">HQ", 16383 + 15, 48000 << 48)
def aiff(bits, kind=b"AIFF", compression=b"", before=b""):
    comm = struct.pack(">hIh", 1, 4, bits) + rate + compression
    body = kind + before + chunk(">", b"COMM", comm) + chunk(">", b"SSND", bytes(8 + 4 * 2))
    return b"FORM" + struct.pack(">I", len(body)) + body
def wav(tag, bits, sub=None, before=b""):
    fmt = struct.pack("<HHIIHH", tag, 1, 48000, 96000, 2, bits)
    if sub is not None:
        fmt += struct.pack("<HHI", 22, bits, 4) + struct.pack("<H", sub) + bytes(14)
    body = b"WAVE" + before + chunk("<", b"fmt ", fmt) + chunk("<", b"data", bytes(8))
    return b"RIFF" + struct.pack("<I", len(body)) + body
put("aiff_16.aiff", aiff(16), "16")
put("aiff_0.aiff", aiff(0), "0")
put("aiff_0_after_odd_chunk.aiff", aiff(0, before=chunk(">", b"NAME", b"abc")), "0")
put("aifc_none_0.aiff", aiff(0, b"AIFC", b"NONE\0\0", chunk(">", b"FVER", struct.pack(">I", 0xA2805140))), "0")
put("aifc_sowt_0.aiff", aiff(0, b"AIFC", b"sowt\0\0"), "0")
put("aifc_float_32.aiff", aiff(32, b"AIFC", b"FL32\0\0"), "32")
put("aifc_ima4_0.aiff", aiff(0, b"AIFC", b"ima4\0\0"), "-")
put("aifc_no_type.aiff", aiff(0, b"AIFC"), "-")
put("wav_16.wav", wav(1, 16), "16")
put("wav_0.wav", wav(1, 0), "0")
put("wav_float_0.wav", wav(3, 0), "0")
put("wav_extensible_0.wav", wav(0xFFFE, 0, sub=1), "0")
put("wav_extensible_alaw.wav", wav(0xFFFE, 8, sub=6), "-")
put("wav_alaw.wav", wav(6, 8), "-")
put("wav_0_after_list.wav", wav(1, 0, before=chunk("<", b"LIST", b"INFOxyz")), "0")
whole = aiff(0)
put("aiff_cut_in_comm.aiff", whole[:12 + 8 + 4], "-")
put("aiff_chunk_past_end.aiff", b"FORM" + struct.pack(">I", 100) + b"AIFF" + b"JUNK" + struct.pack(">I", 0xFFFFFFF0) + whole[12:], "-")
put("wav_cut_in_fmt.wav", wav(1, 0)[:12 + 8 + 10], "-")
put("form_only.aiff", b"FORM", "-")
put("empty.aiff", b"", "-")
put("text.wav", b"not a sound at all", "-")
# Zero-length chunks by the thousand before the format: the walk gives up rather than read for long.
put("many_chunks.aiff", b"FORM" + struct.pack(">I", 0) + b"AIFF" + b"JUNK\0\0\0\0" * 100000 + whole[12:], "-")
print("\n".join(out))
)";

TEST(SoundHeader, TheHeadersFieldAsPythonWroteIt) {
  qor::test::TempDir dir;
  const std::string listed = test::python(kWrite, {dir.path().string()});
  std::istringstream lines(listed);
  int cases = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab), bits = line.substr(tab + 1);
    const std::optional<int> read = header_sample_bits(dir.path() / name);
    EXPECT_EQ(read ? std::to_string(*read) : "-", bits) << name;
    ++cases;
  }
  EXPECT_EQ(cases, 22);
  EXPECT_EQ(header_sample_bits(dir.path()), std::nullopt);
  EXPECT_EQ(header_sample_bits(dir.path() / "missing.aiff"), std::nullopt);
}

// A sound file of 0 bits a sample is refused; the same bytes under a video's name are no sound file.
TEST(SoundHeader, OnlyASoundFileOfNoWidthIsRefused) {
  qor::test::TempDir dir;
  test::python(kWrite, {dir.path().string()});
  EXPECT_EQ(sound_header_refusal(dir.path() / "aiff_0.aiff"), SOUND_WITHOUT_WIDTH);
  EXPECT_EQ(sound_header_refusal(dir.path() / "wav_0.wav"), SOUND_WITHOUT_WIDTH);
  EXPECT_EQ(sound_header_refusal(dir.path() / "aiff_16.aiff"), "");
  EXPECT_EQ(sound_header_refusal(dir.path() / "aifc_ima4_0.aiff"), "");
  fs::copy_file(dir.path() / "aiff_0.aiff", dir.path() / "Upper.AIFF");
  EXPECT_EQ(sound_header_refusal(dir.path() / "Upper.AIFF"), SOUND_WITHOUT_WIDTH);
  fs::copy_file(dir.path() / "aiff_0.aiff", dir.path() / "clip.mov");
  EXPECT_EQ(sound_header_refusal(dir.path() / "clip.mov"), "");
}

// WAVs in every header form, written byte by byte: the plain header (16 bytes of format), the one
// with its extra size (18, of 0 extra bytes) and the extensible one (40, with valid bits and the
// sub-format's GUID), at each width and container, odd ones among them. Each line: the file, the
// reading it needs ("decoder keep", "-" where ffmpeg's own holds) and its refusal ("-" for none,
// INT_OR_FLOAT for SOUND_INTEGER_OR_FLOAT, else the line itself, from the fields Python wrote).
constexpr const char* kWriteWavs = R"(
import struct, sys
d = sys.argv[1]
out = []
BASE = bytes.fromhex("000000001000800000aa00389b71")
def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
def wav(tag, ch, align, bits, size=16, valid=None, sub=1, before=b"", after=b"", extra=b"", outer=b"RIFF"):
    fmt = struct.pack("<HHIIHH", tag, ch, 48000, 48000 * align, align, bits)
    if size == 18:
        fmt += struct.pack("<H", len(extra)) + extra
    elif size == 40:
        fmt += struct.pack("<HHI", 22, bits if valid is None else valid, 3 if ch == 2 else 4) + struct.pack("<H", sub) + BASE
    body = b"WAVE" + before + chunk(b"fmt ", fmt) + chunk(b"data", bytes(align * 4)) + after
    return outer + struct.pack("<I", len(body)) + body
def put(name, data, reading, refusal):
    open(d + "/" + name, "wb").write(data)
    out.append("\t".join([name, reading, refusal]))
def gives(bits, rest=" bits per sample"):
    return "Cannot read this file: its header gives %d%s" % (bits, rest)
for ch in (1, 2):
    for size in (16, 18, 40):
        tag = 0xFFFE if size == 40 else 1
        ftag = 0xFFFE if size == 40 else 3
        for bits in (8, 16, 24, 32, 64):
            put("h%d_%d_%dch.wav" % (size, bits, ch), wav(tag, ch, bits // 8 * ch, bits, size), "-", "-")
        put("h%d_float32_%dch.wav" % (size, ch), wav(ftag, ch, 4 * ch, 32, size, sub=3), "-", "-")
        put("h%d_float64_%dch.wav" % (size, ch), wav(ftag, ch, 8 * ch, 64, size, sub=3), "-", "-")
        put("h%d_12in16_%dch.wav" % (size, ch), wav(tag, ch, 2 * ch, 16 if size == 40 else 12, size, valid=12), "-", "-")
        put("h%d_20in24_%dch.wav" % (size, ch), wav(tag, ch, 3 * ch, 24 if size == 40 else 20, size, valid=20), "-", "-")
        for bits in (33, 40, 48, 100):
            put("h%d_%dbits_%dch.wav" % (size, bits, ch), wav(tag, ch, (bits + 7) // 8 * ch, bits, size), "-", gives(bits))
        put("h%d_float24_%dch.wav" % (size, ch), wav(ftag, ch, 3 * ch, 24, size, sub=3), "-", gives(24, " bits per floating-point sample"))
    # 24 bits in 4 bytes: a plain header's are integers or floats by its writer; an extensible one's
    # are 24 valid bits at the top of 32-bit words, with 32 bits a sample or (against the rule) 24.
    put("h16_24in32_%dch.wav" % ch, wav(1, ch, 4 * ch, 24), "-", "INT_OR_FLOAT")
    put("h18_24in32_%dch.wav" % ch, wav(1, ch, 4 * ch, 24, 18), "-", "INT_OR_FLOAT")
    put("h40_24in32_%dch.wav" % ch, wav(0xFFFE, ch, 4 * ch, 32, 40, valid=24), "pcm_s32le pcm_s24le", "-")
    put("h40_24bits_in32_%dch.wav" % ch, wav(0xFFFE, ch, 4 * ch, 24, 40), "pcm_s32le pcm_s24le", "-")
put("h40_20in32.wav", wav(0xFFFE, 2, 8, 32, 40, valid=20), "pcm_s32le pcm_s24le", "-")
put("h40_16in32.wav", wav(0xFFFE, 2, 8, 32, 40, valid=16), "pcm_s32le pcm_s16le", "-")
put("h40_8in16.wav", wav(0xFFFE, 2, 4, 16, 40, valid=8), "pcm_s16le pcm_u8", "-")
put("h40_16in24.wav", wav(0xFFFE, 2, 6, 24, 40, valid=16), "pcm_s24le pcm_s16le", "-")
put("h40_40in64.wav", wav(0xFFFE, 1, 8, 64, 40, valid=40), "pcm_s64le pcm_s64le", "-")
put("h40_float_24valid.wav", wav(0xFFFE, 2, 8, 32, 40, valid=24, sub=3), "pcm_f32le pcm_f32le", "-")
put("h40_32_valid0.wav", wav(0xFFFE, 2, 8, 32, 40, valid=0), "-", "-")
put("h40_24in40.wav", wav(0xFFFE, 1, 5, 40, 40, valid=24), "-", gives(24, " bits per sample in 5-byte samples"))
put("h40_24in16.wav", wav(0xFFFE, 1, 2, 16, 40, valid=24), "-", gives(24, " bits per sample in 2-byte samples"))
put("h40_alaw.wav", wav(0xFFFE, 1, 1, 8, 40, sub=6), "-", "-")
# Read by their bits, as ffmpeg and Python's wave module read them: a plain header's block that its
# bits do not fill (16 bits in 4 bytes, 20 in 4, a block of 3 for 16-bit mono), and Cool Edit's mark
# of its "16.8" floats in 32-bit samples.
put("h16_16in32.wav", wav(1, 1, 4, 16), "-", "-")
put("h16_20in32.wav", wav(1, 2, 8, 20), "-", "-")
put("h16_block3.wav", wav(1, 1, 3, 16), "-", "-")
put("h18_cooledit_16_8.wav", wav(1, 1, 4, 32, 18, extra=struct.pack("<H", 1)), "-", "-")
# Chunks before and after, an RF64 outer form, a cut header, no WAV at all.
junk = chunk(b"JUNK", bytes(27)) + chunk(b"LIST", b"INFOabc")
put("h40_24in32_between_chunks.wav", wav(0xFFFE, 2, 8, 32, 40, valid=24, before=junk, after=junk), "pcm_s32le pcm_s24le", "-")
put("h16_33bits_after_chunks.wav", wav(1, 1, 5, 33, before=junk), "-", gives(33))
put("h16_24in32_after_chunks.wav", wav(1, 1, 4, 24, before=junk), "-", "INT_OR_FLOAT")
put("rf64_24in32.wav", wav(0xFFFE, 2, 8, 32, 40, valid=24, outer=b"RF64"), "pcm_s32le pcm_s24le", "-")
put("h40_cut.wav", wav(0xFFFE, 2, 8, 32, 40, valid=24)[:12 + 8 + 30], "-", "-")
put("h40_no_channels.wav", wav(0xFFFE, 0, 8, 32, 40, valid=24), "-", "-")
put("aiff_named.wav", b"FORM" + bytes(8), "-", "-")
print("\n".join(out))
)";

// Each WAV's reading and refusal as its header has them; a reading is by content, a refusal only of a
// sound file by its name.
TEST(SoundHeader, EachWavHeaderFormGetsItsReadingOrItsOneLine) {
  qor::test::TempDir dir;
  const std::string listed = test::python(kWriteWavs, {dir.path().string()});
  std::istringstream lines(listed);
  int cases = 0, read = 0, refused = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cols(line);
    std::string name, reading, refusal;
    ASSERT_TRUE(std::getline(cols, name, '\t') && std::getline(cols, reading, '\t') && std::getline(cols, refusal))
        << line;
    const fs::path p = dir.path() / name;
    const std::optional<WavSampleReading> r = wav_sample_reading(p);
    EXPECT_EQ(r ? std::string(r->decoder) + " " + std::string(r->keep_encoder) : "-", reading) << name;
    const std::string why = sound_header_refusal(p);
    if (refusal == "INT_OR_FLOAT") refusal = SOUND_INTEGER_OR_FLOAT;
    EXPECT_EQ(why.empty() ? "-" : why, refusal) << name;
    EXPECT_EQ(why.find('\n'), std::string::npos) << name;
    // No file is both read and refused.
    EXPECT_FALSE(r && !why.empty()) << name;
    read += r.has_value();
    refused += !why.empty();
    ++cases;
    // The same bytes under a video's name are no sound file to refuse; their reading stays.
    fs::copy_file(p, dir.path() / (name + ".mov"));
    EXPECT_EQ(sound_header_refusal(dir.path() / (name + ".mov")), "") << name;
    EXPECT_EQ(wav_sample_reading(dir.path() / (name + ".mov")).has_value(), r.has_value()) << name;
  }
  EXPECT_EQ(cases, 113);
  EXPECT_EQ(read, 12);
  EXPECT_EQ(refused, 38);
  EXPECT_EQ(wav_sample_reading(dir.path()), std::nullopt);
  EXPECT_EQ(wav_sample_reading(dir.path() / "missing.wav"), std::nullopt);
  EXPECT_EQ(sound_header_refusal(dir.path() / "missing.wav"), "");
}

}  // namespace
}  // namespace qorconvert
