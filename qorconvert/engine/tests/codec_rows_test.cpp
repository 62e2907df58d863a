// The command builder's codec facts against the codec rows: the block a frame is padded to, the
// variant an alpha source gives, and the format an alpha source is scaled in.
#include <gtest/gtest.h>

#include "qorconvert/core/choices.h"
#include "qorconvert/engine/command_builder.h"

namespace qorconvert {
namespace {

TEST(CodecRows, TheBuilderWalksTheRows) {
  ConvertSettings s;
  for (const CodecRow& r : CODEC_ROWS) {
    SCOPED_TRACE(std::string(r.value));
    EXPECT_EQ(_encoder_block(r.value), (std::pair<long long, long long>{r.block_w, r.block_h}));
    EXPECT_EQ(_target_variant(r.value, false), r.value);
    EXPECT_EQ(_target_variant(r.value, true), r.alpha_variant.empty() ? r.value : r.alpha_variant);
    const std::string plain = _scale_filter(s, r.value, false, std::string("original"), {}, {});
    const std::string alpha = _scale_filter(s, r.value, true, std::string("original"), {}, {});
    if (r.alpha_pre_format.empty()) {
      EXPECT_EQ(alpha, plain);
    } else {
      const std::string f = "format=" + std::string(r.alpha_pre_format);
      EXPECT_EQ(alpha, f + "," + plain + "," + f);
    }
  }
  EXPECT_EQ(_encoder_block("no such codec"), (std::pair<long long, long long>{1, 1}));
}

}  // namespace
}  // namespace qorconvert
