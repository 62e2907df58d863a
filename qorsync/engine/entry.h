// One compared path, held small: a plan keeps one entry per file of both sides, and a pair may hold
// millions of files.
//
// - The relative path is stored once for both sides: the names of a comparison live in one shared
//   `PathNames` (one block per folder: the folder's path, then the names of its files), and an entry
//   holds that table and where its folder and name are in it. An entry made by hand from a text has a
//   table of its own.
// - A side's details take no more room than the details themselves: a size below 0 means no file.
// - Categories and actions are codes of a process-wide table (the known ones first), reasons texts of
//   another; both tables only grow and are safe to read from any thread.
//
// The members keep the shapes callers use: `rel` reads as a std::string, `left`/`right` as a
// std::optional<FileStat>, `category`/`action`/`blocked` as std::strings and compare with texts.
//
// Threads: any thread. The tables of codes and reasons take their own lock to grow and are read
// without one; a comparison's names are never changed once it is made, so its entries may be read by
// many threads at once. An entry itself (its action, which the user edits) belongs to one thread at a
// time: the window's, or the worker's it was handed to.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qorsync/engine/fs.h"

namespace qorsync {

// The names of one comparison. Each block is a folder's path, a NUL, then file names each ended by a
// NUL; the root's path is empty. Immutable once the comparison is made.
struct PathNames {
  std::deque<std::string> blocks;  // a deque: blocks stay where they are while more are added
};

class RelPath {
 public:
  RelPath() = default;
  // A path of its own: the folder is everything before the last "/".
  RelPath(std::string_view rel);  // NOLINT: a path reads as its text
  RelPath(const char* rel) : RelPath(std::string_view(rel)) {}
  RelPath(const std::string& rel) : RelPath(std::string_view(rel)) {}
  // The name at `leaf` of block `block` of `names`.
  RelPath(std::shared_ptr<const PathNames> names, std::uint32_t block, std::uint32_t leaf)
      : names_(std::move(names)), block_(block), leaf_(leaf) {}

  // The folder's path ("" for a file in the root) and the file's name.
  std::string_view folder() const;
  std::string_view leaf() const;
  std::string str() const;
  operator std::string() const { return str(); }  // NOLINT: a path reads as its text
  bool empty() const { return folder().empty() && leaf().empty(); }
  std::size_t size() const;
  bool starts_with(std::string_view prefix) const;

  friend bool operator==(const RelPath& a, std::string_view b);
  friend bool operator==(const RelPath& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const RelPath& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const RelPath& a, const RelPath& b);
  friend std::ostream& operator<<(std::ostream& out, const RelPath& r) { return out << r.str(); }

 private:
  std::shared_ptr<const PathNames> names_;
  std::uint32_t block_ = 0, leaf_ = 0;
};

// std::optional<FileStat> in the room of a FileStat.
class MaybeStat {
 public:
  MaybeStat() = default;
  MaybeStat(std::nullopt_t) {}                   // NOLINT: as an optional
  MaybeStat(const FileStat& s) : s_(s) {}        // NOLINT
  MaybeStat(const std::optional<FileStat>& o) {  // NOLINT
    if (o) s_ = *o;
  }
  bool has_value() const { return s_.size >= 0; }
  explicit operator bool() const { return has_value(); }
  const FileStat& operator*() const { return s_; }
  const FileStat* operator->() const { return &s_; }
  const FileStat& value() const;
  operator std::optional<FileStat>() const {  // NOLINT
    return has_value() ? std::optional<FileStat>(s_) : std::nullopt;
  }
  friend bool operator==(const MaybeStat& a, const MaybeStat& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.s_ == b.s_);
  }
  friend bool operator==(const MaybeStat& a, std::nullopt_t) { return !a.has_value(); }

 private:
  FileStat s_{-1, 0.0};
};

// A short code ("l2r", "left_only", ...) as an index into the process's table of codes.
class Code {
 public:
  Code() = default;
  Code(std::string_view s);  // NOLINT: a code reads as its text
  Code(const char* s) : Code(std::string_view(s)) {}
  Code(const std::string& s) : Code(std::string_view(s)) {}
  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT
  std::string_view view() const { return str(); }
  bool empty() const { return index_ == 0; }

  friend bool operator==(const Code& a, const Code& b) { return a.index_ == b.index_; }
  friend bool operator==(const Code& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Code& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Code& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Code& c) { return out << c.str(); }

 private:
  std::uint16_t index_ = 0;  // 0 is ""
};

// A text shared by many entries (why they are held back), kept once in the process's table.
class Reason {
 public:
  Reason() = default;
  Reason(std::string_view s);  // NOLINT: a reason reads as its text
  Reason(const char* s) : Reason(std::string_view(s)) {}
  Reason(const std::string& s) : Reason(std::string_view(s)) {}
  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return !text_; }
  std::size_t find(std::string_view part, std::size_t from = 0) const { return str().find(part, from); }
  friend bool operator==(const Reason& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const Reason& a, const char* b) { return a.str() == b; }
  friend bool operator==(const Reason& a, const std::string& b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Reason& r) { return out << r.str(); }

 private:
  const std::string* text_ = nullptr;  // null: ""
};

struct SyncEntry {
  RelPath rel;
  MaybeStat left;
  MaybeStat right;
  Code category;
  Code action;  // set by the caller after compare (default_action), edited by the user
  // Not empty when the path lies at or below a place that one side could not read or that is a
  // link: the runner then refuses every action on it, and the planners propose none.
  Reason blocked;
};

}  // namespace qorsync
