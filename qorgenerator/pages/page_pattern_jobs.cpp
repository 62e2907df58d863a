// The job side of the Test Patterns page: the automatic durations that keep the Duration field
// on one seamless cycle of a moving pattern or on the Timer's run length, and the accurate
// preview's render of one real frame with the export codec, with its hand-back to the page.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>

#include "platform/encoder_end.h"
#include "platform/encoder_list.h"
#include "platform/process.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/engine/frame_sizes.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/patterns/pattern_durations.h"
#include "raster/resample.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

constexpr const char* ACCURATE_PREVIEW_TEXT = "\u26a1 Accurate preview (render 1 frame)";
constexpr const char* LIVE_PREVIEW_TEXT = "\u21a9 Back to live preview";
constexpr double ACCURATE_CLIP_SECONDS = 0.04;
constexpr std::size_t ERROR_TAIL_CHARACTERS = 600;

std::string codec_label_or_key(const std::string& codec) {
  const CodecInfo* info = codec_info(codec);
  return info ? std::string(info->label) : codec;
}

// The system's temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path system_temp_root() {
  const char* t = ::getenv("TMPDIR");
  return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

// One encoder run of the accurate preview, which writes `output`; throws with the text the user is
// shown. Its end is read by the rule every encoder route follows: an exit code of 0 after a failed
// write (a full temporary folder) is a failure too.
void run_encoder(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                 const platform::CancelToken* cancel, const char* empty_error, const std::filesystem::path& output) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = timeout;
  spec.cancel = cancel;
  spec.universal_newlines = true;
  // Enough bytes for the last 600 characters of any UTF-8 text.
  spec.stderr_tail_bytes = 16 * ERROR_TAIL_CHARACTERS;
  const platform::ProcessResult r = platform::run_process(spec);
  if (!r.started) throw std::runtime_error(r.error.empty() ? "cannot start " + argv.front() : r.error);
  if (r.timed_out) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeout.count()) / 1000.0);
    throw std::runtime_error(argv.front() + " did not finish within " + seconds + " seconds and was stopped");
  }
  if (r.cancelled) throw std::runtime_error("the render was stopped");
  const platform::EncoderEnd end = platform::read_encoder_end(r.exit_code, r.err_tail, output);
  if (end.ok) return;
  throw std::runtime_error(encoder_end_words(end, "the temporary render", last_characters(r.err_tail, ERROR_TAIL_CHARACTERS),
                                             empty_error));
}

template <class T>
const T& required(const std::optional<T>& value, const char* key) {
  if (!value) throw std::runtime_error(std::string("the job has no '") + key + "'");
  return *value;
}

// Straight RGBA blended over black, rounded as an 8-bit paste through the alpha mask does.
raster::Image flatten_onto_black(const raster::Image& img) {
  raster::Image bg(img.width, img.height, 0, 0, 0, 255);
  const std::size_t n = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = img.rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned t = img.rgba[i * 4 + c] * a + 128;
      bg.rgba[i * 4 + c] = static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
    }
  }
  return bg;
}

// Whether the page made `name` as an integer variable, whose reads cut a decimal text toward
// zero; every other variable reads its text.
bool is_integer_variable(std::string_view name) {
  auto in = [name](std::span<const SectionVar> vars) {
    return std::any_of(vars.begin(), vars.end(),
                       [name](const SectionVar& sv) { return sv.kind == VarKind::WholeNumber && sv.attr() == name; });
  };
  return in(PATTERNS_SECTION_VARS) || in(AVSYNC_SECTION_VARS) || in(LTC_SECTION_VARS);
}

// The variable's value as a real number, or nothing when it does not read as one.
std::optional<double> real_of(QORGeneratorTab& tab, std::string_view name) {
  try {
    tk::Var& v = tab.var(name);
    if (is_integer_variable(name)) return static_cast<double>(v.get_int());
    return text::parse_float(v.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lenient readers
// ---------------------------------------------------------------------------------------

long long QORGeneratorTab::_safe_int(std::string_view name, long long default_value) {
  try {
    tk::Var& v = var(name);
    if (is_integer_variable(name)) return v.get_int();
    return text::parse_int(v.get()).value_or(default_value);
  } catch (...) {
    return default_value;
  }
}

double QORGeneratorTab::_safe_pct(std::string_view name, double default_pct) {
  const std::optional<double> value = real_of(*this, name);
  if (!value) return default_pct / 100.0;
  // This argument order keeps a value that is not a number at 100 %.
  return std::max(0.0, std::min(100.0, *value)) / 100.0;
}

// ---------------------------------------------------------------------------------------
// Automatic durations
// ---------------------------------------------------------------------------------------

std::optional<double> QORGeneratorTab::_moving_loop_period_seconds() {
  std::optional<std::string> pattern;
  try {
    const long long i = std::stoll(interp_.call({cb_pattern, "current"}));
    if (i >= 0) pattern = pattern_ids.at(static_cast<std::size_t>(i));
  } catch (...) {
  }
  if (!pattern) return std::nullopt;
  std::optional<long long> count;
  try {
    count = var("v_move_count").get_int();
  } catch (...) {
  }
  return moving_loop_period_seconds(*pattern, var("v_pat_w").get(), var("v_pat_h").get(), var("v_move_speed").get(),
                                    count);
}

std::optional<double> QORGeneratorTab::_tc_auto_duration_seconds() {
  return tc_auto_duration_seconds(var("v_tc_mode").get(), var("v_tc_time_unit").get(),
                                  var("v_tc_countdown_start").get(), var("v_tc_countdown_stop").get(),
                                  var("v_tc_countup_stop").get());
}

void QORGeneratorTab::_sync_move_loop_duration() {
  if (vars_.find("v_move_loop") == vars_.end() || !var("v_move_loop").get_bool_or(false)) return;
  const std::optional<double> cycle = _moving_loop_period_seconds();
  if (!cycle || !(*cycle > 0)) return;
  if (const std::optional<std::string> text = duration_field_text(*cycle)) var("v_pat_dur").set(*text);
}

void QORGeneratorTab::_sync_tc_auto_duration() {
  if (vars_.find("v_tc_auto_duration") == vars_.end() || !var("v_tc_auto_duration").get_bool_or(false)) return;
  // The box sits on the Timer's card: another pattern's clip keeps the length typed for it.
  if (cb_pattern.empty() || selected_pattern_id() != PATTERN_TEXT_TIMECODE) return;
  const std::optional<double> length = _tc_auto_duration_seconds();
  if (!length) return;
  if (const std::optional<std::string> text = duration_field_text(*length)) var("v_pat_dur").set(*text);
}

// ---------------------------------------------------------------------------------------
// Accurate preview: the render and its hand-back
// ---------------------------------------------------------------------------------------

QORGeneratorTab::AccurateOutcome QORGeneratorTab::_accurate_preview_worker(const AccurateRender& how,
                                                                           const RenderJob& job) {
  AccurateOutcome outcome;
  std::filesystem::path dir, tmp_path, frame_path;
  try {
    // A codec whose encoder this ffmpeg lacks is said in one line before anything is made; the list
    // is asked for here, off the window's thread, once.
    if (std::optional<std::string> missing =
            codec_encoder_message(job.codec.value_or("libx264"), platform::known_video_encoders(how.ffmpeg_path)))
      throw std::runtime_error(*missing);
    std::string ext = ".mov";
    if (job.codec)
      if (const CodecInfo* info = codec_info(*job.codec)) ext = std::string(info->ext);

    // A folder of our own (mode 0700): no other user can plant a file or link where the
    // encoder writes, and removing it takes everything the render left.
    const std::filesystem::path root = how.temp_root.empty() ? system_temp_root() : how.temp_root;
    std::string templ = (root / "qg_accurate_XXXXXX").string();
    if (!::mkdtemp(templ.data()))
      throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + root.string());
    dir = templ;
    const std::filesystem::path render_file = dir / (dir.filename().string() + ext);
    const int fd = ::open(render_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + render_file.string());
    ::close(fd);
    tmp_path = render_file;

    const PatternCommandOptions options = pattern_command_options(job, "the job has no ");
    // Kept until the encoder has run: it owns the files the command reads.
    const EncoderCommand cmd = build_pattern_command(
        how.ffmpeg_path, tmp_path.string(), required(job.pattern, "pattern"), required(job.width, "width"),
        required(job.height, "height"), fps_key_value(required(job.fps, "fps")), ACCURATE_CLIP_SECONDS, options);
    run_encoder(cmd.cmd, how.render_timeout, how.cancel.get(), "ffmpeg failed", tmp_path);

    frame_path = tmp_path.string() + "_frame.png";
    run_encoder({how.ffmpeg_path, "-hide_banner", "-y", "-i", tmp_path.string(), "-vframes", "1", "-pix_fmt", "rgba",
                 "-update", "1", frame_path.string()},
                how.extract_timeout, how.cancel.get(), "frame extraction failed", frame_path);
    std::optional<raster::Image> img = raster::load_png(frame_path);
    if (!img || img->empty()) throw std::runtime_error("cannot read the extracted frame " + frame_path.string());
    outcome.frame = flatten_onto_black(*img);
  } catch (const std::exception& e) {
    outcome.frame.reset();
    outcome.error = *e.what() ? e.what() : "the accurate preview failed";
  } catch (...) {
    outcome.frame.reset();
    outcome.error = "the accurate preview failed";
  }
  std::error_code ec;
  if (!frame_path.empty()) std::filesystem::remove(frame_path, ec);
  if (!tmp_path.empty()) std::filesystem::remove(tmp_path, ec);
  // Whatever else the encoder left goes with the folder; nothing in it is followed.
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  return outcome;
}

void QORGeneratorTab::start_accurate_preview() {
  if (_preview_anim_job) {
    try {
      interp_.cancel(_preview_anim_job);
    } catch (...) {
    }
    _preview_anim_job = {};
  }
  // The job first: a page that cannot be read must not leave the button stuck in Rendering.
  RenderJob job;
  try {
    job = _pattern_job_params(true);
  } catch (const std::exception& e) {
    _accurate_preview_failed(e.what());
    return;
  }
  // What the export codec cannot make is said plainly, not in the encoder's words.
  if (std::optional<std::string> refused =
          codec_frame_size_message(job.codec.value_or("libx264"), job.width.value_or(0), job.height.value_or(0),
                                   CODEC_CHOICES, platform::known_video_encoders(ffmpeg_path_))) {
    _accurate_preview_failed(*refused);
    return;
  }
  _accurate_preview_running = true;
  if (accurate_preview_button_) accurate_preview_button_->configure({.state = "disabled"});
  var("v_preview_status")
      .set("Rendering accurate preview via " + codec_label_or_key(job.codec.value_or("libx264")) +
           " (the export codec selected below)\u2026");

  AccurateRender how;
  how.ffmpeg_path = ffmpeg_path_;
  how.render_timeout = _accurate_render_timeout;
  how.extract_timeout = _accurate_extract_timeout;
  how.temp_root = _accurate_temp_root;
  how.cancel = accurate_link_.cancel;
  const tk::Poster poster = interp_.poster();
  const std::weak_ptr<int> alive = accurate_link_.alive;
  QORGeneratorTab* self = this;
  try {
    std::thread([how, job = std::move(job), poster, alive, self] {
      auto outcome = std::make_shared<AccurateOutcome>(_accurate_preview_worker(how, job));
      // Runs on the UI thread; the panel is looked at only while its token lives.
      poster.post([outcome, alive, self] {
        if (alive.expired()) return;
        ++self->_accurate_handbacks;
        bool window_there = false;
        try {
          window_there = self->interp_.call({"winfo", "exists", self->path_}) == "1";
        } catch (...) {
        }
        if (!window_there) return;
        if (outcome->frame)
          self->_accurate_preview_done(std::move(*outcome->frame));
        else
          self->_accurate_preview_failed(outcome->error);
      });
    }).detach();
  } catch (const std::exception& e) {
    _accurate_preview_failed(e.what());
  }
}

void QORGeneratorTab::_accurate_preview_done(raster::Image img) {
  _accurate_preview_running = false;
  _accurate_preview_active = true;
  try {
    const long long w = std::max(1LL, std::stoll(interp_.call({"winfo", "width", preview_canvas})));
    const long long h = std::max(1LL, std::stoll(interp_.call({"winfo", "height", preview_canvas})));
    const double ar = static_cast<double>(img.width) / std::max(1, img.height);
    const auto [dw, dh] = fit_aspect(w, h, ar);
    const raster::Image shown = raster::resize_lanczos(img, static_cast<int>(dw), static_cast<int>(dh));
    auto photo = std::make_unique<tk::Photo>(interp_, shown.width, shown.height);
    photo->put(tk::RgbaView{shown.rgba.data(), shown.width, shown.height, 0});
    _accurate_preview_photo = std::move(photo);
    interp_.call({preview_canvas, "delete", "all"});
    const long long ox = (w - dw) / 2, oy = (h - dh) / 2;
    interp_.call({preview_canvas, "create", "image", ox, oy, "-anchor", "nw", "-image", _accurate_preview_photo->name()});
    _preview_box = std::array<double, 4>{static_cast<double>(ox), static_cast<double>(oy), static_cast<double>(dw),
                                         static_cast<double>(dh)};
  } catch (...) {
    // The page still shows the frozen state, so the way back to the live preview stays open.
  }
  if (accurate_preview_button_) accurate_preview_button_->configure({.text = LIVE_PREVIEW_TEXT, .state = "normal"});
  var("v_preview_status")
      .set("\u26a1 Accurate preview \u2014 real ffmpeg render via the export codec selected below, frozen at click "
           "time. Press the button again for the live preview.");
}

void QORGeneratorTab::_accurate_preview_failed(const std::string& message) {
  _accurate_preview_running = false;
  if (accurate_preview_button_) accurate_preview_button_->configure({.text = ACCURATE_PREVIEW_TEXT, .state = "normal"});
  var("v_preview_status").set("");
  _message_box("error", "QOR Generator \u2014 accurate preview",
               "Could not render an accurate preview:\n" + message);
}

}  // namespace qorgenerator
