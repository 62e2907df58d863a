// One table per record class: for every setting its name, its field, its default and the rule that
// normalises a value given for it. The constructor, the record writer and the record reader all walk
// the same table, in record order. Internal to the model.
//
// Threads: constant tables and pure rules; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/model_values.h"

namespace qorpixelmap::settings {

enum class Rule {
  Text,             // a text as it stands; anything else the default
  TextOrNone,       // a text as it stands, null as no value; anything else the default
  TextUnlessBlank,  // a non-empty text as it stands; anything else `fallback`
  Choice,           // one of `choices`, exactly; anything else the default
  Int,              // a whole number, raised to `at_least` when set; outside [lo, hi] the default
  Real,             // a real number; non-finite or beyond +-limit the default
  UnitReal,         // a real number clamped to 0.0 ... 1.0
  Truth,            // the truth value
  IntUnlessBlank,   // blank: no value; else a whole number, outside [lo, hi] no value
  IntUnlessNull,    // null: no value; else a whole number, outside [lo, hi] no value
  Slot,             // a container, handled by the class itself
};

template <class Owner>
using Field =
    std::variant<std::monostate, std::string Owner::*, std::optional<std::string> Owner::*,
                 std::int64_t Owner::*, std::optional<std::int64_t> Owner::*, double Owner::*, bool Owner::*>;

template <class Owner>
struct Setting {
  const char* name = nullptr;
  Rule rule = Rule::Slot;
  Field<Owner> field;
  Json dflt;                         // the value taken when the setting is not given
  std::string fallback;              // TextUnlessBlank
  std::vector<const char*> choices;  // Choice
  std::int64_t lo = 0, hi = 0;       // Int, IntUnless*
  std::optional<std::int64_t> at_least;
  double limit = 0.0;  // Real
};

template <class Owner>
class Table {
 public:
  explicit Table(std::vector<Setting<Owner>> rows) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      index_.emplace(rows_[i].name, i);
  }
  const std::vector<Setting<Owner>>& rows() const { return rows_; }
  bool has(std::string_view name) const { return index_.count(std::string(name)) != 0; }

  // Throws std::invalid_argument for a member of `args` that is not a setting of the table (a misspelt
  // name in code) or names a container, which constructors take apart.
  void check_names(const Args& args) const {
    if (!args.is_object()) throw std::invalid_argument("settings must be a JSON object");
    for (auto it = args.begin(); it != args.end(); ++it) {
      auto found = index_.find(it.key());
      if (found == index_.end() || rows_[found->second].rule == Rule::Slot)
        throw std::invalid_argument("unknown setting \"" + it.key() + "\"");
    }
  }

  // Normalises every setting into `owner`, in table order: `get(name)` gives the value given for a
  // setting, or nullptr when it is not given (the default applies). Container slots are skipped;
  // `skip` names one more setting that the caller settles itself.
  template <class Get>
  void apply(Owner& owner, Get&& get, const char* skip = nullptr) const {
    for (const auto& s : rows_) {
      if (s.rule == Rule::Slot || (skip && std::string_view(s.name) == skip)) continue;
      const Json* given = get(s.name);
      apply_one(owner, s, given ? *given : s.dflt);
    }
  }

  // Writes one setting's field as the next member of the record `out` is writing.
  static void emit(const Owner& owner, const Setting<Owner>& s, values::JsonWriter& out) {
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (!std::is_same_v<M, std::monostate>) {
            const auto& value = owner.*member;
            if constexpr (requires { value.has_value(); }) {
              if (value)
                out.member(s.name, *value);
              else
                out.member(s.name, Json(nullptr));
            } else {
              out.member(s.name, value);
            }
          }
        },
        s.field);
  }

  // Writes one setting's field into `record` under its name.
  static void write(const Owner& owner, const Setting<Owner>& s, Json& record) {
    std::visit(
        [&](auto member) {
          using M = decltype(member);
          if constexpr (std::is_same_v<M, std::monostate>) {
            return;
          } else {
            const auto& value = owner.*member;
            if constexpr (requires { value.has_value(); }) {
              values::append(record, s.name, value ? Json(*value) : Json(nullptr));
            } else {
              values::append(record, s.name, Json(value));
            }
          }
        },
        s.field);
  }

 private:
  static void apply_one(Owner& owner, const Setting<Owner>& s, const Json& v) {
    using namespace values;
    switch (s.rule) {
      case Rule::Text:
      case Rule::TextOrNone:
      case Rule::TextUnlessBlank:
        WrongKindWatch::check(v, WrongKindWatch::Kind::text, s.name);
        break;
      case Rule::Choice:
        WrongKindWatch::check(v, WrongKindWatch::Kind::choice, s.name);
        break;
      case Rule::Truth:
        WrongKindWatch::check(v, WrongKindWatch::Kind::truth, s.name);
        break;
      default:
        // Numbers of the wrong kind fail the read, which names them.
        break;
    }
    switch (s.rule) {
      case Rule::Text:
        owner.*std::get<std::string Owner::*>(s.field) = text_or(v, s.dflt.template get<std::string>());
        break;
      case Rule::TextOrNone: {
        auto& f = owner.*std::get<std::optional<std::string> Owner::*>(s.field);
        if (v.is_null())
          f.reset();
        else
          f = text_or(v, s.dflt.template get<std::string>());
        break;
      }
      case Rule::TextUnlessBlank:
        owner.*std::get<std::string Owner::*>(s.field) = text_unless_blank(v, s.fallback);
        break;
      case Rule::Choice:
        owner.*std::get<std::string Owner::*>(s.field) =
            choice(v, s.choices, s.dflt.template get<std::string>());
        break;
      case Rule::Int:
        owner.*std::get<std::int64_t Owner::*>(s.field) =
            bounded_int(v, s.name, s.dflt.template get<std::int64_t>(), s.lo, s.hi, s.at_least);
        break;
      case Rule::Real:
        owner.*std::get<double Owner::*>(s.field) =
            bounded_real(v, s.name, s.dflt.template get<double>(), s.limit);
        break;
      case Rule::UnitReal:
        owner.*std::get<double Owner::*>(s.field) = clamped_unit(v, s.name);
        break;
      case Rule::Truth:
        owner.*std::get<bool Owner::*>(s.field) = truth(v);
        break;
      case Rule::IntUnlessBlank:
      case Rule::IntUnlessNull: {
        auto& f = owner.*std::get<std::optional<std::int64_t> Owner::*>(s.field);
        const bool none = s.rule == Rule::IntUnlessBlank ? is_blank(v) : v.is_null();
        if (none) {
          f.reset();
        } else {
          const std::int64_t n = to_int(v, s.name);
          if (n < s.lo || n > s.hi)
            f.reset();
          else
            f = n;
        }
        break;
      }
      case Rule::Slot:
        break;
    }
  }

  std::vector<Setting<Owner>> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Normalises an object of `table`'s class: its identifier first (a blank one replaced by a new one),
// then every other setting in table order.
template <class Owner, class Get>
void normalise(const Table<Owner>& table, Owner& owner, Get&& get) {
  const Json* id = get("id");
  if (id) values::WrongKindWatch::check(*id, values::WrongKindWatch::Kind::text, "id");
  owner.id = id ? values::text_unless_blank(*id, "") : std::string();
  if (owner.id.empty()) owner.id = _nid();
  table.apply(owner, get, "id");
}

// Normalises an object read from a record: a member that is present counts whatever it holds (null
// included); for a missing one `missing(name)` gives what it reads as, or nullptr for the constructor's
// default. A missing `name` reads as `missing_name`, and a missing `logo_mode` as "custom" when the
// record's `logo_path` is not blank, else `missing_logo_mode`.
template <class Owner, class Missing>
void normalise_record(const Table<Owner>& table, Owner& owner, const values::RecordView& view,
                      const Json& missing_name, const Json& missing_logo_mode, Missing&& missing) {
  static const Json kCustom = "custom";
  const Json* logo_path = view.find("logo_path");
  const Json& logo_mode = (logo_path && values::truth(*logo_path)) ? kCustom : missing_logo_mode;
  normalise(table, owner, [&](std::string_view name) -> const Json* {
    if (const Json* v = view.find(name)) return v;
    if (name == "name") return &missing_name;
    if (name == "logo_mode") return &logo_mode;
    return missing(name);
  });
}

// The records of a list of objects, as a JSON array.
template <class List>
Json record_array(const List& items) {
  Json list = Json::array();
  auto& elements = list.get_ref<Json::array_t&>();
  elements.reserve(items.size());
  for (const auto& item : items)
    elements.push_back(item.to_dict());
  return list;
}

// The records of a list of objects, written as the next value of `out`.
template <class List>
void write_record_array(const List& items, values::JsonWriter& out) {
  out.begin_array();
  for (const auto& item : items)
    item.write(out);
  out.end_array();
}

// Reads every element of a record list with `read`, naming the element in any error ("route 2: ...").
template <class T, class Read>
std::vector<T> read_records(const Json& v, std::string_view member, std::string_view element, Read&& read) {
  const Json& list = values::record_list(v, member);
  std::vector<T> out;
  out.reserve(list.size());
  std::size_t n = 0;
  for (const auto& record : list)
    out.push_back(
        values::in_context(std::string(element) + " " + std::to_string(++n), [&] { return read(record); }));
  return out;
}

// Row builders, so that each table reads as one line per setting.
template <class Owner>
Setting<Owner> row(const char* name, Rule rule, Field<Owner> field, Json dflt) {
  Setting<Owner> s;
  s.name = name;
  s.rule = rule;
  s.field = field;
  s.dflt = std::move(dflt);
  return s;
}
template <class Owner, class M>
Setting<Owner> text(const char* name, M member, const char* dflt) {
  return row<Owner>(name, Rule::Text, member, dflt);
}
template <class Owner, class M>
Setting<Owner> text_or_none(const char* name, M member, const char* dflt) {
  return row<Owner>(name, Rule::TextOrNone, member, dflt);
}
template <class Owner, class M>
Setting<Owner> kept(const char* name, M member, Json dflt, const char* fallback) {
  auto s = row<Owner>(name, Rule::TextUnlessBlank, member, std::move(dflt));
  s.fallback = fallback;
  return s;
}
template <class Owner, class M>
Setting<Owner> choice(const char* name, M member, std::vector<const char*> choices, const char* dflt) {
  auto s = row<Owner>(name, Rule::Choice, member, dflt);
  s.choices = std::move(choices);
  return s;
}
// A whole-number row allowed within +-limit.
template <class Owner>
Setting<Owner> within(const char* name, Rule rule, Field<Owner> member, Json dflt, std::int64_t limit) {
  auto s = row<Owner>(name, rule, member, std::move(dflt));
  s.lo = -limit;
  s.hi = limit;
  return s;
}
template <class Owner, class M>
Setting<Owner> integer(const char* name, M member, std::int64_t dflt, std::int64_t limit) {
  return within<Owner>(name, Rule::Int, member, dflt, limit);
}
template <class Owner, class M>
Setting<Owner> at_least(const char* name, M member, std::int64_t dflt, std::int64_t bound,
                        std::int64_t limit) {
  auto s = row<Owner>(name, Rule::Int, member, dflt);
  s.lo = bound;
  s.hi = limit;
  s.at_least = bound;
  return s;
}
template <class Owner, class M>
Setting<Owner> real(const char* name, M member, double dflt, double limit) {
  auto s = row<Owner>(name, Rule::Real, member, dflt);
  s.limit = limit;
  return s;
}
template <class Owner, class M>
Setting<Owner> unit_real(const char* name, M member, double dflt) {
  return row<Owner>(name, Rule::UnitReal, member, dflt);
}
template <class Owner, class M>
Setting<Owner> truth(const char* name, M member, bool dflt) {
  return row<Owner>(name, Rule::Truth, member, dflt);
}
template <class Owner, class M>
Setting<Owner> int_unless_blank(const char* name, M member, std::int64_t limit) {
  return within<Owner>(name, Rule::IntUnlessBlank, member, nullptr, limit);
}
template <class Owner, class M>
Setting<Owner> int_unless_null(const char* name, M member, std::int64_t limit) {
  return within<Owner>(name, Rule::IntUnlessNull, member, nullptr, limit);
}
template <class Owner>
Setting<Owner> slot(const char* name) {
  return row<Owner>(name, Rule::Slot, std::monostate{}, nullptr);
}

}  // namespace qorpixelmap::settings
