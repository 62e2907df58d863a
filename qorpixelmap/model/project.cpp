// Canvases, the project and the project file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/model_settings.h"
#include "text/json.h"
#include "text/utf8.h"

namespace qorpixelmap {

namespace {

using namespace settings;
using C = Canvas;

// Every member of the canvas record but `pixelmaps`, in record order.
const Table<C>& table() {
  static const Table<C> t({
      kept<C>("id", &C::id, nullptr, ""),
      text<C>("name", &C::name, "Canvas 1"),
      integer<C>("width", &C::width, 0, LIMIT_SIZE_PX),
      integer<C>("height", &C::height, 0, LIMIT_SIZE_PX),
      slot<C>("pixelmaps"),
      text<C>("bg_color", &C::bg_color, "#3a3a44"),
      truth<C>("show_bg_border", &C::show_bg_border, true),
      text<C>("bg_border_color", &C::bg_border_color, "#6a6a78"),
      at_least<C>("bg_border_px", &C::bg_border_px, 3, 0, LIMIT_STROKE_PX),
      choice<C>("logo_mode", &C::logo_mode, {"default", "custom", "none"}, "none"),
      text<C>("logo_path", &C::logo_path, ""),
      int_unless_null<C>("logo_x", &C::logo_x, LIMIT_POSITION_PX),
      int_unless_null<C>("logo_y", &C::logo_y, LIMIT_POSITION_PX),
      real<C>("logo_scale", &C::logo_scale, 0.0, LIMIT_SCALE),
      real<C>("logo_opacity", &C::logo_opacity, 1.0, LIMIT_SCALE),
  });
  return t;
}

// Gives every object of the project an identifier of its own: the first object to use an identifier
// keeps it, later ones get new identifiers that no object of the project uses.
void make_ids_unique(Project& project) {
  auto each_id = [&project](auto&& fn) {
    for (auto& c : project.canvases) {
      fn(c.id);
      for (auto& pm : c.pixelmaps) {
        fn(pm.id);
        for (auto& r : pm.routes)
          fn(r.id);
        for (auto& g : pm.power_groups)
          fn(g.id);
      }
    }
  };
  // Most projects repeat no identifier: one look at each, and nothing changes.
  std::size_t count = 0;
  each_id([&](std::string&) { ++count; });
  {
    std::unordered_set<std::string_view> once;
    once.reserve(count);
    bool repeated = false;
    each_id([&](std::string& id) { repeated = !once.insert(id).second || repeated; });
    if (!repeated) return;
  }
  std::unordered_set<std::string> all;
  each_id([&](std::string& id) { all.insert(id); });
  std::unordered_set<std::string> seen;
  each_id([&](std::string& id) {
    if (seen.insert(id).second) return;
    id = unused_id(all);
    seen.insert(id);
  });
}

// Reads a project file as it is written, straight into the objects, without a document tree of the
// whole file: each record's plain members are gathered into a small object that the record's own reader
// takes, while paths, per-tile maps and record lists are read as they come. Anything it is not sure of
// (a duplicate or escaped member name, a member of another type than the writer's, a value the
// record reader refuses, broken text) makes it give up, and the document reader then reads the file,
// so a file is accepted or refused with the same result and the same message either way.
class StreamReader {
 public:
  explicit StreamReader(std::string_view s) : s_(s) {}
  struct GiveUp {};

  Project project() {
    Project p;
    bool seen = false;
    object([&](std::string_view key) {
      if (key != "canvases") return false;
      if (seen) throw GiveUp{};
      seen = true;
      p.canvases = list<Canvas>([&] { return canvas(); });
      return true;
    });
    ws();
    if (pos_ != s_.size()) throw GiveUp{};
    make_ids_unique(p);
    return p;
  }

 private:
  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  void expect(char c) {
    ws();
    if (pos_ >= s_.size() || s_[pos_] != c) throw GiveUp{};
    ++pos_;
  }
  bool next_is(char c) {
    ws();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  // A text without escapes, as its bytes; anything else gives up (`escapes`: read those through the
  // document reader instead).
  // Text outside the strings is ASCII or refused by the grammar, and the pieces handed to the document
  // reader are checked by it, so the strings read here are the only text whose UTF-8 is checked here.
  std::optional<std::string_view> plain_string() {
    expect('"');
    const std::size_t start = pos_;
    bool high = false;
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        const std::string_view text = s_.substr(start, pos_++ - start);
        if (high && !text::is_valid_utf8(text)) throw GiveUp{};
        return text;
      }
      if (c == '\\') break;
      if (c < 0x20) throw GiveUp{};
      high |= c >= 0x80;
      ++pos_;
    }
    if (pos_ >= s_.size()) throw GiveUp{};
    pos_ = start - 1;
    return std::nullopt;
  }

  // One value that is not a container, read as the document reader reads it.
  Json scalar() {
    ws();
    if (pos_ >= s_.size()) throw GiveUp{};
    const char c = s_[pos_];
    if (c == '{' || c == '[') throw GiveUp{};
    const std::size_t start = pos_;
    if (c == '"') {
      if (auto plain = plain_string()) return Json(std::string(*plain));
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"') {
        if (s_[pos_] == '\\') ++pos_;
        ++pos_;
      }
      if (pos_ >= s_.size()) throw GiveUp{};
      ++pos_;
    } else {
      while (pos_ < s_.size() && !ends_token(s_[pos_]))
        ++pos_;
      const std::string_view token = s_.substr(start, pos_ - start);
      if (std::optional<std::int64_t> n = whole(token)) return Json(*n);
      if (token == "true") return Json(true);
      if (token == "false") return Json(false);
      if (token == "null") return Json(nullptr);
    }
    auto v = text::json_loads(s_.substr(start, pos_ - start));
    if (!v) throw GiveUp{};
    return std::move(*v);
  }

  static bool ends_token(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  // -?(0|[1-9][0-9]*) within 64 bits.
  static std::optional<std::int64_t> whole(std::string_view t) {
    const std::size_t digits = !t.empty() && t[0] == '-' ? 1 : 0;
    if (t.size() <= digits || (t[digits] == '0' && t.size() > digits + 1)) return std::nullopt;
    for (std::size_t i = digits; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
    std::int64_t n = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return n;
  }

  std::int64_t integer() {
    ws();
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !ends_token(s_[pos_]))
      ++pos_;
    const auto n = whole(s_.substr(start, pos_ - start));
    if (!n) throw GiveUp{};
    return *n;
  }

  // An object whose members go to `heavy(name)` (true: it read the value) or else into the record of
  // plain members that is returned.
  template <class Heavy>
  Json object(Heavy&& heavy) {
    Json record = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(record.get_ref<Json::object_t&>());
    // Room for every plain member of the largest record at once: a member list that grows copies its
    // values, whose names cannot be moved.
    members.reserve(96);
    expect('{');
    if (next_is('}')) {
      ++pos_;
      return record;
    }
    while (true) {
      const auto key = plain_string();
      if (!key) throw GiveUp{};
      expect(':');
      if (!heavy(*key)) {
        for (const auto& m : members)
          if (m.first == *key) throw GiveUp{};
        members.emplace_back(std::string(*key), scalar());
      }
      if (next_is('}')) {
        ++pos_;
        return record;
      }
      expect(',');
    }
  }

  template <class T, class Item>
  std::vector<T> list(Item&& item) {
    std::vector<T> out;
    expect('[');
    if (next_is(']')) {
      ++pos_;
      return out;
    }
    while (true) {
      out.push_back(item());
      if (next_is(']')) {
        ++pos_;
        return out;
      }
      expect(',');
    }
  }

  std::vector<TileAddress> path() {
    return list<TileAddress>([&] {
      expect('[');
      const std::int64_t col = integer();
      expect(',');
      const std::int64_t row = integer();
      expect(']');
      return TileAddress{col, row};
    });
  }

  TileMap tile_map(std::string_view what) {
    Json d = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(d.get_ref<Json::object_t&>());
    std::unordered_set<std::string_view> keys;
    object([&](std::string_view key) {
      if (!keys.insert(key).second) throw GiveUp{};
      Json v = scalar();
      if (!v.is_string()) throw GiveUp{};
      members.emplace_back(std::string(key), std::move(v));
      return true;
    });
    return _parse_tile_dict(d, what);
  }

  // A heavy member may come only once in a record.
  static void once(std::unordered_set<std::string_view>& seen, std::string_view key) {
    if (!seen.insert(key).second) throw GiveUp{};
  }

  template <class R>
  R route() {
    std::optional<std::vector<TileAddress>> tiles;
    const Json record = object([&](std::string_view key) {
      if (key == "tiles") throw GiveUp{};
      if (key != "path") return false;
      if (tiles) throw GiveUp{};
      tiles = path();
      return true;
    });
    R r = R::from_dict(record);
    if (tiles) r.path = std::move(*tiles);
    return r;
  }

  Pixelmap pixelmap() {
    std::unordered_set<std::string_view> seen;
    TileMap labels, borders;
    std::vector<Route> routes;
    std::vector<PowerGroup> power;
    const Json record = object([&](std::string_view key) {
      if (key == "labels") {
        once(seen, key);
        labels = tile_map("labels");
      } else if (key == "tile_border_colors") {
        once(seen, key);
        borders = tile_map("tile_border_colors");
      } else if (key == "routes") {
        once(seen, key);
        routes = list<Route>([&] { return route<Route>(); });
      } else if (key == "power_groups") {
        once(seen, key);
        power = list<PowerGroup>([&] { return route<PowerGroup>(); });
      } else {
        return false;
      }
      return true;
    });
    Pixelmap pm = Pixelmap::from_dict(record);
    pm.labels = std::move(labels);
    pm.tile_border_colors = std::move(borders);
    pm.routes = std::move(routes);
    pm.power_groups = std::move(power);
    return pm;
  }

  Canvas canvas() {
    std::optional<std::vector<Pixelmap>> pixelmaps;
    const Json record = object([&](std::string_view key) {
      if (key != "pixelmaps") return false;
      if (pixelmaps) throw GiveUp{};
      pixelmaps = list<Pixelmap>([&] { return pixelmap(); });
      return true;
    });
    Canvas c = Canvas::from_dict(record);
    if (pixelmaps) c.pixelmaps = std::move(*pixelmaps);
    return c;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// ---- Canvas ---------------------------------------------------------------------------------------

Canvas::Canvas(const Args& settings, std::vector<Pixelmap> pixelmaps_) : pixelmaps(std::move(pixelmaps_)) {
  table().check_names(settings);
  values::RecordView view(settings);
  normalise(table(), *this, [&](std::string_view name) { return view.find(name); });
}

std::pair<std::int64_t, std::int64_t> Canvas::bounds() const {
  if (width > 0 && height > 0) return {width, height};
  std::int64_t w = 0, h = 0;
  for (const auto& pm : pixelmaps) {
    w = std::max(w, pm.x + pm.width());
    h = std::max(h, pm.y + pm.height());
  }
  return {std::max<std::int64_t>(w, 1), std::max<std::int64_t>(h, 1)};
}

Json Canvas::to_dict() const {
  Json d = values::object_with_room(table().rows().size());
  for (const auto& s : table().rows()) {
    if (s.rule == Rule::Slot)
      values::append(d, s.name, record_array(pixelmaps));
    else
      Table<C>::write(*this, s, d);
  }
  return d;
}

void Canvas::write(values::JsonWriter& out) const {
  out.begin_object();
  for (const auto& s : table().rows()) {
    if (s.rule == Rule::Slot) {
      out.key(s.name);
      write_record_array(pixelmaps, out);
    } else {
      Table<C>::emit(*this, s, out);
    }
  }
  out.end_object();
}

Canvas Canvas::from_dict(const Json& d) {
  if (!d.is_object()) throw ModelError("a canvas record must be an object, not " + values::describe(d));
  const values::RecordView view(d);
  Canvas canvas{Unset{}};
  if (const Json* v = view.find("pixelmaps"))
    canvas.pixelmaps = read_records<Pixelmap>(*v, "pixelmaps", "pixelmap", Pixelmap::from_dict);
  // What a missing member reads as, where that differs from the constructor's default.
  static const Json kName = "Canvas";
  static const Json kNone = "none";
  normalise_record(table(), canvas, view, kName, kNone,
                   [](std::string_view) -> const Json* { return nullptr; });
  return canvas;
}

// ---- Project --------------------------------------------------------------------------------------

Json Project::to_dict() const {
  Json d = Json::object();
  d["kind"] = "QOR Pixelmap project";
  d["version"] = 1;
  Json list = Json::array();
  for (const auto& c : canvases)
    list.push_back(c.to_dict());
  d["canvases"] = std::move(list);
  return d;
}

Project Project::from_dict(const Json& d) {
  if (!d.is_object()) throw ModelError("a project must be a JSON object, not " + values::describe(d));
  Project project;
  if (auto it = d.find("canvases"); it != d.end())
    project.canvases = read_records<Canvas>(*it, "canvases", "canvas", Canvas::from_dict);
  make_ids_unique(project);
  return project;
}

namespace {

// The project's text, written straight from the objects: a document tree of a large project costs as
// much again as the text itself. The text is the tree's, byte for byte.
void write_project(const Project& project, values::JsonWriter& out) {
  out.begin_object();
  out.member("kind", "QOR Pixelmap project");
  out.member("version", 1);
  out.key("canvases");
  write_record_array(project.canvases, out);
  out.end_object();
}

// The pieces in which a save hands its text to the disk as it is made.
constexpr std::size_t kSavePieceBytes = 1 << 20;

// Writes the pieces of a file on a thread of its own, in order, each handed to the disk as soon as it is
// written (sync_file_range), while the caller makes the next one: a write that waits for the disk
// never holds up the making of the text. At most kInFlight pieces wait their turn. The file is the
// writer's from the first put() until finish() (or the writer's end), the caller's again after.
class PieceWriter {
 public:
  explicit PieceWriter(platform::StagedFile& file) : file_(file) {
    spare_.reserve(kInFlight + 1);  // every piece there is: handing one back never allocates
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: each piece is written as it is put.
    }
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  // Leaving early (a failure while the text is made): the pieces still queued are dropped.
  ~PieceWriter() {
    {
      const std::lock_guard lock(mu_);
      closing_ = true;
      failed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Queues a copy of `piece`; false once a write has failed (error() says why).
  bool put(std::string_view piece) {
    if (!thread_.joinable()) {
      if (!failed_ && !write(piece, error_)) failed_ = true;
      return !failed_;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return failed_ || queue_.size() < kInFlight; });
    if (failed_) return false;
    std::string copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    copy.assign(piece);
    queue_.push_back(std::move(copy));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  // Waits for every piece put to be written; false when one failed (error() says why).
  bool finish() {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mu_);
        closing_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    return !failed_;
  }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kInFlight = 8;

  bool write(std::string_view piece, std::string& error) {
    if (!file_.write(piece, &error)) return false;
    // A refusal (a file system without it) only loses the overlap with the making of the text.
    (void)::sync_file_range(file_.fd(), handed_, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    handed_ += static_cast<off_t>(piece.size());
    return true;
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string piece = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = failed_;
      lock.unlock();
      std::string error;
      const bool ok = skip || write(piece, error);
      lock.lock();
      if (!ok && !failed_) {
        failed_ = true;
        error_ = std::move(error);
      }
      spare_.push_back(std::move(piece));
      cv_.notify_all();
    }
  }

  platform::StagedFile& file_;
  off_t handed_ = 0;  // the writer thread's (the caller's when there is none)
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;   // under mu_
  std::vector<std::string> spare_;  // under mu_: buffers to use again
  bool closing_ = false;            // under mu_
  bool failed_ = false;             // under mu_ while the thread runs
  std::string error_;               // set once, with failed_; read once failed_ is seen
  std::thread thread_;
};

// The file a save replaces, held open across the rename: the file system frees a large file's blocks
// when its last name and descriptor go, which would otherwise hold up the rename by as long as the
// write itself. The descriptor is let go on a thread of its own once the new file is in place.
class OldFileHold {
 public:
  explicit OldFileHold(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  OldFileHold(const OldFileHold&) = delete;
  OldFileHold& operator=(const OldFileHold&) = delete;
  ~OldFileHold() {
    if (fd_ < 0) return;
    try {
      std::thread([fd = fd_] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd_);  // no thread to be had: let go here
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string project_file_text(const Project& project) {
  std::string text;
  values::JsonWriter out(text);
  write_project(project, out);
  return text;
}

void Project::save(const std::filesystem::path& path) const {
  // The text goes to a temporary beside the file as it is made, each piece handed to the disk at once
  // so that the closing flush waits for little more than the last one; the old file is replaced only
  // once the new one is complete on disk, and on any failure the temporary goes and the old file stays.
  auto failed = [&](const std::string& why) {
    return ProjectSaveError("Could not save the project to " + path.string() + ": " + why, why);
  };
  std::string error;
  // A file opened with values of the wrong kind keeps its copy.
  platform::StagedFile file;
  if (!platform::stage_picked_file(file, path, &error)) throw failed(error);
  // The one temporary name of earlier versions is only ever a leftover: it goes, never written through.
  (void)::unlink((file.destination().string() + ".tmp").c_str());
  std::uintmax_t made = 0;
  {
    PieceWriter writer(file);
    values::JsonWriter out(
        [&](std::string_view piece) {
          made += piece.size();
          // A file larger than a project may be could never be opened again: nothing more is written,
          // the text is only measured for the message, and the save fails.
          if (made > testing::project_file_limit) return;
          if (!writer.put(piece)) throw failed(writer.error());
        },
        kSavePieceBytes);
    write_project(*this, out);
    out.finish();
    if (!writer.finish()) throw failed(writer.error());
  }
  if (made > testing::project_file_limit)
    throw failed("it would be " + megabytes(made) + " MB, more than a project file may hold (" +
                 std::to_string(testing::project_file_limit >> 20) + " MB), so it could not be opened again");
  const OldFileHold old_file(file.destination());
  if (!file.commit(&error)) throw failed(error);
}

Project Project::load(const std::filesystem::path& path) {
  // Only a regular file within the limit is read: a pipe, a device or a folder is refused at once.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > testing::project_file_limit)
    throw ModelError("Could not open " + path.string() + ": the file is " + megabytes(size) +
                     " MB, more than a project file may hold (" + std::to_string(testing::project_file_limit >> 20) +
                     " MB)");
  std::string error;
  const auto bytes = platform::read_user_file(path, testing::project_file_limit, &error);
  if (!bytes) throw ModelError("Could not open " + path.string() + ": " + error);
  // What the open gives its default for a value of the wrong kind, the next save drops: the file as
  // it was is kept beside first.
  values::WrongKindWatch watch;
  auto copied = [&](Project p) {
    if (watch.first()) platform::keep_start_copy(path, *bytes, platform::unusable_value(*watch.first()));
    return p;
  };
  try {
    return copied(StreamReader(*bytes).project());
  } catch (const StreamReader::GiveUp&) {
  } catch (const std::exception&) {
  }
  const auto doc = text::json_loads(*bytes, &error);
  if (!doc)
    throw ModelError("Could not open " + path.string() + ": not a valid project file (" + error + ")");
  return copied(values::in_context("Could not open " + path.string(), [&] { return from_dict(*doc); }));
}

Project Project::default_project() {
  std::vector<Pixelmap> pixelmaps;
  pixelmaps.emplace_back(Args{{"name", "Pixelmap 1"}});
  std::vector<Canvas> canvases;
  canvases.emplace_back(Args{{"name", "Canvas 1"}}, std::move(pixelmaps));
  return Project(std::move(canvases));
}

std::unordered_set<std::string> project_ids(const Project& project) {
  std::unordered_set<std::string> ids;
  for (const Canvas& c : project.canvases) {
    ids.insert(c.id);
    for (const Pixelmap& pm : c.pixelmaps) {
      ids.insert(pm.id);
      for (const Route& r : pm.routes)
        ids.insert(r.id);
      for (const PowerGroup& g : pm.power_groups)
        ids.insert(g.id);
    }
  }
  return ids;
}

std::string unused_id(std::unordered_set<std::string>& used) {
  std::string id;
  do
    id = _nid();
  while (used.count(id));
  used.insert(id);
  return id;
}

}  // namespace qorpixelmap
