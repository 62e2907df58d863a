/*
 * Reads single values out of a pattern's JSON options and converts them to the type a builder asks
 * for. Each reader looks its key up through one shared helper and falls back to the caller's
 * default when the key is absent. A value that is present but cannot be converted makes the
 * numeric readers throw, while the truth and text readers do not.
 */
#include "qorgenerator/patterns/options.h"

#include <stdexcept>

#include "qorgenerator/core/filter_text.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

// The pointer refers into the caller's record, so it lasts only as long as that record is
// unchanged. A key holding JSON null is still found, which makes opt_int and opt_float throw
// instead of using the default.
const PatternOptions* find_opt(const PatternOptions& opts, std::string_view key) {
  if (!opts.is_object()) return nullptr;
  auto it = opts.find(std::string(key));
  if (it == opts.end()) return nullptr;
  return &*it;
}

std::invalid_argument conversion_error(const char* kind, std::string_view key, const PatternOptions& v) {
  return std::invalid_argument(std::string("invalid ") + kind + " for option " + py_repr(key) + ": " +
                               v.dump());
}

}  // namespace

bool opt_truth(const PatternOptions& opts, std::string_view key, bool def) {
  const PatternOptions* v = find_opt(opts, key);
  if (!v) return def;
  if (v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<long long>() != 0;
  if (v->is_number_unsigned()) return v->get<unsigned long long>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return !v->empty();
}

long long opt_int(const PatternOptions& opts, std::string_view key, long long def) {
  const PatternOptions* v = find_opt(opts, key);
  if (!v) return def;
  // JSON booleans are not numbers to this library, so without this case true would end in the
  // throw below.
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_unsigned()) return static_cast<long long>(v->get<unsigned long long>());
  if (v->is_number_float()) {
    // A number such as 2.9 gives 2. An empty result falls through to the throw.
    if (auto t = text::trunc_to_int(v->get<double>())) return *t;
  } else if (v->is_string()) {
    if (auto t = text::parse_int(v->get_ref<const std::string&>())) return *t;
  }
  throw conversion_error("whole number", key, *v);
}

double opt_float(const PatternOptions& opts, std::string_view key, double def) {
  const PatternOptions* v = find_opt(opts, key);
  if (!v) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto t = text::parse_float(v->get_ref<const std::string&>())) return *t;
  }
  throw conversion_error("number", key, *v);
}

std::string opt_str(const PatternOptions& opts, std::string_view key, std::string_view def) {
  const PatternOptions* v = find_opt(opts, key);
  // No conversion is tried: a stored number 5 gives the default, not "5".
  if (!v || !v->is_string()) return std::string(def);
  return v->get<std::string>();
}

}  // namespace qorgenerator
