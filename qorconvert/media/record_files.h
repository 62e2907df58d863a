// The output record's "files" as its writers change them: the entries in the record's order with an
// index of their keys, so that finding, replacing, adding or dropping one costs the same however many
// the record holds, and the text of each entry as the record writes it, made again only for an entry
// that changed. A save of a list of 20,000 files over a record of as many entries is then one pass
// over each, and the text of a record with one new entry is the old text with that entry's lines.
//
// No Tk. Not shared between threads: the record's writers hold their lock (manifest.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorconvert {

class RecordFiles {
 public:
  RecordFiles() = default;
  // The members of a "files" object, in its order (anything but an object: none).
  explicit RecordFiles(nlohmann::ordered_json files);

  // The entry under `key`; null when there is none.
  const nlohmann::ordered_json* find(const std::string& key) const;
  // Replaces the entry under `key` in its place, or adds it at the end.
  void set(const std::string& key, nlohmann::ordered_json entry);
  // Drops the entry under `key`; false when there was none. Set again, it goes at the end.
  bool erase(const std::string& key);
  std::size_t size() const { return index_.size(); }

  // The "files" object, in the record's order.
  nlohmann::ordered_json json() const;
  // The record's whole text, {"version": 1, "files": ...}, as manifest_text writes it: indented by
  // two, ASCII-only, no line end after the last brace.
  std::string text();
  // Whether `data` is that text, byte for byte.
  bool text_is(std::string_view data);

 private:
  struct Slot {
    std::string key;
    nlohmann::ordered_json entry;
    std::string text;  // its lines in the record, without the comma; empty until made
    bool gone = false;
  };
  // Each live entry's text, made where it is missing.
  void make_texts();
  // Drops the gone slots once they are as many as the live ones.
  void compact();

  std::vector<Slot> slots_;
  std::unordered_map<std::string, std::size_t> index_;  // key -> its slot
  std::size_t gone_ = 0;
};

}  // namespace qorconvert
