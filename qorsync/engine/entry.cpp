#include "qorsync/engine/entry.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace qorsync {

// ---- Paths ----------------------------------------------------------------------------------------

RelPath::RelPath(std::string_view rel) {
  auto names = std::make_shared<PathNames>();
  std::string block;
  const std::size_t cut = rel.rfind('/');
  // A "/" in front with nothing before it stays part of the name, so the text comes back as it was.
  if (cut != std::string_view::npos && cut > 0) {
    block.append(rel.substr(0, cut));
    block.push_back('\0');
    leaf_ = static_cast<std::uint32_t>(block.size());
    block.append(rel.substr(cut + 1));
  } else {
    block.push_back('\0');
    leaf_ = 1;
    block.append(rel);
  }
  block.push_back('\0');
  names->blocks.push_back(std::move(block));
  names_ = std::move(names);
}

std::string_view RelPath::folder() const {
  if (!names_) return {};
  return std::string_view(names_->blocks[block_].data());
}

std::string_view RelPath::leaf() const {
  if (!names_) return {};
  return std::string_view(names_->blocks[block_].data() + leaf_);
}

std::size_t RelPath::size() const {
  const std::string_view f = folder(), l = leaf();
  return f.empty() ? l.size() : f.size() + 1 + l.size();
}

std::string RelPath::str() const {
  const std::string_view f = folder(), l = leaf();
  std::string out;
  out.reserve(size());
  if (!f.empty()) {
    out.append(f);
    out.push_back('/');
  }
  out.append(l);
  return out;
}

bool RelPath::starts_with(std::string_view prefix) const {
  const std::string_view f = folder(), l = leaf();
  if (f.empty()) return l.starts_with(prefix);
  if (prefix.size() <= f.size()) return f.starts_with(prefix);
  if (!prefix.starts_with(f) || prefix[f.size()] != '/') return false;
  return l.starts_with(prefix.substr(f.size() + 1));
}

bool operator==(const RelPath& a, std::string_view b) {
  const std::string_view f = a.folder(), l = a.leaf();
  if (f.empty()) return l == b;
  return b.size() == f.size() + 1 + l.size() && b.starts_with(f) && b[f.size()] == '/' && b.ends_with(l);
}

bool operator==(const RelPath& a, const RelPath& b) {
  if (a.names_ == b.names_ && a.block_ == b.block_ && a.leaf_ == b.leaf_) return true;
  return a == std::string_view(b.str());
}

// ---- Details --------------------------------------------------------------------------------------

const FileStat& MaybeStat::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return s_;
}

// ---- Codes and reasons ----------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxCodes = 1024;

// The known codes, in the table's first places (most entries take one of these, found without the
// lock).
constexpr std::string_view kKnown[] = {"",           "none",        "l2r",       "r2l",
                                       "del_r",      "del_l",       "left_only", "right_only",
                                       "left_newer", "right_newer", "conflict",  "equal"};

// The codes of the process: the known ones first, others added as they come. Reading needs no lock:
// a slot is written once, before its index is handed out.
struct Codes {
  std::array<std::atomic<const std::string*>, kMaxCodes> slots{};
  std::mutex mu;
  std::unordered_map<std::string, std::uint16_t> index;
  std::size_t used = 0;

  Codes() {
    for (std::string_view known : kKnown)
      add(known);
  }
  std::uint16_t add(std::string_view s) {
    auto* text = new std::string(s);  // never freed: codes outlive every entry
    slots[used].store(text, std::memory_order_release);
    index.emplace(*text, static_cast<std::uint16_t>(used));
    return static_cast<std::uint16_t>(used++);
  }
};

Codes& codes() {
  static Codes* all = new Codes;  // never destroyed: detached workers may outlive main
  return *all;
}

}  // namespace

Code::Code(std::string_view s) {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (kKnown[i] == s) {
      index_ = static_cast<std::uint16_t>(i);
      return;
    }
  }
  Codes& all = codes();
  std::lock_guard lock(all.mu);
  if (auto it = all.index.find(std::string(s)); it != all.index.end()) {
    index_ = it->second;
    return;
  }
  if (all.used >= kMaxCodes) throw std::length_error("too many distinct action codes");
  index_ = all.add(s);
}

const std::string& Code::str() const {
  return *codes().slots[index_].load(std::memory_order_acquire);
}

namespace {

struct Reasons {
  std::mutex mu;
  std::set<std::string, std::less<>> texts;
};

Reasons& reasons() {
  static Reasons* all = new Reasons;  // never destroyed, as the codes
  return *all;
}

const std::string& no_reason() {
  static const std::string* empty = new std::string;
  return *empty;
}

}  // namespace

Reason::Reason(std::string_view s) {
  if (s.empty()) return;
  Reasons& all = reasons();
  std::lock_guard lock(all.mu);
  auto it = all.texts.find(s);
  if (it == all.texts.end()) it = all.texts.emplace(s).first;
  text_ = &*it;
}

const std::string& Reason::str() const {
  return text_ ? *text_ : no_reason();
}

}  // namespace qorsync
