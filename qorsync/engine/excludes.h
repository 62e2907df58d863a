// Exclusion patterns: the user's list, its normal form, the tests of one name or path, and the
// list compiled once for a scan (plain names and "*suffix" need no matcher).
//
// Threads: any thread; nothing here keeps state between calls. A Matcher or an Excludes is only read
// once made, so the threads of one scan share one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/wildcard.h"

namespace qorsync {

using PatternList = std::vector<std::string>;

// Trimmed, "\" -> "/", outer "/" removed, lower-cased; empty means the pattern is skipped.
std::string _norm_pat(std::string_view p);
// True when a pattern excludes the single folder or file name `name`.
bool name_excluded(std::string_view name, const PatternList* patterns);
// True when a pattern excludes the file at relative path `rel` ("/" or "\" between segments).
bool path_excluded(std::string_view rel, const PatternList* patterns);

// Lower case as Python's str.lower(), with a quick path for the plain ASCII names that dominate.
std::string lower_name(std::string_view s);
// "\\" -> "/".
std::string slashed(std::string_view s);

enum class Kind { Literal, Suffix, General };
Kind kind_of(std::string_view pat);

// One side of a pattern (the whole, its last segment, or "*/" and the whole) in the form a scan
// tests names against: plain text and "*suffix" need no matcher, the rest is compiled once.
struct Matcher {
  std::string pat;
  Kind kind = Kind::General;
  std::optional<text::Wildcard> wild;

  explicit Matcher(std::string p) : pat(std::move(p)), kind(kind_of(pat)) {
    if (kind == Kind::General) wild.emplace(pat);
  }
  bool operator()(std::string_view textv) const {
    switch (kind) {
      case Kind::Literal:
        return textv == pat;
      case Kind::Suffix:
        return textv.ends_with(std::string_view(pat).substr(1));
      case Kind::General:
        break;
    }
    return wild->match(textv);
  }
};

// A pattern list normalised once, so a scan does not normalise every pattern for every name.
class Excludes {
 public:
  explicit Excludes(const PatternList* patterns) {
    if (!patterns) return;
    for (const std::string& p : *patterns) {
      std::string norm = _norm_pat(p);
      if (norm.empty()) continue;
      std::size_t cut = norm.rfind('/');
      const bool slash = cut != std::string::npos;
      std::string last = slash ? norm.substr(cut + 1) : norm;
      pats_.push_back(Pat{Matcher(norm), Matcher(std::move(last)), Matcher("*/" + norm), slash});
    }
  }

  bool empty() const { return pats_.empty(); }

  // `lname` is already lower-cased.
  bool name(std::string_view lname) const {
    for (const Pat& p : pats_) {
      if (p.last(lname)) return true;
    }
    return false;
  }

  bool path(std::string_view rel) const {
    if (pats_.empty()) return false;
    std::string lpath = lower_name(slashed(rel));
    std::vector<std::string_view> segs;
    for (std::size_t start = 0;;) {
      std::size_t cut = lpath.find('/', start);
      segs.emplace_back(std::string_view(lpath).substr(start, cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    std::string_view fname = segs.back();
    for (const Pat& p : pats_) {
      if (!p.slash) {
        if (p.norm(fname)) return true;
        for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
          if (p.norm(segs[i])) return true;
        }
      } else if (slash_match(fname, lpath, p)) {
        return true;
      }
    }
    return false;
  }

  // The file test of a scan: the folders on `rel` passed name() when the walk entered them, which
  // settles every pattern without "/" for them, so only the file's own name is left to test. The scan
  // puts "/" between segments only: a "\\" in `rel` is part of a name.
  bool scanned_file(std::string_view rel, std::string_view name) const {
    if (pats_.empty()) return false;
    std::string lname = lower_name(name);
    std::string lpath;
    for (const Pat& p : pats_) {
      if (!p.slash) {
        if (p.norm(lname)) return true;
        continue;
      }
      if (lpath.empty()) lpath = lower_name(rel);
      if (slash_match(lname, lpath, p)) return true;
    }
    return false;
  }

 private:
  struct Pat {
    Matcher norm, last, star;
    bool slash = false;
  };

  static bool slash_match(std::string_view fname, std::string_view lpath, const Pat& p) {
    return p.last(fname) || p.norm(lpath) || p.star(lpath);
  }

  std::vector<Pat> pats_;
};

}  // namespace qorsync
