#include "qorconvert/media/record_files.h"

#include <utility>

#include "text/json.h"

namespace qorconvert {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHead = "{\n  \"version\": 1,\n  \"files\": {\n";
constexpr std::string_view kTail = "\n  }\n}";
constexpr std::string_view kEmpty = "{\n  \"version\": 1,\n  \"files\": {}\n}";
constexpr std::string_view kBetween = ",\n";

// A member of "files" as the record writes it, two levels in: what json.dumps(indent=2) writes of the
// entry alone, each of its lines four spaces deeper. Written ASCII-only, a text holds no line end of
// its own: every one is the layout's.
std::string member_text(const std::string& key, const Json& entry) {
  const text::JsonFormat format = text::JsonFormat::indented(2, true);
  const std::string value = text::json_dumps(entry, format);
  std::string out = "    " + text::json_dumps(Json(key), format) + ": ";
  out.reserve(out.size() + value.size() + value.size() / 8);
  for (char c : value) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

RecordFiles::RecordFiles(Json files) {
  if (!files.is_object()) return;
  auto& members = static_cast<Json::object_t::Container&>(files.get_ref<Json::object_t&>());
  slots_.reserve(members.size());
  index_.reserve(members.size());
  for (auto& [key, entry] : members) {
    index_.emplace(key, slots_.size());
    slots_.push_back({key, std::move(entry), {}, false});
  }
}

const Json* RecordFiles::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &slots_[it->second].entry;
}

void RecordFiles::set(const std::string& key, Json entry) {
  if (const auto it = index_.find(key); it != index_.end()) {
    Slot& slot = slots_[it->second];
    // A save rebuilds every listed entry: one that comes out as it was keeps its text.
    if (slot.entry == entry) return;
    slot.entry = std::move(entry);
    slot.text.clear();
    return;
  }
  index_.emplace(key, slots_.size());
  slots_.push_back({key, std::move(entry), {}, false});
}

bool RecordFiles::erase(const std::string& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  Slot& slot = slots_[it->second];
  slot.gone = true;
  slot.entry = Json();
  slot.text.clear();
  index_.erase(it);
  ++gone_;
  compact();
  return true;
}

void RecordFiles::compact() {
  if (gone_ == 0 || gone_ < index_.size()) return;
  std::vector<Slot> live;
  live.reserve(index_.size());
  for (Slot& s : slots_)
    if (!s.gone) {
      index_[s.key] = live.size();
      live.push_back(std::move(s));
    }
  slots_ = std::move(live);
  gone_ = 0;
}

Json RecordFiles::json() const {
  Json files = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(files.get_ref<Json::object_t&>());
  members.reserve(index_.size());
  for (const Slot& s : slots_)
    if (!s.gone) members.emplace_back(s.key, s.entry);
  return files;
}

void RecordFiles::make_texts() {
  for (Slot& s : slots_)
    if (!s.gone && s.text.empty()) s.text = member_text(s.key, s.entry);
}

std::string RecordFiles::text() {
  if (index_.empty()) return std::string(kEmpty);
  make_texts();
  std::size_t size = kHead.size() + kTail.size();
  for (const Slot& s : slots_)
    if (!s.gone) size += s.text.size() + kBetween.size();
  std::string out;
  out.reserve(size);
  out += kHead;
  bool first = true;
  for (const Slot& s : slots_) {
    if (s.gone) continue;
    if (!first) out += kBetween;
    first = false;
    out += s.text;
  }
  out += kTail;
  return out;
}

bool RecordFiles::text_is(std::string_view data) {
  if (index_.empty()) return data == kEmpty;
  make_texts();
  // Piece by piece, so that no second copy of a large record is made to compare it.
  const auto take = [&data](std::string_view piece) {
    if (!data.starts_with(piece)) return false;
    data.remove_prefix(piece.size());
    return true;
  };
  if (!take(kHead)) return false;
  bool first = true;
  for (const Slot& s : slots_) {
    if (s.gone) continue;
    if (!first && !take(kBetween)) return false;
    first = false;
    if (!take(s.text)) return false;
  }
  return data == kTail;
}

}  // namespace qorconvert
