// Which frame sizes each export codec takes, and the one line that says why a size is refused: a side
// of 0 or less, a side past the codec's largest (its row's `max_side`), a frame past ffmpeg's own
// picture limit (platform/picture_limit.h), which no codec passes, and sides that are no multiple of
// the codec's `side_multiple`. Each message recommends only codecs that take the size.
//
// Threads: pure functions, any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorgenerator/core/definitions.h"

namespace qorgenerator {

// Why the codec cannot encode a frame of this size, in one line, or nothing: a side of 0 or less
// first, then the codec's largest side (`codec_resolution_limit_message`), then ffmpeg's own picture
// limit (platform/picture_limit.h), which no codec passes, then sides the encoder refuses (H.264 odd
// ones, HAP, HAP Q and DXV 3 ones that are no multiple of 4). A message recommends only the codecs of
// `offered` (the page's own) that take the size and whose encoder `video_encoders` (this ffmpeg's
// "-encoders" list; empty when unknown, which rules none out) lists. The pages ask before they queue a
// job.
std::optional<std::string> codec_frame_size_message(std::string_view codec, long long width, long long height,
                                                    std::span<const Label> offered = CODEC_CHOICES,
                                                    const std::vector<std::string>& video_encoders = {});
// The message of a side past the codec's largest (`CodecInfo::max_side`: 16384 for H.264, 65535 in a
// .mov file), recommending as `codec_frame_size_message` does, or nothing.
std::optional<std::string> codec_resolution_limit_message(std::string_view codec, long long width,
                                                          long long height,
                                                          std::span<const Label> offered = CODEC_CHOICES,
                                                          const std::vector<std::string>& video_encoders = {});

}  // namespace qorgenerator
