// What one encoder of a batch may take of the machine: its share of the cores, from the encoders that
// run beside it, and for a still its threads bounded by the picture's size, so that its frames stay
// within a fair share of the memory.
//
// Threads: pure functions of their arguments (core_share reads the process's affinity), safe on any
// thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qorconvert {

// The most encoders a batch runs at once (the top of the Parallel setting).
inline constexpr int kMostEncodersAtOnce = 8;

// The encoders of a batch of `files` at `jobs` (Parallel) that run at once when its file `index` (in
// the order the files start, from 0) starts: the files of the first round start together while every
// file is still to start, min(jobs, files); a later one starts alone when an encoder ends, with
// `files - index` still to start, itself included. So a batch of one file runs one encoder at any
// Parallel, and the last files of a batch that drains run with fewer beside them. At least 1.
int encoders_at_once(int jobs, std::size_t files, std::size_t index);

// The threads of each of `at_once` encoders: the cores this process may use (platform::usable_cores)
// divided by them, rounded up, at least 1. The encoders then take the cores about once between them
// (at most at_once - 1 threads more); rounded down, 8 encoders on 15 cores left 7 of them idle.
int core_share(int at_once);

// The bytes of one pixel in an ffmpeg pixel format, rounded up ("rgb24" 3, "yuv420p" 2, "rgba64be"
// 8); 8 for a format this table does not know or "" (four samples of 16 bits, the widest a still
// decodes to here).
int pixel_bytes(std::string_view pix_fmt);

// A looped still: the same picture decoded again for every frame of its second.
struct StillLoad {
  long long width = 0, height = 0;  // the picture's; either 0: unknown, no bound
  int decode_bytes = 8;             // a pixel as the decoder gives it (pixel_bytes)
  int encoder_bytes = 8;            // a pixel of the encoder's input
  int threads = 1;                  // the encoder's share of the cores (core_share)
  int at_once = 1;                  // the encoders running beside it, itself included
  unsigned long long memory = 0;    // the machine's (platform::usable_memory)
};
struct StillThreads {
  int decoder = 1;  // before the still's input
  int encoder = 1;  // before the output
  friend bool operator==(const StillThreads&, const StillThreads&) = default;
};
// The threads of a still's decoder and encoder, each at most `threads` and at least 1. A frame of it
// holds the decoded picture and the encoder's input made of it (width x height x (decode_bytes +
// encoder_bytes)). Each frame thread of the decoder holds one, and the filters and the encoder about
// two more (1.77 GB beside the decoder's at 12000x12000 from RGB into HAP); as each is the same
// picture decoded again, threads beyond a few buy little speed (that PNG: 8.8 s with 15, 9.4 s with
// 4, 11.8 s with 2) and a whole frame of memory each, so the decoder's frames and those two keep
// within the memory over kMostEncodersAtOnce whatever Parallel is: a still that is big for the
// machine gets no more decoder threads alone than in the fullest batch. Each encoder thread may hold an input frame and its packet (2 x encoder_bytes a pixel:
// ProRes 4444's frame threads took some 780 MB each at 8K), and they are the encoder's speed (that
// 8K still took 20 s with 15 and 92 s with 1): they get what is left of the memory over `at_once`.
StillThreads still_threads(const StillLoad& load);

}  // namespace qorconvert
