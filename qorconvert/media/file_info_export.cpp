/*
 * Turns a list of files into a table of media facts and writes it as CSV or XLSX. Each file is run
 * through ffprobe, the JSON it prints is reduced to a fixed set of text details, and those are
 * joined with what the list already knew to make one row. Probes run on a small pool that shares
 * an index counter, a slot per file and two counts under one mutex, while the calling thread posts
 * progress. Writing begins only after the pool is joined and only when every slot is filled, so a
 * cancelled run leaves the destination untouched. The worker holder at the end runs such exports
 * on threads of their own and joins them before it goes away.
 */
#include "qorconvert/media/file_info_export.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/encoder_end.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/start_files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"
#include "text/case.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace qorconvert {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---- Probe details --------------------------------------------------------------------------------

const std::array<std::string_view, ProbeDetails::kCount>& ProbeDetails::keys() {
  static const std::array<std::string_view, kCount> k = {
      "video_codec",   "width",          "height",    "resolution",  "fps",
      "duration_s",    "duration_hms",   "pix_fmt",   "bit_depth",   "field_order",
      "video_bitrate", "has_alpha",      "has_audio", "audio_codec", "audio_channels",
      "audio_rate",    "overall_bitrate"};
  return k;
}

// Finds the slot by linear search, which is cheap at this size. The position in keys() is the
// position in values_, so reordering the names needs no other change here, but a misspelt key
// shows up only at run time as the exception.
std::string& ProbeDetails::operator[](std::string_view key) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (keys()[i] == key) return values_[i];
  throw std::out_of_range("no probe detail " + std::string(key));
}

const std::string& ProbeDetails::at(std::string_view key) const {
  // Casting const away is sound because the lookup itself changes nothing; the result is handed
  // back as const again.
  return const_cast<ProbeDetails&>(*this)[key];
}

bool ProbeDetails::all_empty() const {
  for (const std::string& v : values_)
    if (!v.empty()) return false;
  return true;
}

namespace {

// Raised inside the reduction when the report holds something of an unexpected kind; it ends the
// reduction with the fields set so far.
struct BadReport {};

// Text that is well-formed UTF-8: every byte that does not decode becomes U+FFFD.
std::string valid_utf8(std::string_view s) {
  // Well-formed text, the usual case, is copied unchanged; only the rest is decoded and encoded
  // again.
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = text::next_code_point(s, pos);
    // Surrogates are code points that UTF-8 may not encode, so appending one as it stands would
    // make the result ill-formed again.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    text::append_utf8(out, cp);
  }
  return out;
}

// Tells an absent key (null pointer) from a value that is not an object (BadReport). The pointer
// reaches into `obj`, so it is good only while the parsed report lives.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) throw BadReport{};
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A reported value as text: strings as they are, numbers in their decimal form.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return text::float_repr(v.get<double>());
  if (v.is_null()) return "None";
  throw BadReport{};
}

// The first candidate that is a positive number or a text that reads as one; 0 when none is.
double positive_number(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates) {
    if (!c) continue;
    std::optional<double> v;
    if (c->is_number())
      v = c->get<double>();
    else if (c->is_string())
      v = text::parse_float(c->get<std::string>());
    if (v && *v > 0) return *v;
  }
  return 0;
}

// A number, or a text that reads as one; none otherwise.
std::optional<double> number_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return text::parse_float(v->get<std::string>());
  return std::nullopt;
}

// The turn ffmpeg gives the stream's frames to stand them upright (probe.h); `still_turn` when the
// stream names none.
int stream_turn(const Json& v, int still_turn) {
  std::optional<double> matrix, tag;
  if (const Json* sd = member(v, "side_data_list"); sd && sd->is_array())
    for (const Json& d : *sd)
      if (d.is_object() && (matrix = number_of(member(d, "rotation")))) break;
  if (const Json* tags = member(v, "tags"); tags && tags->is_object()) tag = number_of(member(*tags, "rotate"));
  return matrix || tag ? upright_turn(matrix, tag) : still_turn;
}

// Drops the fraction, so 2500000.7 gives 2500000. A value with no whole-number form ends the
// reduction.
std::string whole_part(double v) {
  const std::optional<long long> i = text::trunc_to_int(v);
  if (!i) throw BadReport{};
  return std::to_string(*i);
}

void set_if_text(ProbeDetails& d, std::string_view key, const Json* v) {
  if (!v) return;
  std::string t = text_of(*v);
  if (!t.empty()) d[key] = std::move(t);
}

// Formats seconds as hours, minutes and seconds with three decimals: 3725.5 gives 1 hour, 2
// minutes and 5.500 seconds, padded to 01:02:05.500. Hours are not wrapped at 24.
std::string hms(double duration) {
  // Rounding comes before the split so that a carry reaches the minutes: 59.9996 becomes 60 and
  // prints 00:01:00.000, where splitting first would print 00:00:60.000.
  const double d = text::round_half_even(duration, 3);
  const double hours = std::floor(d / 3600.0);
  const double minutes = std::floor(text::py_mod(d, 3600.0) / 60.0);
  const double seconds = text::py_mod(d, 60.0);
  char head[64];
  std::snprintf(head, sizeof head, "%02lld:%02lld:", static_cast<long long>(hours),
                static_cast<long long>(minutes));
  std::string secs = text::format_fixed(seconds, 3);
  if (secs.size() < 6) secs.insert(0, 6 - secs.size(), '0');
  return head + secs;
}

// Fills `d` step by step and throws BadReport at the first value it cannot use. The order of the
// steps therefore decides what survives: a bad video width still leaves the duration and overall
// bitrate, but has_audio, set near the end, stays empty.
void reduce(const Json& report, ProbeDetails& d, int still_turn) {
  if (!report.is_object()) throw BadReport{};
  static const Json kEmptyList = Json::array();
  static const Json kEmptyObject = Json::object();
  const Json* streams_p = member(report, "streams");
  const Json* format_p = member(report, "format");
  const Json& streams = streams_p ? *streams_p : kEmptyList;
  const Json& format = format_p ? *format_p : kEmptyObject;
  if (!streams.is_array() || !format.is_object()) throw BadReport{};

  const Json* video = nullptr;
  const Json* audio = nullptr;
  for (const Json& s : streams) {
    const Json* type = member(s, "codec_type");
    if (!type || !type->is_string()) continue;
    // The first stream of each kind describes the file; further video or audio streams are
    // ignored.
    if (!video && *type == "video") video = &s;
    if (!audio && *type == "audio") audio = &s;
  }

  // The video stream's own duration goes first, and the container's is used when the stream gives
  // no positive one.
  const double duration =
      positive_number({video ? member(*video, "duration") : nullptr, member(format, "duration")});
  if (duration != 0) {
    // Must come before hms, which converts the hours to an integer; that conversion is undefined
    // for infinity.
    if (!std::isfinite(duration)) throw BadReport{};
    d["duration_s"] = text::format_fixed(duration, 3);
    d["duration_hms"] = hms(duration);
  }
  const double overall = positive_number({member(format, "bit_rate")});
  if (overall != 0) d["overall_bitrate"] = whole_part(overall);

  if (video) {
    const Json& v = *video;
    set_if_text(d, "video_codec", member(v, "codec_name"));
    const Json* w = member(v, "width");
    const Json* h = member(v, "height");
    std::string wt = w ? text_of(*w) : "";
    std::string ht = h ? text_of(*h) : "";
    // The size players show and conversions write: a stream stored on its side is given upright.
    if (turn_swaps_sides(stream_turn(v, still_turn))) std::swap(wt, ht);
    if (!wt.empty()) d["width"] = wt;
    if (!ht.empty()) d["height"] = ht;
    // A side reported as 0 keeps its own column but makes no resolution. With a quarter turn, 1920
    // and 1080 have been swapped by now and give 1080x1920.
    if (!wt.empty() && !ht.empty() && wt != "0" && ht != "0") d["resolution"] = wt + "x" + ht;

    // Has its own handler so that an odd frame rate does not cost the pixel format, bitrate and
    // audio fields that follow.
    try {
      std::string rate;
      const Json* avg = member(v, "avg_frame_rate");
      const Json* raw = member(v, "r_frame_rate");
      // An empty text counts as missing and lets r_frame_rate step in; an average such as 0/0 is
      // not empty, so it is used and leaves fps blank.
      if (avg && !(avg->is_string() && avg->get<std::string>().empty()))
        rate = text_of(*avg);
      else if (raw && !(raw->is_string() && raw->get<std::string>().empty()))
        rate = text_of(*raw);
      const std::size_t slash = rate.find('/');
      // Only a fraction with exactly one slash is accepted: 30000/1001 gives 29.970, while a plain
      // 25 leaves the field empty.
      if (slash != std::string::npos && rate.find('/', slash + 1) == std::string::npos) {
        const std::optional<double> den = text::parse_float(std::string_view(rate).substr(slash + 1));
        if (den && *den != 0) {
          const std::optional<double> num = text::parse_float(std::string_view(rate).substr(0, slash));
          if (num) d["fps"] = text::format_fixed(*num / *den, 3);
        }
      }
    } catch (const BadReport&) {
      // A rate of another kind leaves only the frame rate empty.
    }

    const Json* pix = member(v, "pix_fmt");
    set_if_text(d, "pix_fmt", pix);
    set_if_text(d, "bit_depth", member(v, "bits_per_raw_sample"));
    set_if_text(d, "field_order", member(v, "field_order"));
    const double vbr = positive_number({member(v, "bit_rate")});
    if (vbr != 0) d["video_bitrate"] = whole_part(vbr);
    const std::string pix_text = pix && pix->is_string() ? pix->get<std::string>() : "";
    // A WebM names its alpha in a tag, beside pixels ffmpeg's own decoder reads without it.
    const Json* codec = member(v, "codec_name");
    const Json* tags = member(v, "tags");
    const bool tagged = codec && codec->is_string() && tags &&
                        !alpha_decoder(codec->get<std::string>(), alpha_mode_tag(*tags)).empty();
    // Either sign is enough: a pixel format that carries alpha, or a tag for which alpha_decoder
    // names a decoder. A file without a video stream gets neither yes nor no.
    d["has_alpha"] = _pix_fmt_has_alpha(pix_text) || tagged ? "yes" : "no";
  }

  d["has_audio"] = audio ? "yes" : "no";
  if (audio) {
    set_if_text(d, "audio_codec", member(*audio, "codec_name"));
    if (const Json* ch = member(*audio, "channels")) d["audio_channels"] = text_of(*ch);
    set_if_text(d, "audio_rate", member(*audio, "sample_rate"));
  }
}

}  // namespace

// Bytes are repaired before parsing so that one badly encoded tag does not cost the whole report.
// BadReport does not derive from std::exception, hence the two handlers, and both keep what `d`
// holds so far.
ProbeDetails probe_details_from_report(std::string_view report, int still_turn) {
  ProbeDetails d;
  const std::optional<Json> parsed = text::json_loads(valid_utf8(report));
  if (!parsed) return d;
  try {
    reduce(*parsed, d, still_turn);
  } catch (const BadReport&) {
  } catch (const std::exception&) {
  }
  return d;
}

ProbeDetails probe_full(const std::optional<std::string>& ffprobe_path, const std::string& path,
                        std::chrono::milliseconds timeout, const platform::CancelToken* cancel) {
  if (!ffprobe_path || ffprobe_path->empty() || is_special_file(path)) return {};
  platform::ProcessSpec spec;
  spec.argv = {*ffprobe_path, "-hide_banner", "-v",           "quiet",         "-print_format",
               "json",        "-show_format", "-show_streams", path.starts_with('/') ? path : "file:" + path};
  spec.timeout = timeout;
  spec.cancel = cancel;
  spec.universal_newlines = true;
  spec.stderr_tail_bytes = 0;
  platform::ProcessResult r = platform::ChildProcess(std::move(spec)).wait();
  // Output cut short by a time-out or cancel is dropped whole rather than reduced. The exit status
  // is not consulted, so whatever a finished ffprobe printed goes to the parser.
  if (!r.started || r.timed_out || r.cancelled) return {};
  const std::optional<StillTurn> still = jpeg_orientation(path);
  return probe_details_from_report(r.out, still ? still->turn : 0);
}

// ---- Columns ------------------------------------------------------------------------------------------

const std::vector<std::string>& export_headers() {
  // The order must match the one in export_row. Some titles differ from the probe keys behind
  // them: pixel_format shows pix_fmt and audio_rate_hz shows audio_rate.
  static const std::vector<std::string> h = {
      "file",          "folder",       "name",           "ext",           "size_bytes",    "size_readable",
      "current_codec", "video_codec",  "resolution",     "width",         "height",        "fps",
      "duration_s",    "duration_hms", "pixel_format",   "bit_depth",     "field_order",   "has_alpha",
      "has_audio",     "audio_codec",  "audio_channels", "audio_rate_hz", "video_bitrate", "overall_bitrate",
      "status",        "full_path"};
  return h;
}

// Gives a/b for a/b/c.mp4, a for a//c.mp4 and a single dot for a bare name.
std::string export_folder(std::string_view rel_path) {
  const std::size_t slash = rel_path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = rel_path.substr(0, slash);
  // os.path.dirname keeps a run of separators at the root, drops it elsewhere.
  const std::size_t keep = head.find_last_not_of('/');
  // Nothing but separators stands before the name, so they are all kept: /c.mp4 gives / and
  // //c.mp4 gives //.
  if (keep == std::string_view::npos) return std::string(rel_path.substr(0, slash + 1));
  head = head.substr(0, keep + 1);
  return head.empty() ? "." : std::string(head);
}

std::string export_name(std::string_view rel_path) {
  const std::size_t slash = rel_path.rfind('/');
  return std::string(slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1));
}

std::string export_ext(std::string_view rel_path) {
  const std::string name = export_name(rel_path);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name and a trailing dot has nothing after it, so .profile and
  // clip. both have no extension, while Movie.MP4 gives mp4.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return text::lower(std::string_view(name).substr(dot + 1));
}

// Cells are positional: seven from the list, seventeen from the probe, then status and path.
// Adding or moving one means the same change in export_headers. The size stays a number so that a
// workbook can hold it as one.
std::vector<ExportValue> export_row(const ExportSource& src, const ProbeDetails& p) {
  std::vector<ExportValue> row;
  row.reserve(26);
  row.emplace_back(src.rel_path);
  row.emplace_back(export_folder(src.rel_path));
  row.emplace_back(export_name(src.rel_path));
  row.emplace_back(export_ext(src.rel_path));
  row.emplace_back(src.size);
  row.emplace_back(src.size_readable);
  row.emplace_back(src.codec_label);
  for (std::string_view key :
       {"video_codec", "resolution", "width", "height", "fps", "duration_s", "duration_hms", "pix_fmt",
        "bit_depth", "field_order", "has_alpha", "has_audio", "audio_codec", "audio_channels", "audio_rate",
        "video_bitrate", "overall_bitrate"})
    row.emplace_back(p.at(key));
  row.emplace_back(src.status);
  row.emplace_back(src.path);
  return row;
}

// ---- CSV -------------------------------------------------------------------------------------------

namespace {

// The apostrophe goes in before quoting so that it ends up inside the quotes: -5 "x" is written as
// "'-5 ""x""".
void append_csv_field(std::string& out, const std::string& raw) {
  std::string field = valid_utf8(raw);
  if (!field.empty() && std::strchr("=+-@\t\r", field.front()) != nullptr) field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string export_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<ExportValue>>& rows) {
  std::string out = "\xEF\xBB\xBF";
  // Serves both the header, whose cells are plain strings, and the rows, whose cells are variants;
  // the compile-time branch tells them apart. Numbers skip the text treatment, so they never get
  // an apostrophe or quotes.
  auto record = [&](auto&& cells) {
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out += ',';
      first = false;
      if constexpr (std::is_same_v<std::decay_t<decltype(cell)>, std::string>) {
        append_csv_field(out, cell);
      } else if (const long long* n = std::get_if<long long>(&cell)) {
        out += std::to_string(*n);
      } else {
        append_csv_field(out, std::get<std::string>(cell));
      }
    }
    out += "\r\n";
  };
  record(header);
  for (const auto& row : rows)
    record(row);
  return out;
}

bool write_csv(const std::string& dest, const std::vector<std::string>& header,
               const std::vector<std::vector<ExportValue>>& rows, std::string* error) {
  return platform::replace_picked_file(dest, export_csv_text(header, rows), error);
}

// ---- The run -------------------------------------------------------------------------------------------

namespace {

// Why an export was not written, naming the file the user chose, never the temporary it was written
// under: a full disk said so, any other failure in the system's words.
std::string export_failure(const fs::path& dest, const std::string& error) {
  if (const std::string_view cause = platform::full_disk_cause(error); !cause.empty())
    return dest.filename().string() + " was not written: the disk is full (" + std::string(cause) + ")";
  // An error that already quotes the chosen path can be shown as it is; any other is reworded
  // around `dest`.
  if (error.find("'" + dest.string() + "'") != std::string::npos) return error;
  return platform::save_failure_notice(dest, error);
}

}  // namespace

// Blocks until the export is written, stopped or failed, and ends with exactly one of done or a
// final status text. An empty list starts no threads and goes straight to writing a table with
// just the header.
void run_export(const std::string& dest, const std::vector<ExportSource>& files, const std::string& fmt,
                const std::optional<std::string>& ffprobe_path, const platform::CancelToken& cancel,
                const ExportReport& report, std::chrono::milliseconds probe_timeout) {
  const std::vector<std::string>& header = export_headers();
  const std::size_t n = files.size();
  const auto stopped = [&](std::size_t finished_in_order) {
    report.status_text("Export stopped after " + std::to_string(finished_in_order) + " of " +
                       std::to_string(n) + " file(s); nothing was written");
  };
  // The probes run on as many threads as the scan's; each row lands in its own slot, so the table
  // keeps the list's order whatever order the probes finish in.
  std::vector<std::optional<std::vector<ExportValue>>> slots(n);
  std::mutex m;
  std::condition_variable cv;
  std::size_t finished = 0;  // guarded by m
  std::size_t running = 0;   // guarded by m
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to one thread only. Cancel is tested first, so no new
    // file is taken once it is set.
    for (std::size_t i; !cancel.cancelled() && (i = next.fetch_add(1)) < n;) {
      const ExportSource& src = files[i];
      ProbeDetails probe;
      // A probe that throws still yields a row, with its details blank; letting the exception
      // leave the thread function would end the program.
      try {
        if (!src.path.empty()) probe = probe_full(ffprobe_path, src.path, probe_timeout, &cancel);
      } catch (const std::exception&) {
        probe = ProbeDetails{};
      }
      if (cancel.cancelled()) break;  // a probe cut short is no result
      std::vector<ExportValue> row = export_row(src, probe);
      {
        std::lock_guard lock(m);
        slots[i] = std::move(row);
        ++finished;
      }
      cv.notify_one();
    }
    {
      // The count changes under the mutex so that the waiting thread cannot test its condition,
      // miss this change and then sleep through the notification.
      std::lock_guard lock(m);
      --running;
    }
    cv.notify_one();
  };
  std::vector<std::thread> pool;
  const std::size_t threads = std::min<std::size_t>(n, static_cast<std::size_t>(PROBE_WORKERS));
  // Set in full before the first thread starts, so the waiting loop cannot see 0 while threads are
  // still to be launched.
  running = threads;
  for (std::size_t t = 0; t < threads; ++t)
    pool.emplace_back(work);
  {
    std::size_t reported = 0;
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return running == 0 || finished > reported; });
      // Both values are read under the same lock. If no thread is running, this count is final, so
      // the last announcements are made before the loop ends.
      const std::size_t k = finished;
      const bool all_ended = running == 0;
      // Every fifth finished file and the last are announced, whichever files they were.
      const std::size_t from = reported;
      reported = k;
      // The callback runs unlocked so that a slow receiver does not hold up threads storing rows.
      // Several files may have finished since the last round: going from 3 to 11 announces 5 and
      // 10.
      lock.unlock();
      for (std::size_t j = from + 1; j <= k; ++j)
        if (j % 5 == 0 || j == n)
          report.status_text("Exporting \u2026 " + std::to_string(j) + " / " + std::to_string(n));
      lock.lock();
      if (all_ended) break;
    }
  }
  // After the joins no other thread touches the slots, so they are read below without the mutex.
  for (std::thread& t : pool)
    t.join();
  std::vector<std::vector<ExportValue>> rows;
  rows.reserve(n);
  for (auto& slot : slots) {
    // Counting ends at the first gap: with slots 0, 1 and 3 filled, the stop message says 2,
    // although three probes finished.
    if (!slot) break;
    rows.push_back(std::move(*slot));
  }
  // A cancel that arrives after the last probe still stops the run here, before anything is
  // written.
  if (cancel.cancelled() || rows.size() != n) {
    stopped(rows.size());
    return;
  }
  std::string error;
  bool ok;
  if (fmt == "csv") {
    ok = write_csv(dest, header, rows, &error);
  } else {
    // Each row becomes cells as the sheet takes it, and goes: the table is never held twice.
    std::size_t next = 0;
    // Called for one row at a time; returning false tells the writer there are no more. The
    // strings are moved out, so the rows can be walked only once.
    ok = write_xlsx(dest, header, [&](std::vector<XlsxValue>& cells) {
      if (next == rows.size()) return false;
      std::vector<ExportValue>& row = rows[next++];
      cells.clear();
      for (auto& v : row) {
        if (long long* i = std::get_if<long long>(&v))
          cells.emplace_back(*i);
        else
          cells.emplace_back(std::move(std::get<std::string>(v)));
      }
      // Swapping with an empty vector gives the row's memory back at once, which clear() need not
      // do. The emptied row stays in `rows`, so the count passed to done is still right.
      std::vector<ExportValue>().swap(row);
      return true;
    }, &error);
  }
  if (!ok) {
    report.status_text("Export failed: " + export_failure(dest, error));
    return;
  }
  report.done(dest, static_cast<long long>(rows.size()));
}

// ---- Worker threads --------------------------------------------------------------------------------

ExportWorkers::~ExportWorkers() {
  cancel_and_join();
}

void ExportWorkers::start(std::function<void(const platform::CancelToken&)> body) {
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set as the thread's last act, so joining here hardly waits; threads still at
    // work are left in the list.
    if (it->finished->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.finished = finished;
  // The thread uses this object's token through `this`, which is why the destructor has to join.
  // The flag is shared, so both the thread and its list entry keep it alive.
  w.thread = std::thread([this, body = std::move(body), finished] {
    try {
      body(cancel_);
    } catch (...) {
      // A worker never takes the program down; what it could not do it has reported.
    }
    finished->store(true);
  });
  workers_.push_back(std::move(w));
}

// The list is taken out under the mutex but joined without it, so a long wait does not keep the
// mutex held.
void ExportWorkers::cancel_and_join() {
  cancel_.cancel();
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
  // Clearing the token makes the object usable for later exports. It has to follow the joins, or a
  // thread that had not yet looked at the token would miss the cancel and run on.
  cancel_.reset();
}

}  // namespace qorconvert
