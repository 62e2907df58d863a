// What every pattern builder reads its options through, and what it returns: the options
// record the patterns page builds (the same record reaches the pattern cards' preview and
// the command builders), its readers with their conversion rules, and the source text a
// builder gives back.
//
// Threads: pure functions of their arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qorgenerator {

// The options of one pattern as the patterns page builds them: a JSON object (null or an
// empty object means every option takes its default). Values are read as the readers
// below say; a value that cannot be converted throws std::invalid_argument.
using PatternOptions = nlohmann::ordered_json;

// Truth of a value: null, false, 0, "" and empty containers are false.
bool opt_truth(const PatternOptions& opts, std::string_view key, bool def);
// A whole number: a number cut toward zero, a boolean as 0/1, a text that spells a whole
// number; anything else throws std::invalid_argument.
long long opt_int(const PatternOptions& opts, std::string_view key, long long def);
// A real number: a number, a boolean, or a text that reads as one.
double opt_float(const PatternOptions& opts, std::string_view key, double def);
// A text; a missing key or a value that is not text gives `def`.
std::string opt_str(const PatternOptions& opts, std::string_view key, std::string_view def);

// What a pattern source builder returns: the lavfi source and an optional filter chain to
// run on its frames (only the Timer card has one).
struct PatternSource {
  std::string source;
  std::optional<std::string> extra_vf;
  friend bool operator==(const PatternSource&, const PatternSource&) = default;
};

}  // namespace qorgenerator
