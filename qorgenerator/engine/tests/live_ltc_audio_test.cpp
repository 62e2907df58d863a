// The live LTC stream through PortAudio's default output, played into an ALSA device that
// writes what it is given to a file, read back by libltc.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "qorgenerator/engine/live_ltc.h"
#include "qorgenerator/tests/ltc_decode.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

std::vector<float> read_floats(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

TEST(LiveLtcAudio, DefaultOutputCarriesTheTimecode) {
  qor::test::TempDir dir("qorgen-alsa");
  const auto capture = dir.path() / "played.raw";
  // The device the stream opens is ALSA's default: a file writer in front of a null sink.
  // PortAudio reads this configuration once, when it starts, so set it before the first stream.
  {
    std::ofstream conf(dir.path() / "asound.conf");
    conf << "pcm.!default { type file slave { pcm { type null } } file \"" << capture.string()
         << "\" format \"raw\" }\n";
  }
  ::setenv("ALSA_CONFIG_PATH", (dir.path() / "asound.conf").c_str(), 1);

  const Timecode start(1, 0, 0, 1, FpsKey::Fps29_97, true);
  long long delivered = 0;
  {
    ClockAudioStream stream(start);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (stream.delivered() < 48000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    delivered = stream.delivered();
  }
  ASSERT_GE(delivered, 48000);
  std::vector<float> played = read_floats(capture);
  // The host may prime the device with silence before the first callback.
  played.erase(played.begin(), std::find_if(played.begin(), played.end(), [](float s) { return s != 0; }));
  ASSERT_GE(played.size(), 40000u);
  EXPECT_FLOAT_EQ(played.front(), -0.9f);
  for (float s : played)
    ASSERT_TRUE(s == 0.9f || s == -0.9f) << s;
  testing::LtcReader reader(30000.0 / 1001);
  reader.feed(played.data(), played.size());
  const auto& frames = reader.frames();
  ASSERT_GT(frames.size(), 20u);
  Timecode want = start;
  for (const testing::LtcRead& f : frames) {
    ASSERT_EQ(Timecode(f.hh, f.mm, f.ss, f.ff, FpsKey::Fps29_97, f.df).str(), want.str());
    want = want.next_frame();
  }
}

}  // namespace
}  // namespace qorgenerator
