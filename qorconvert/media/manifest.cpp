#include "qorconvert/media/manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <type_traits>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/record_files.h"
#include "text/case.h"
#include "text/json.h"

namespace qorconvert {

namespace fs = std::filesystem;
using Json = ManifestJson;

namespace {

bool has_dotdot(const fs::path& p) {
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

// Checks of one stored value: the value when it has its type and lies in its set, else none.
std::optional<std::string> text_value(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return s;
}

// A stored text that is one of the values of `row`.
std::function<std::optional<std::string>(const Json&)> choice(const SettingChoice& row) {
  return [&row](const Json& v) -> std::optional<std::string> {
    const std::optional<std::string> s = text_value(v);
    if (s && row.allows(*s)) return s;
    return std::nullopt;
  };
}

std::optional<bool> bool_value(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<double> real_value(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<long long> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::function<std::optional<long long>(const Json&)> whole_in(long long lo, long long hi) {
  return [lo, hi](const Json& v) -> std::optional<long long> {
    const std::optional<long long> n = whole(v);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return n;
  };
}

std::optional<std::array<long long, 4>> four_value(const Json& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  std::array<long long, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<long long> n = whole(v[i]);
    if (!n || *n < 0) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// A name part: any text, as the user typed it. The naming cleans it where it is used (separators
// and characters that no file name may hold go, as do trailing dots, so ".." names nothing).
std::optional<std::string> name_value(const Json& v) {
  std::optional<std::string> s = text_value(v);
  if (s && s->empty()) return std::nullopt;
  return s;
}

bool is_codec_name(const std::string& s) {
  if (s.empty() || s.size() > 200 || s.front() == '-') return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':')) return false;
  return true;
}

std::optional<std::string> codec_value(const Json& v) {
  std::optional<std::string> s = text_value(v);
  if (s && !is_codec_name(*s)) return std::nullopt;
  return s;
}

std::optional<double> speed_value(const Json& v) {
  std::optional<double> d = real_value(v);
  if (d && *d <= 0) return std::nullopt;
  return d;
}

// A frame rate: finite and above 0, at most 1000 frames per second.
std::optional<double> rate_value(const Json& v) {
  std::optional<double> d = real_value(v);
  if (d && (*d <= 0 || *d > 1000)) return std::nullopt;
  return d;
}

std::optional<double> angle_value(const Json& v) {
  std::optional<double> d = real_value(v);
  if (d && (*d < 0 || *d >= 360)) return std::nullopt;
  return d;
}

std::optional<std::string> folder_value(const Json& v) {
  std::optional<std::string> s = text_value(v);
  if (s && (!fs::path(*s).is_absolute() || has_dotdot(*s))) return std::nullopt;
  return s;
}

// One stored member of the overrides: its key, how a stored value is checked into the record, and
// how the record's value is written. Every member of FileOverrides has a row, in the record's own
// order; `_fps_hint` among them, since a trim in frames means nothing without the rate it counts at.
struct OverrideField {
  const char* key;
  std::function<void(const Json&, FileOverrides&)> read;
  std::function<std::optional<Json>(const FileOverrides&)> write;
  // Whether a stored value is of the kind the record writes for the member (a text with no NUL, a
  // number, a truth, a list of four): one of another kind was put there by something else, and the
  // read drops it. A null stands for no value.
  bool (*of_its_kind)(const Json&);
};

template <class T>
bool stored_kind_of(const Json& v) {
  if (v.is_null()) return true;
  // A text holding a NUL is no text any member takes (text_value).
  if constexpr (std::is_same_v<T, std::string>) return text_value(v).has_value();
  if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) return v.is_number();
  if constexpr (std::is_same_v<T, std::array<long long, 4>>) return v.is_array();
  return true;
}

template <class T, class Check>
OverrideField field(const char* key, std::optional<T> FileOverrides::*member, Check check) {
  return {key, [member, check](const Json& v, FileOverrides& o) { o.*member = check(v); },
          [member](const FileOverrides& o) -> std::optional<Json> {
            if (!(o.*member)) return std::nullopt;
            return Json(*(o.*member));
          },
          &stored_kind_of<T>};
}

const std::vector<OverrideField>& override_fields() {
  using O = FileOverrides;
  static const std::vector<OverrideField> fields = {
      field("codec", &O::codec, codec_value),
      field("action", &O::action, choice(RECORD_ACTION_CHOICE)),
      field("dxv_alpha", &O::dxv_alpha, choice(DXV_ALPHA_CHOICE)),
      field("alpha_force", &O::alpha_force, choice(ALPHA_FORCE_CHOICE)),
      field("key_mode", &O::key_mode, choice(KEY_MODE_CHOICE)),
      field("scale_mode", &O::scale_mode, choice(SCALE_CHOICE)),
      field("custom_w", &O::custom_w, whole_in(1, 1 << 16)),
      field("custom_h", &O::custom_h, whole_in(1, 1 << 16)),
      field("fps", &O::fps, text_value),
      field("trim_start", &O::trim_start, text_value),
      field("trim_end", &O::trim_end, text_value),
      field("_fps_hint", &O::_fps_hint, rate_value),
      field("speed", &O::speed, speed_value),
      field("mask", &O::mask, four_value),
      field("crop", &O::crop, four_value),
      field("hflip", &O::hflip, bool_value),
      field("vflip", &O::vflip, bool_value),
      field("rotate", &O::rotate, angle_value),
      field("reverse", &O::reverse, bool_value),
      field("pingpong", &O::pingpong, bool_value),
      field("audio", &O::audio, choice(AUDIO_CHOICE)),
      field("out_dir", &O::out_dir, folder_value),
      field("out_stem", &O::out_stem, name_value),
      field("out_suffix", &O::out_suffix, name_value),
      field("out_dedup", &O::out_dedup, name_value),
      field("rotate_fill", &O::rotate_fill, choice(RECORD_ROTATE_FILL_CHOICE)),
      field("has_alpha", &O::has_alpha, bool_value),
      field("hap_chunks", &O::hap_chunks, whole_in(RECORD_HAP_CHUNKS_RANGE.lo, RECORD_HAP_CHUNKS_RANGE.hi)),
      field("wav_fmt", &O::wav_fmt, choice(WAV_FMT_CHOICE)),
      field("ame_no_prores", &O::ame_no_prores, choice(RECORD_AME_NO_PRORES_CHOICE)),
      field("ame_alpha_route", &O::ame_alpha_route, choice(ALPHA_ROUTE_CHOICE)),
  };
  return fields;
}

std::optional<std::string> text_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return text_value(*it);
}

std::optional<bool> bool_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return bool_value(*it);
}

}  // namespace

std::string _manifest_key(std::string_view rel_path) {
  std::string s(rel_path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return text::lower(s);
}

fs::path manifest_path(const fs::path& folder) {
  return folder / std::string(MANIFEST_NAME);
}

namespace {

// Why what lies at the record's name is no record of the folder's own, when it is not a regular
// file: a pipe, a device, a socket or a folder, or a link of any kind (a record is written in place,
// and never through a link to a file elsewhere). None when it is a regular file or nothing.
std::optional<std::string> not_a_record_file(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  struct stat target {};
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &target) == 0 && S_ISREG(target.st_mode))
    return std::string("it is a link, not a regular file");
  // What is no regular file is refused by the checked reader before it is opened, with its kind.
  const std::string reason = platform::read_start_file(p, kManifestLimit).reason;
  if (!reason.empty()) return reason;
  return std::string(S_ISLNK(st.st_mode) ? "it is a link to a file that does not exist" : "it is not a regular file");
}

// read_manifest, with why a record that is not one cannot be used (`reason`, a clause for a
// sentence) and the text that was read (`text`).
OutputManifest read_record(const fs::path& folder, std::string* reason, std::string* text) {
  OutputManifest m;
  const fs::path p = manifest_path(folder);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) {
    m.state = ec && ec != std::errc::no_such_file_or_directory ? OutputManifest::State::unreadable
                                                               : OutputManifest::State::missing;
    if (m.state == OutputManifest::State::unreadable) m.reason = platform::error_reason(ec.message());
    return m;
  }
  // Read with the checked reader: a pipe under the record's name would hold the scan (and the save
  // at close) until a writer came, and a huge sparse file would be read to its end. What is no file
  // is left alone; a file past the limit is no record we wrote, and goes aside like a damaged one.
  const platform::StartFileRead read = platform::read_start_file(p, kManifestLimit);
  if (!read.data) {
    std::error_code size_ec;
    const bool too_large = fs::is_regular_file(p, size_ec) && fs::file_size(p, size_ec) > kManifestLimit;
    m.state = too_large && !size_ec ? OutputManifest::State::invalid : OutputManifest::State::unreadable;
    m.reason = read.reason;
    if (reason) *reason = read.reason;
    return m;
  }
  const std::optional<std::string>& data = read.data;
  // Names that are not UTF-8 are stored as escaped lone surrogates: read them back as their bytes.
  const std::optional<Json> doc = text::json_loads_bytes(*data);
  if (!doc || !doc->is_object() || !doc->contains("files") || !(*doc)["files"].is_object()) {
    m.state = OutputManifest::State::invalid;
    if (reason)
      *reason = !doc                      ? "not valid JSON"
                : !doc->is_object()       ? "not a JSON object"
                : !doc->contains("files") ? "it holds no \"files\""
                                          : platform::unusable_value("files");
    return m;
  }
  m.state = OutputManifest::State::ok;
  m.files = (*doc)["files"];
  if (text) *text = *data;
  return m;
}

}  // namespace

OutputManifest read_manifest(const fs::path& folder) {
  return read_record(folder, nullptr, nullptr);
}

FileOverrides parse_overrides(const Json& o) {
  FileOverrides r;
  if (!o.is_object()) return r;
  for (const OverrideField& f : override_fields())
    if (const auto it = o.find(f.key); it != o.end()) f.read(*it, r);
  // The stored order of the members that passed their checks.
  for (const auto& [key, value] : o.items())
    for (const OverrideField& f : override_fields())
      if (key == f.key && f.write(r)) r._order.keys.push_back(key);
  return r;
}

ManifestJson overrides_json(const FileOverrides& o, const ManifestJson* stored) {
  Json j = Json::object();
  // The order the record's members were set in comes first; then the members the stored record
  // already holds keep their places; the rest follow in the fixed order.
  for (const std::string& key : o._order.keys)
    for (const OverrideField& f : override_fields())
      if (key == f.key && !j.contains(f.key))
        if (std::optional<Json> v = f.write(o)) j[f.key] = std::move(*v);
  if (stored && stored->is_object()) {
    for (const auto& [key, value] : stored->items())
      for (const OverrideField& f : override_fields())
        if (key == f.key && !j.contains(f.key))
          if (std::optional<Json> v = f.write(o)) j[f.key] = std::move(*v);
  }
  for (const OverrideField& f : override_fields())
    if (!j.contains(f.key))
      if (std::optional<Json> v = f.write(o)) j[f.key] = std::move(*v);
  return j;
}

ManifestEntry parse_entry(const Json& entry) {
  ManifestEntry e;
  if (!entry.is_object()) return e;
  if (const auto it = entry.find("overrides"); it != entry.end()) e.overrides = parse_overrides(*it);
  if (std::optional<std::string> out = text_member(entry, "output")) {
    const fs::path p(*out);
    if (!has_dotdot(p) && out->find('\0') == std::string::npos) e.output = *out;
  }
  if (std::optional<std::string> codec = text_member(entry, "codec"); codec && is_codec_name(*codec))
    e.codec = *codec;
  if (std::optional<std::string> mark = text_member(entry, "short"); mark && mark->find('\0') == std::string::npos)
    e.short_mark = *mark;
  e.skipped = bool_member(entry, "skipped").value_or(false);
  e.removed = bool_member(entry, "removed").value_or(false);
  if (std::optional<std::string> key = text_member(entry, "key_output")) {
    const fs::path p(*key);
    if (p.is_absolute() && !has_dotdot(p) && key->find('\0') == std::string::npos) e.key_output = *key;
  }
  return e;
}

std::optional<std::string> unusable_entry_member(const Json& entry, const std::string& key) {
  if (!entry.is_object()) return key;
  // The texts the read takes drop a NUL with the rest; the removed mark's "rel" is kept as it stands.
  for (const char* text : {"output", "codec", "short", "key_output"})
    if (const auto it = entry.find(text); it != entry.end() && !text_value(*it)) return std::string(text);
  if (const auto it = entry.find("rel"); it != entry.end() && !it->is_string()) return std::string("rel");
  for (const char* flag : {"skipped", "removed"})
    if (const auto it = entry.find(flag); it != entry.end() && !it->is_boolean()) return std::string(flag);
  const auto ov = entry.find("overrides");
  if (ov == entry.end()) return std::nullopt;
  if (!ov->is_object()) return std::string("overrides");
  // A setting of another kind than its member's (a text where a number belongs, a number where a
  // crop's list belongs, a text where a truth belongs): a value of its kind that the check turns down
  // for what it holds (a speed of 0, an audio choice it does not know) stays the user's to mend.
  for (const OverrideField& f : override_fields()) {
    const auto it = ov->find(f.key);
    if (it != ov->end() && !f.of_its_kind(*it)) return std::string(f.key);
  }
  return std::nullopt;
}

std::string unread_record_notice(const fs::path& record, const std::string& reason) {
  return record.filename().string() + " could not be read (" + (reason.empty() ? "it cannot be read" : reason) +
         "): what it records is not in this list, and it is left as it is";
}

OutputManifest read_scanned_manifest(const fs::path& folder) {
  std::string reason, text;
  if (const std::optional<std::string> why = not_a_record_file(manifest_path(folder))) {
    // Moved aside as it lies (never opened: a pipe would hold the scan), and told.
    OutputManifest m;
    const std::optional<platform::SetAside> aside = platform::set_aside_start_file(manifest_path(folder), *why);
    m.state = aside && aside->kept_as.empty() ? OutputManifest::State::unreadable : OutputManifest::State::missing;
    return m;
  }
  OutputManifest m = read_record(folder, &reason, &text);
  if (m.state == OutputManifest::State::invalid) {
    // Moved aside now rather than at the first save, so that the window can say so.
    if (platform::set_aside_start_file(manifest_path(folder), reason))
      m.state = OutputManifest::State::missing;
    return m;
  }
  if (m.state != OutputManifest::State::ok) return m;
  for (const auto& [key, entry] : m.files.items()) {
    if (const std::optional<std::string> member = unusable_entry_member(entry, key)) {
      // The scan drops the value, and the next save with it: the record as it was is kept beside.
      platform::keep_start_copy(manifest_path(folder), text, platform::unusable_value(*member));
      break;
    }
  }
  return m;
}

std::string manifest_text(const Json& files) {
  return RecordFiles(files).text();
}

namespace {

// merge_manifest on the record's indexed entries: one look-up per listed file and removed mark.
void merge_into(RecordFiles& files, const std::vector<FileRef>& listed,
                const std::map<std::string, std::string>& removed) {
  for (const FileRef& f : listed) {
    if (!f) continue;
    const std::string key = _manifest_key(f->rel_path);
    if (key.empty()) continue;
    const Json* stored_entry = files.find(key);
    const Json* stored = nullptr;
    if (stored_entry && stored_entry->is_object())
      if (const auto ov = stored_entry->find("overrides"); ov != stored_entry->end()) stored = &*ov;
    Json entry = Json::object();
    Json ov = overrides_json(f->overrides, stored);
    if (!ov.empty()) entry["overrides"] = std::move(ov);
    ManifestEntry now;
    now.output = f->_recorded_out;
    now.codec = f->_recorded_codec;
    now.short_mark = f->_recorded_short;
    now.key_output = f->key_output.value_or("");
    if (stored_entry && (f->status == STATUS_CONVERTING || now.output.empty())) {
      // An output a worker records as it puts it in place, before the list hears of it.
      if (ManifestEntry worker = parse_entry(*stored_entry); !worker.output.empty()) {
        now = std::move(worker);
      }
    }
    if (!now.output.empty()) {
      entry["output"] = now.output;
      if (!now.codec.empty()) entry["codec"] = now.codec;
      if (!now.short_mark.empty()) entry["short"] = now.short_mark;
    }
    if (f->_user_skipped) entry["skipped"] = true;
    if (!now.key_output.empty()) entry["key_output"] = now.key_output;
    if (!entry.empty()) {
      files.set(key, std::move(entry));
    } else {
      files.erase(key);
    }
  }
  for (const auto& [key, rel] : removed) {
    Json entry = Json::object();
    if (const Json* stored = files.find(key); stored && stored->is_object()) entry = *stored;
    entry["removed"] = true;
    if (!entry.contains("rel")) entry["rel"] = rel;
    files.set(key, std::move(entry));
  }
}

}  // namespace

void merge_manifest(Json& files, const std::vector<FileRef>& listed,
                    const std::map<std::string, std::string>& removed) {
  RecordFiles indexed(files.is_object() ? std::move(files) : Json::object());
  merge_into(indexed, listed, removed);
  files = indexed.json();
}

namespace {

// Lifts the removed mark of the entry under `key` (the entry goes when nothing else was left); false
// when there was nothing to lift.
bool lift_removed_mark(RecordFiles& files, const std::string& key) {
  const Json* stored = files.find(key);
  if (!stored || !stored->is_object() || stored->empty()) return false;
  Json lifted = *stored;
  lifted.erase("removed");
  lifted.erase("rel");
  if (lifted.empty()) {
    files.erase(key);
  } else {
    files.set(key, std::move(lifted));
  }
  return true;
}

}  // namespace

bool clear_removed_mark(Json& files, const std::string& key) {
  if (!files.is_object()) return false;
  RecordFiles indexed(std::move(files));
  const bool lifted = lift_removed_mark(indexed, key);
  files = indexed.json();
  return lifted;
}

namespace {

// A record as its next write starts from: the stored entries, and whether what lies under the name is
// no record (it goes aside before the write).
struct StoredRecord {
  RecordFiles files;
  bool unusable = false;
};

// The writers of the records: the UI thread's saves and the workers' entries, one at a time.
std::mutex& writers_mutex() {
  static std::mutex m;
  return m;
}

// The record this process wrote last, with writers_mutex() held: the entries it was written from and
// where. A write that finds that very text on disk starts from these entries, instead of parsing what
// it has just written: a batch of many files, each output with its entry, reads and writes the record
// once per output but parses it once. Any other text there (another program's, the user's) is read
// as it stands.
struct WrittenRecord {
  fs::path path;
  RecordFiles files;
};
std::optional<WrittenRecord>& last_written() {
  static std::optional<WrittenRecord> written;
  return written;
}

// With writers_mutex() held. The stored entries ready to be rewritten; none (with `error` set) when the
// record must be left as it is.
std::optional<StoredRecord> stored_for_write(const fs::path& folder, std::string* error) {
  const fs::path path = manifest_path(folder);
  // What was put there since the scan is no file to write through or over.
  if (const std::optional<std::string> why = not_a_record_file(path)) {
    if (error) *error = "cannot replace '" + path.string() + "': " + *why;
    return std::nullopt;
  }
  // Taken: whatever the write makes of them, they are no longer what the disk holds until it is done.
  if (std::optional<WrittenRecord> written = std::exchange(last_written(), std::nullopt);
      written && written->path == path) {
    const platform::StartFileRead read = platform::read_start_file(path, kManifestLimit);
    if (read.data && written->files.text_is(*read.data)) return StoredRecord{std::move(written->files), false};
  }
  std::string reason;
  OutputManifest m = read_record(folder, &reason, nullptr);
  switch (m.state) {
    case OutputManifest::State::ok:
      return StoredRecord{RecordFiles(std::move(m.files)), false};
    case OutputManifest::State::missing:
      return StoredRecord{};
    case OutputManifest::State::invalid:
      return StoredRecord{RecordFiles(), true};
    case OutputManifest::State::unreadable:
      break;
  }
  if (error) *error = "cannot read '" + path.string() + "': " + (reason.empty() ? "it cannot be read" : reason);
  return std::nullopt;
}

// With writers_mutex() held: the record on disk is now `files`' text.
void written(const fs::path& folder, RecordFiles&& files) {
  last_written() = WrittenRecord{manifest_path(folder), std::move(files)};
}

// With writers_mutex() held. A record copied as the scan read it is written over once that copy is
// in place, and one that is no record once it lies aside.
bool write_manifest(const fs::path& folder, StoredRecord&& record, std::string* error) {
  if (!platform::replace_start_file(manifest_path(folder), record.files.text(), error,
                                    {.found_unusable = record.unusable}))
    return false;
  written(folder, std::move(record.files));
  return true;
}

}  // namespace

Json output_entry(const Json* stored, const Json& new_overrides, const RecordedOutput& out) {
  const bool had = stored && stored->is_object();
  Json entry = Json::object();
  // The members in the order a save writes them, then whatever else the entry held.
  if (had && stored->contains("overrides")) {
    entry["overrides"] = (*stored)["overrides"];
  } else if (new_overrides.is_object() && !new_overrides.empty()) {
    entry["overrides"] = new_overrides;
  }
  entry["output"] = out.output;
  if (!out.codec.empty()) entry["codec"] = out.codec;
  if (!out.short_mark.empty()) entry["short"] = out.short_mark;
  if (out.key_output && !out.key_output->empty()) {
    entry["key_output"] = *out.key_output;
  } else if (had && stored->contains("key_output")) {
    entry["key_output"] = (*stored)["key_output"];
  }
  // The older output's codec and mark went with it.
  if (had)
    for (const auto& [member, value] : stored->items())
      if (member != "skipped" && member != "codec" && member != "short" && !entry.contains(member))
        entry[member] = value;
  return entry;
}

namespace {

// The record of `folder` with the entry of `key` made for `out`; none when it must be left alone.
std::optional<StoredRecord> with_output_entry(const fs::path& folder, const std::string& key,
                                              const Json& overrides, const RecordedOutput& out) {
  if (key.empty() || out.output.empty()) return std::nullopt;
  std::optional<StoredRecord> record = stored_for_write(folder, nullptr);
  if (!record) return std::nullopt;
  record->files.set(key, output_entry(record->files.find(key), overrides, out));
  return record;
}

}  // namespace

bool record_output(const fs::path& folder, const std::string& key, const Json& overrides, const RecordedOutput& out) {
  const std::lock_guard lock(writers_mutex());
  std::optional<StoredRecord> record = with_output_entry(folder, key, overrides, out);
  return record && write_manifest(folder, std::move(*record), nullptr);
}

bool record_placed(const fs::path& folder, const std::string& key, const Json& overrides, const RecordedOutput& out,
                   const std::function<void(bool once)>& place) {
  {
    const std::lock_guard lock(writers_mutex());
    platform::StagedFile staged;
    bool staged_ok = false;
    std::optional<StoredRecord> record;
    try {
      // The new record is whole on disk before the output moves: what is left between the two
      // renames is a rename.
      record = with_output_entry(folder, key, overrides, out);
      staged_ok = record &&
                  platform::stage_start_file(staged, manifest_path(folder), nullptr,
                                             {.found_unusable = record->unusable}) &&
                  staged.write(record->files.text(), nullptr) && ::fsync(staged.fd()) == 0;
    } catch (const std::exception&) {
      staged_ok = false;  // the output still goes in place
    }
    bool placed = false;
    try {
      place(true);
      placed = true;
    } catch (const std::exception&) {
      // Tried again below, without the lock.
    }
    if (placed) {
      if (!staged_ok || !staged.commit(nullptr, platform::kQuickRetry)) return false;
      written(folder, std::move(record->files));
      return true;
    }
  }
  // A rename retried while another program holds the output must not hold up the window's saves.
  place(false);
  const std::lock_guard lock(writers_mutex());
  try {
    std::optional<StoredRecord> record = with_output_entry(folder, key, overrides, out);
    return record && write_manifest(folder, std::move(*record), nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

bool save_manifest(const fs::path& folder, const std::vector<FileRef>& listed,
                   const std::map<std::string, std::string>& removed, std::string* error) {
  const std::lock_guard lock(writers_mutex());
  std::optional<StoredRecord> record = stored_for_write(folder, error);
  if (!record) return false;
  merge_into(record->files, listed, removed);
  return write_manifest(folder, std::move(*record), error);
}

bool clear_manifest_mark(const fs::path& folder, const std::string& key) {
  const std::lock_guard lock(writers_mutex());
  std::optional<StoredRecord> record = stored_for_write(folder, nullptr);
  if (!record) return false;
  // What is no record holds no mark to lift, and is left for the next save to set aside.
  if (record->unusable) return true;
  if (!lift_removed_mark(record->files, key)) {
    written(folder, std::move(record->files));  // nothing to write: the disk holds what it held
    return true;
  }
  return write_manifest(folder, std::move(*record), nullptr);
}

std::string manifest_out_str(const fs::path& out_path, const fs::path& root) {
  std::vector<fs::path> rp(root.begin(), root.end()), op(out_path.begin(), out_path.end());
  // A trailing separator gives an empty last component; it names no folder of its own.
  while (!rp.empty() && rp.back().empty())
    rp.pop_back();
  bool inside = rp.size() <= op.size();
  for (std::size_t i = 0; inside && i < rp.size(); ++i)
    inside = text::lower(rp[i].string()) == text::lower(op[i].string());
  if (!inside) return out_path.string();
  std::string rest;
  for (std::size_t i = rp.size(); i < op.size(); ++i)
    rest += (rest.empty() ? "" : "/") + op[i].string();
  return rest.empty() ? "." : rest;
}

}  // namespace qorconvert
