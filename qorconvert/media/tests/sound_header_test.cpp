// The bits a sample that a sound file's header gives, read from files Python writes byte by byte:
// each file's expected value is the field Python wrote into it ("-" where the reader must say
// nothing: a compressed sound, a cut or damaged header, no sound file at all).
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

}  // namespace
}  // namespace qorconvert
