/*
 * Checks a frame size against a codec's row and ffmpeg's picture limit, and words the first
 * refusal that applies. The public functions run their own checks on the chosen codec, then have
 * codecs_taking test the other offered codecs with codec_takes, so a suggestion has passed the
 * side, multiple and picture limits together. The full check calls the side-limit check as its
 * second step, and the order of its steps decides which reason the user reads. Nothing is kept
 * between calls.
 */
#include "qorgenerator/engine/frame_sizes.h"

#include <algorithm>
#include <cstddef>

#include "platform/picture_limit.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/engine/commands.h"
#include "text/strings.h"

namespace qorgenerator {

namespace {

// Whether the codec's encoder takes a w x h frame: ffmpeg's own picture limit, the codec's largest side
// and the multiple its sides must be.
bool codec_takes(const CodecInfo& info, long long w, long long h) {
  // A multiple of 0 or less counts as 1, which keeps the remainders below from dividing by zero.
  const long long m = std::max(1, info.side_multiple);
  // A max_side of 0 or less means no side limit. With a multiple of 4, 1366x768 fails because 1366
  // % 4 is 2.
  return platform::ffmpeg_holds_picture(w, h) && (info.max_side <= 0 || (w <= info.max_side && h <= info.max_side)) &&
         w % m == 0 && h % m == 0;
}

// The names of the offered codecs other than `codec` that take a w x h frame and that this ffmpeg can
// make (every one when its encoder list is unknown), in dropdown order: "ProRes 4444, HAP or PNG".
std::string codecs_taking(std::string_view codec, long long w, long long h, std::span<const Label> offered,
                          const std::vector<std::string>& video_encoders, std::size_t* count) {
  std::vector<std::string> names;
  for (const Label& choice : offered) {
    const CodecInfo* info = codec_info(choice.first);
    // codec_encoder_message returns text only when the encoder is missing, so an empty result lets
    // the codec in.
    if (info && info->key != codec && codec_takes(*info, w, h) && !codec_encoder_message(info->key, video_encoders))
      names.emplace_back(info->name);
  }
  *count = names.size();
  return text::or_list(names);
}

std::string size_text(long long w, long long h) {
  return fmt_d(w) + "x" + fmt_d(h);
}

}  // namespace

std::optional<std::string> codec_resolution_limit_message(std::string_view codec, long long width,
                                                          long long height, std::span<const Label> offered,
                                                          const std::vector<std::string>& video_encoders) {
  const CodecInfo* info = codec_info(codec);
  // A side equal to the limit passes: at 16384, only 16385 and up is refused.
  if (!info || info->max_side <= 0 || (width <= info->max_side && height <= info->max_side)) return std::nullopt;
  std::size_t n = 0;
  const std::string others = codecs_taking(codec, width, height, offered, video_encoders, &n);
  return std::string(info->name) + " cannot encode a frame wider or taller than " + fmt_d(info->max_side) +
         "px (this one is " + size_text(width, height) + ") \u2014 that is a hard limit of " +
         std::string(info->max_side_by) + ", not this app. " +
         (n == 0   ? std::string("No other codec here takes this size either: make the frame smaller.")
          : n == 1 ? "Use " + others + " instead, which handles this resolution fine."
                   : "Use " + others + " instead, which handle this resolution fine.");
}

std::optional<std::string> codec_frame_size_message(std::string_view codec, long long width, long long height,
                                                    std::span<const Label> offered,
                                                    const std::vector<std::string>& video_encoders) {
  // Must come first: a zero side is under every side limit and divides by every multiple, so those
  // checks would let it through.
  if (width <= 0 || height <= 0)
    return "Width and height must be greater than zero (this one is " + size_text(width, height) + ").";
  // A frame past both limits gets the codec's message; its list of alternatives is then empty,
  // since codec_takes also asks for ffmpeg's limit.
  if (std::optional<std::string> limit = codec_resolution_limit_message(codec, width, height, offered, video_encoders))
    return limit;
  // Past ffmpeg's own limit no codec is of any help.
  if (!platform::ffmpeg_holds_picture(width, height)) {
    const long long tallest = platform::ffmpeg_tallest_picture(width);
    return "A " + size_text(width, height) + " frame is more than ffmpeg can hold in one picture: " +
           (tallest > 0 ? "at " + fmt_d(width) + " px wide it can be at most " + fmt_d(tallest) + " px tall"
                        : "no frame " + fmt_d(width) + " px wide fits") +
           " (a square one at most " + size_text(platform::ffmpeg_largest_square(), platform::ffmpeg_largest_square()) +
           ") \u2014 no codec can make it, so make the frame smaller.";
  }
  const CodecInfo* info = codec_info(codec);
  // An unknown codec is not refused here; only the checks above apply to it.
  if (!info || info->side_multiple <= 1) return std::nullopt;
  const long long m = info->side_multiple;
  if (width % m == 0 && height % m == 0) return std::nullopt;
  // For example, 1921x1080 with a multiple of 2 reads "even", and 1366x768 with 4 reads "multiples
  // of 4".
  const std::string sides = m == 2 ? "even" : "multiples of " + fmt_d(m);
  std::size_t n = 0;
  const std::string others = codecs_taking(codec, width, height, offered, video_encoders, &n);
  return std::string(info->name) + " can only encode frames whose width and height are " + sides + " (this one is " +
         size_text(width, height) + ") \u2014 change the size" +
         (n == 0 ? std::string(".") : ", or use " + others + (n == 1 ? ", which takes" : ", which take") + " this size.");
}

}  // namespace qorgenerator
