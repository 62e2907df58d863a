// Records that travel between the converter's parts: a file of the list with its own settings, a
// saved list mode, the workers' messages to the UI thread (status_pump.h), and the queue that carries
// them.
//
// Threads: a record is read and changed on the UI thread; a batch worker reads the copy it was given
// and shares only its batch state (an atomic) with the UI thread; the queues take from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/messages.h"
#include "qorconvert/core/status_pump.h"

namespace qorconvert {

// One file's own settings, only those that differ from the global ones; an absent member means "use
// the global setting". Members are written to the output record in this order.
struct FileOverrides {
  std::optional<std::string> codec;              // encoder name, or "ame:" + a custom target's id
  std::optional<std::string> action;             // "copy" or "convert"
  std::optional<std::string> dxv_alpha;          // "hap_alpha", "alley" or "ame"
  std::optional<std::string> alpha_force;        // "auto", "on" or "off"
  std::optional<std::string> key_mode;           // "off", "key" or "both"
  std::optional<std::string> scale_mode;         // "half", "quarter" or "custom"
  std::optional<long long> custom_w;             // above 0
  std::optional<long long> custom_h;             // above 0
  std::optional<std::string> fps;                // as typed
  std::optional<std::string> trim_start;         // as typed
  std::optional<std::string> trim_end;           // as typed
  std::optional<double> _fps_hint;               // the rate the frames of a trim count at
  std::optional<double> speed;                   // finite, above 0
  std::optional<std::array<long long, 4>> mask;  // left, top, right, bottom
  std::optional<std::array<long long, 4>> crop;  // width, height, x, y
  std::optional<bool> hflip;
  std::optional<bool> vflip;
  std::optional<double> rotate;  // degrees in [0, 360)
  std::optional<bool> reverse;
  std::optional<bool> pingpong;
  std::optional<std::string> audio;       // "auto", "keep" or "strip"
  std::optional<std::string> out_dir;     // absolute folder
  std::optional<std::string> out_stem;    // a rename, without extension
  std::optional<std::string> out_suffix;  // added at the end of the name
  std::optional<std::string> out_dedup;   // the automatic clash tail
  // Settings the encoder command reads that the dialog does not store itself.
  std::optional<std::string> rotate_fill;  // "alpha" for transparent corners, else black
  std::optional<bool> has_alpha;           // stands in for the probed alpha when present
  std::optional<long long> hap_chunks;     // 1 to 64
  std::optional<std::string> wav_fmt;      // "16", "24" or "keep"
  // Media Encoder choices of the file's own: "on" or "off".
  std::optional<std::string> ame_no_prores;    // send the source itself instead of an intermediate
  std::optional<std::string> ame_alpha_route;  // a file with alpha may use the alpha watch folder
  // The keys in the order they were set, as the output record writes them (keys not listed follow in
  // the fixed order). Not part of what the record says: records that differ only in it are equal.
  struct KeyOrder {
    std::vector<std::string> keys;
    friend bool operator==(const KeyOrder&, const KeyOrder&) { return true; }
  };
  KeyOrder _order;

  friend bool operator==(const FileOverrides&, const FileOverrides&) = default;
};

// Where a file stands in the running batch: the one part of a record that a batch worker and the UI
// thread both change, only through batch.h's turn functions (one lock), so a file that waits for its
// turn is either started by a worker or withdrawn by the UI thread, never both. A copied record stands
// in no batch; assigning to a record keeps the target's own place.
class BatchTurn {
 public:
  enum class State : std::uint8_t {
    free,       // may be started: waiting for its turn, or in no batch
    running,    // a worker has started it and not finished yet
    ended,      // a worker has finished it
    withdrawn,  // taken off the list or marked Skip: a worker that comes to it passes it by
  };
  BatchTurn() = default;
  BatchTurn(const BatchTurn&) {}
  BatchTurn& operator=(const BatchTurn&) { return *this; }
  State get() const { return state_.load(); }
  void set(State s) { state_.store(s); }

 private:
  std::atomic<State> state_{State::free};
};

// One file of the converter's list. Optional members are keys that only some records carry; an
// absent one reads as empty. Members from `tree_iid` on are working keys added after intake.
struct FileInfo {
  std::string path;      // the source file, absolute
  std::string rel_path;  // as the list shows it: relative to the scanned folder, or the drop's display path
  std::optional<std::string> quick_root;      // quick list: default output folder of the drop
  std::optional<std::string> quick_rel;       // quick list: relative path the output mirrors
  std::optional<std::string> quick_rel_orig;  // quick list: quick_rel as the intake made it
  bool has_alpha = false;
  std::string src_codec;
  long long size = 0;
  double duration = 0.0;
  bool has_audio = false;
  std::string status;  // one of the STATUS_* texts
  std::optional<std::string> output_path;
  FileOverrides overrides;
  bool dxv_copied = false;
  std::string file_status;
  bool quick = false;
  std::string _recorded_out;
  // What the record keeps beside that output: the codec it was written with (the file's own codec,
  // else the global one; "" when not known, as for an output found in place), and why it ends early
  // ("46 of 90 frames: the source ends early"; "" for a whole output).
  std::string _recorded_codec;
  std::string _recorded_short;
  bool _user_skipped = false;
  long long width = 0;   // as shown: a source stored on its side gives its upright size
  long long height = 0;
  int rotation = 0;  // the clockwise turn ffmpeg gives each stored frame to stand it upright
  bool mirrored = false;  // and the stored frame is mirrored left to right before that turn
  // The first audio stream's codec as the intake's probe named it ("" for none); absent when no probe
  // has said, and then the encoder command asks ffprobe itself where it needs to know.
  std::optional<std::string> audio_codec;
  // The first video stream's frame rate as the probe read it; absent when it gave none.
  std::optional<double> frame_rate;
  // The decoder that keeps the first video stream's alpha ("libvpx-vp9" for an alpha WebM, "" for
  // ffmpeg's own) and whether its pixels are RGB, as the probe read them; absent when no probe has
  // said, and then the encoder command asks ffprobe itself.
  std::optional<std::string> video_decoder;
  std::optional<bool> rgb;
  // The first video stream's pixel format and a grey still's transparent level as the probe read
  // them (ProbeResult's pix_fmt and grey_key); absent when no probe has said.
  std::optional<std::string> pix_fmt;
  std::optional<int> grey_key;
  // The key matte this program last wrote beside the output, as the output record keeps it: only
  // that file may be replaced by a forced conversion.
  std::optional<std::string> key_output;

  std::optional<std::string> tree_iid;
  std::string _zebra;
  bool _force = false;
  bool _protected = false;
  std::string _nlc_tmp;
  std::string _recode_reason;
  bool _copying = false;
  bool _key_refused = false;  // the last Done's key matte was refused
  // The outputs batches of this run wrote for the file, by output key (naming.h `output_key`), each
  // with the codec it was named for (the file's own, else the global one), and for a quick list the
  // outputs its intake found in place with the codec their own streams name. Codecs of one container
  // give one name: this tells whose output stands there. The record's output has its codec in
  // `_recorded_codec`.
  std::map<std::string, std::string> _out_codecs;

  // Which list the record was made for (see RaraViduzevApp::_list_gen), and its place in the
  // order of intake; neither is a key of the record's own.
  std::uint64_t list_gen = 0;
  std::uint64_t intake_seq = 0;

  BatchTurn _batch_turn;
};

// One list mode as it was left when the user switched to the other mode.
struct ListSnapshot {
  std::string source;
  std::string output;
  std::vector<FileRef> files;
  std::optional<std::string> source_root;
  std::optional<std::string> sort_col;
  bool sort_rev = false;
};

// A (text, level) pair of the log queue.
struct LogItem {
  std::string text;
  std::string level;
};

// The converter's queues: workers put status messages and log lines, the window's timers drain them.
template <class T>
using SafeQueue = platform::MessageQueue<T>;

}  // namespace qorconvert
