// The codec chooser's index: the curated groups, the user's Media Encoder targets and every other
// video encoder of the installed ffmpeg, and the word search over it. The "Choose a codec" window that
// shows it is the application's (app_codec_picker.cpp).
#include "qorconvert/window/codec_picker.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "text/case.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorconvert {

// ---- The index, without Tk ----------------------------------------------------------------------

std::vector<std::string> sorted_encoder_list(std::vector<std::string> names) {
  // The fallback names stand in only when the list is empty; they are never mixed with names that
  // were passed in.
  if (names.empty())
    names.assign(FALLBACK_ENCODERS.begin(), FALLBACK_ENCODERS.end());
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring repeats, so it needs the sort before it: b, a, b becomes a, b,
  // b and then a, b.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Splits the query into lower-case words at any Unicode space: "  ProRes 422 " gives "prores" and
// "422". A blank query gives no terms, which filter_codec_index takes as a match for everything.
std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> terms;
  const std::string low = text::lower(query);
  std::string word;
  std::size_t pos = 0;
  while (pos < low.size()) {
    const std::size_t start = pos;
    // The call moves pos past one whole character, so the bytes from start to pos are copied
    // together and a multi-byte letter is never split.
    const char32_t cp = text::next_code_point(low, pos);
    if (text::is_space(cp)) {
      if (!word.empty()) terms.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word. This
      // also covers runs of spaces.
      word.clear();
    } else {
      word.append(low, start, pos - start);
    }
  }
  // The last word has no space after it to push it in the loop.
  if (!word.empty()) terms.push_back(std::move(word));
  return terms;
}

CodecSearchIndex build_codec_search_index(const std::vector<std::string>& video_encoders,
                                          const std::vector<CustomAmeCodec>& custom) {
  CodecSearchIndex index;
  // Collects the codecs of the curated groups, so that the closing group does not list them a
  // second time.
  std::set<std::string> listed;
  for (const CodecGroup& g : CODEC_GROUPS) {
    CodecIndexGroup group{std::string(g.title), std::string(g.description), {}};
    for (const CodecEntry& e : g.entries) {
      listed.insert(std::string(e.codec));
      // The haystack is lower-cased as the search terms are, since the filter compares bytes. It
      // includes the group title, so typing a title's words finds the whole group.
      group.entries.push_back({std::string(e.codec), std::string(e.explanation),
                               text::lower(std::string(e.codec) + " " + std::string(e.explanation) + " " +
                                           std::string(e.search_words) + " " + std::string(g.title))});
    }
    index.push_back(std::move(group));
  }
  if (!custom.empty()) {
    CodecIndexGroup group{"Your AME codecs", "Custom AME targets you made in AME settings.", {}};
    for (const CustomAmeCodec& c : custom) {
      const std::string name = c.name.empty() ? std::string("AME") : c.name;
      // The "ame:" prefix keeps a custom target's id apart from the ffmpeg encoder names in the
      // same field.
      group.entries.push_back({"ame:" + c.id, "Custom AME preset \"" + name + "\"",
                               text::lower(name + " ame adobe media encoder custom")});
    }
    index.push_back(std::move(group));
  }
  CodecIndexGroup rest{"All ffmpeg encoders", "Everything else your ffmpeg can do.", {}};
  for (const std::string& name : video_encoders) {
    // These three names are left out of this group even if no curated group lists them. Repeated
    // names in the input are not caught here; sorted_encoder_list removes those.
    if (listed.count(name) || name == "hap" || name == "hap_q" || name == "dxv") continue;
    const auto hint = ENCODER_HINTS.find(name);
    const std::string explanation = hint == ENCODER_HINTS.end() ? std::string() : hint->second;
    rest.entries.push_back({name, explanation, text::lower(name + " " + explanation + " all encoders")});
  }
  if (!rest.entries.empty()) index.push_back(std::move(rest));
  return index;
}

// An entry stays only if every term occurs somewhere in its haystack, in any order and also inside
// words: "res 42" finds "prores 422". Groups left empty are dropped, and the order is kept.
CodecSearchIndex filter_codec_index(const CodecSearchIndex& index, const std::vector<std::string>& terms) {
  CodecSearchIndex out;
  for (const CodecIndexGroup& g : index) {
    CodecIndexGroup hits{g.title, g.description, {}};
    for (const CodecIndexEntry& e : g.entries) {
      const bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
        return e.haystack.find(t) != std::string::npos;
      });
      if (all) hits.entries.push_back(e);
    }
    if (!hits.entries.empty()) out.push_back(std::move(hits));
  }
  return out;
}

// Turns a wheel delta into scroll units, 120 to a notch, with the sign reversed because Tk scrolls
// down on positive counts: 120 gives -1 and -240 gives 2. Truncation makes anything short of a
// notch 0, such as 60.
int wheel_units(int delta) {
  return static_cast<int>(std::trunc(-(static_cast<double>(delta) / 120.0)));
}

}  // namespace qorconvert
