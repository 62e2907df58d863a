/*
 * Keeps the shell and power settings as process-wide values in memory, and the registry as one
 * JSON object on disk whose members are full key paths. A Key holds just its path: create(),
 * query() and set() take g_registry_mutex and call load() anew, so no parsed data outlives a call.
 * Damage found by load() is an error to query(), while create() and set() go on from an empty root
 * and save() sets the damaged file aside before it writes. Adapter names come from lspci's output
 * first, then from the kernel's drm folder when that gives none.
 */
#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/start_files.h"
#include "text/json.h"

namespace platform {

// ---- recorded shell and power state --------------------------------------------------------------

namespace {
std::atomic<bool> g_dpi_aware{false};
std::atomic<std::uint32_t> g_execution_state{ES_CONTINUOUS};
std::mutex g_app_id_mutex;
std::string g_app_id;  // guarded by g_app_id_mutex
}  // namespace

bool enable_process_dpi_awareness() {
  g_dpi_aware.store(true);
  return true;
}
bool process_dpi_awareness_enabled() {
  return g_dpi_aware.load();
}

bool set_app_user_model_id(std::string_view id) {
  std::lock_guard lock(g_app_id_mutex);
  g_app_id = id;
  return true;
}
// Returns a copy made under the lock, so a later set_app_user_model_id() cannot change the string
// while the caller reads it.
std::string app_user_model_id() {
  std::lock_guard lock(g_app_id_mutex);
  return g_app_id;
}

// One value serves the whole process, whichever thread calls. The exchange stores and fetches in
// one step, so of two racing callers the later one gets the earlier one's flags back.
std::uint32_t set_thread_execution_state(std::uint32_t flags) {
  return g_execution_state.exchange(flags);
}
std::uint32_t thread_execution_state() {
  return g_execution_state.load();
}

// ---- registry ------------------------------------------------------------------------------------

namespace registry {

namespace {

using json = nlohmann::ordered_json;
std::mutex g_registry_mutex;  // serialises every read-modify-write of the registry file

const char* hive_name(Hive) {
  return "HKEY_CURRENT_USER";
}

// The sizes are compared first because std::equal takes its length from `a` alone and would run
// past a shorter `b`. The casts matter too: tolower() is undefined for a negative char, which a
// UTF-8 byte can be.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A linear scan in stored order, so the first match wins. `obj` must be an object, since it.key()
// throws on an array's elements. Inserting into `obj` or erasing from it invalidates the iterator
// returned.
json::iterator find_ci(json& obj, std::string_view name) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (iequal(it.key(), name)) return it;
  return obj.end();
}

// While `bad` is set, `root` is an empty object, so a writer can add to it without a check of its
// own.
struct Loaded {
  json root = json::object();
  bool bad = false;  // the file exists but is not ours to read
  std::string error;
  std::string reason;  // why, as a clause for the notice of its setting aside
  std::string text;    // the file as it was read
};

// Before a key or a value stored as something of another kind (a number or a list where a key's
// object stands) is replaced: the file as it was read is kept beside and noted, so that what it held
// is not lost in silence. False with `error` set when no copy could be made.
bool keep_before_replacing(const Loaded& l, const std::string& what, std::string* error) {
  const SetAside copy = keep_start_copy(registry_file(), l.text, unusable_value(what));
  // keep_start_copy() reports failure by an empty kept_as, not by a return code.
  if (!copy.kept_as.empty()) return true;
  if (error) *error = copy.error;
  return false;
}

// The caller holds g_registry_mutex, and a writer keeps it until save() returns; otherwise two
// writers could start from the same content and the second would drop the first one's change.
Loaded load() {
  Loaded l;
  const auto file = registry_file();
  // Read as any settings file is: a pipe or device in its place is not waited on, and nesting
  // deeper than the reader's limit (which would exhaust the stack here or when it is written back)
  // counts as damage like any other.
  StartFileRead read = read_start_file(file, kStartFileLimit);
  // A missing file is no damage: the root is empty and `bad` stays false, so query() says "key not
  // found" and the first write creates the file.
  if (!read.present) return l;
  if (!read.data) {
    l.bad = true;
    l.reason = read.reason;
    l.error = "registry file unreadable: " + read.reason;
    return l;
  }
  std::string err;
  auto parsed = text::json_loads(*read.data, &err);
  if (!parsed) {
    l.bad = true;
    l.reason = "not valid JSON";
    l.error = "registry file unreadable: " + err;
    return l;
  }
  l.root = std::move(*parsed);
  l.text = std::move(*read.data);
  if (!l.root.is_object()) {
    // Text such as [1, 2] is valid JSON but has no member names for find_ci() to compare, so an
    // empty object takes its place.
    l.root = json::object();
    l.bad = true;
    l.reason = "not a JSON object";
    l.error = "registry file unreadable: not an object";
  }
  return l;
}

bool save(Loaded& l, std::string* error) {
  const auto file = registry_file();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // A file we could not read goes aside before the write, and the program that wrote says so once
  // its window is up; one that cannot be moved is not written over (replace_start_file).
  if (l.bad) set_aside_start_file(file, l.reason);
  l.bad = false;
  std::string text;
  // dump() throws on a string that is not valid UTF-8, for example REG_SZ text with a lone 0xff
  // byte. Caught here, it becomes a storage error and no new content is written.
  try {
    text = l.root.dump(2) + "\n";
  } catch (const std::exception& e) {
    if (error) *error = "registry data cannot be stored: " + std::string(e.what());
    return false;
  }
  return replace_start_file(file, text, error);
}

std::string full_path(Hive hive, std::string_view path) {
  while (!path.empty() && path.front() == '\\')
    path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\')
    path.remove_suffix(1);
  std::string full = hive_name(hive);
  if (!path.empty()) full += "\\" + std::string(path);
  return full;
}

// Two lowercase digits a byte, high half first: the bytes 10 and 255 become "0aff".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// The reverse of hex(), which also takes capital digits. An odd length or any other character
// refuses the whole string, while an empty one gives an empty list, which is a valid REG_BINARY
// value. For "a7" the halves are 10 and 7, so the byte is 10 * 16 + 7 = 167.
std::optional<std::vector<std::uint8_t>> unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

json to_json(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return {{"type", "REG_SZ"}, {"data", *s}};
  if (auto* n = std::get_if<std::uint32_t>(&v)) return {{"type", "REG_DWORD"}, {"data", *n}};
  return {{"type", "REG_BINARY"}, {"data", hex(std::get<std::vector<std::uint8_t>>(v))}};
}

// Gives nullopt for an unknown type or for data that does not fit its type; set() relies on that
// to decide whether the old entry must be copied first. The contains() checks come before the
// lookups because operator[] on a const object requires the member to exist. A REG_DWORD of
// 4294967295 passes; 4294967296 and -1 do not.
std::optional<Value> from_json(const json& j) {
  if (!j.is_object() || !j.contains("type") || !j.contains("data") || !j["type"].is_string())
    return std::nullopt;
  const auto& type = j["type"].get_ref<const std::string&>();
  const auto& data = j["data"];
  if (type == "REG_SZ" && data.is_string()) return Value{data.get<std::string>()};
  // The reader gives whole numbers as signed ones when they fit.
  if (type == "REG_DWORD" && data.is_number_integer() &&
      (data.is_number_unsigned() ? data.get<std::uint64_t>() <= 0xffffffffu
                                 : data.get<std::int64_t>() >= 0 && data.get<std::int64_t>() <= 0xffffffff))
    return Value{static_cast<std::uint32_t>(data.get<std::int64_t>())};
  if (type == "REG_BINARY" && data.is_string()) {
    if (auto bytes = unhex(data.get<std::string>())) return Value{*bytes};
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path registry_file() {
  return appdata_dir() / "QOR Convert" / "registry.json";
}

std::optional<Key> Key::create(Hive hive, std::string_view path, std::string* error) {
  try {
    std::lock_guard lock(g_registry_mutex);
    const std::string full = full_path(hive, path);
    Loaded l = load();
    auto it = find_ci(l.root, full);
    // An existing key is opened without a write, and the Key takes the stored spelling rather than
    // the caller's.
    if (it != l.root.end() && it->is_object()) return Key(it.key());
    if (it != l.root.end()) {
      if (!keep_before_replacing(l, it.key(), error)) return std::nullopt;
      // The stored name may differ from `full` in case; without the erase the assignment below
      // would then add a second entry, and find_ci() would still meet the old one first.
      l.root.erase(it);
    }
    l.root[full] = json::object();
    if (!save(l, error)) return std::nullopt;
    return Key(full);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<Value> Key::query(std::string_view name, std::string* error) const {
  try {
    std::lock_guard lock(g_registry_mutex);
    Loaded l = load();
    // A read leaves the damaged file where it is and reports it; moving it aside is left to a
    // write.
    if (l.bad) {
      if (error) *error = l.error;
      return std::nullopt;
    }
    auto key = find_ci(l.root, path_);
    if (key == l.root.end() || !key->is_object()) {
      if (error) *error = "key not found";
      return std::nullopt;
    }
    auto val = find_ci(*key, name);
    if (val == key->end()) {
      if (error) *error = "value not found";
      return std::nullopt;
    }
    auto v = from_json(*val);
    if (!v && error) *error = "value unreadable";
    return v;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

bool Key::set(std::string_view name, const Value& value, std::string* error) {
  try {
    std::lock_guard lock(g_registry_mutex);
    Loaded l = load();
    auto key = find_ci(l.root, path_);
    // The key may have gone from the file since create(), so set() makes it again instead of
    // failing.
    if (key == l.root.end() || !key->is_object()) {
      if (key != l.root.end()) {
        if (!keep_before_replacing(l, key.key(), error)) return false;
        l.root.erase(key);
      }
      l.root[path_] = json::object();
      // The insertion may have moved the members, so the earlier iterator cannot be used and the
      // key is looked up again.
      key = find_ci(l.root, path_);
    }
    auto val = find_ci(*key, name);
    if (val != key->end()) {
      // A value that reads well is overwritten without a copy; just one that from_json() refuses
      // is kept first. Assigning through `val` leaves the stored spelling of the name as it was.
      if (!from_json(*val) && !keep_before_replacing(l, val.key(), error)) return false;
      *val = to_json(value);
    } else {
      (*key)[std::string(name)] = to_json(value);
    }
    return save(l, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace registry

// ---- display adapters ----------------------------------------------------------------------------

std::vector<std::string> parse_lspci_mm(std::string_view output) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    std::string_view line =
        output.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Moved on before the line is examined, so that each `continue` below still reaches the next
    // line.
    pos = end == std::string_view::npos ? output.size() : end + 1;
    // Fields: slot, then "class" "vendor" "device", then options and the subsystem names.
    std::vector<std::string> fields;
    std::size_t i = 0;
    // Stops after four fields, so the options and subsystem names are not parsed. A quoted empty
    // field still counts, which keeps the later ones in their places; an unclosed quote ends the
    // line early, and with too few fields it is skipped.
    while (i < line.size() && fields.size() < 4) {
      while (i < line.size() && line[i] == ' ')
        ++i;
      if (i >= line.size()) break;
      if (line[i] == '"') {
        std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) break;
        fields.emplace_back(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        std::size_t sp = line.find(' ', i);
        fields.emplace_back(line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i));
        i = sp == std::string_view::npos ? line.size() : sp;
      }
    }
    if (fields.size() < 4) continue;
    std::string cls = fields[1];
    if (auto b = cls.find(" ["); b != std::string::npos) cls.erase(b);  // "-nn" adds the class number
    if (cls != "VGA compatible controller" && cls != "3D controller" && cls != "Display controller") continue;
    // A line reading 00:02.0 "VGA compatible controller" "Acme" "Model X" gives "Acme Model X";
    // with an empty vendor field it gives "Model X".
    std::string name = fields[2].empty() ? fields[3] : fields[2] + " " + fields[3];
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

namespace {

// Strips the newline that ends a sysfs value. A file that cannot be read gives the same empty text
// as an empty one.
std::string read_small(const std::filesystem::path& p) {
  auto text = read_file(p);
  if (!text) return {};
  std::string s = *text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  return s;
}

std::string vendor_name(unsigned id) {
  static const std::map<unsigned, const char*> vendors = {
      {0x10de, "NVIDIA"},    {0x1002, "AMD"},        {0x1022, "AMD"},      {0x8086, "Intel"},
      {0x1a03, "ASPEED"},    {0x1234, "QEMU"},       {0x1af4, "Red Hat"},  {0x15ad, "VMware"},
      {0x1414, "Microsoft"}, {0x80ee, "VirtualBox"}, {0x5143, "Qualcomm"}, {0x1b36, "Red Hat"},
      {0x102b, "Matrox"},    {0x18ca, "XGI"},        {0x5333, "S3"},       {0x1106, "VIA"},
  };
  auto it = vendors.find(id);
  return it == vendors.end() ? std::string() : it->second;
}

}  // namespace

std::vector<std::string> drm_adapter_names(const std::filesystem::path& drm_class_dir) {
  std::vector<std::string> names;
  try {
    std::vector<std::pair<unsigned long, std::filesystem::path>> cards;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(drm_class_dir, ec)) {
      const std::string n = entry.path().filename().string();
      // Takes "card0" but not connectors such as "card0-HDMI-A-1" or render nodes such as
      // "renderD128". The length check also keeps a bare "card" from reaching stoul(), which
      // throws on empty text.
      if (n.size() <= 4 || n.compare(0, 4, "card") != 0 ||
          !std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      cards.emplace_back(std::stoul(n.substr(4)), entry.path());
    }
    // Sorted by number, so card2 comes before card10; sorting by name would reverse them.
    std::sort(cards.begin(), cards.end());
    std::vector<std::filesystem::path> seen;
    for (const auto& [num, card] : cards) {
      const auto device = card / "device";
      auto real = std::filesystem::weakly_canonical(device, ec);
      if (ec) real = device;
      // Cards whose device links lead to the same folder are one adapter and are named once.
      if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
      seen.push_back(real);
      const std::string vendor = read_small(device / "vendor");
      const std::string dev = read_small(device / "device");
      std::string name;
      if (!vendor.empty()) {
        unsigned vid = 0, did = 0;
        try {
          // Base 16 accepts the "0x" prefix that sysfs writes, as in "0x8086".
          vid = static_cast<unsigned>(std::stoul(vendor, nullptr, 16));
          did = dev.empty() ? 0 : static_cast<unsigned>(std::stoul(dev, nullptr, 16));
        } catch (const std::exception&) {
          // A malformed id skips this card alone; left to the outer catch, it would end the loop
          // and lose the cards after it.
          continue;
        }
        char ids[32];
        // %04x is a minimum width, not a limit: two full 32-bit ids need 20 bytes with the ending
        // null, which `ids` can hold.
        std::snprintf(ids, sizeof ids, "[%04x:%04x]", vid, did);
        std::string v = vendor_name(vid);
        name = (v.empty() ? std::string("Display adapter") : v) + " " + ids;
      } else {
        // Adapters that are not PCI devices (system-on-chip displays) are named by their driver.
        auto driver = std::filesystem::read_symlink(device / "driver", ec);
        if (ec || driver.filename().empty()) continue;
        name = driver.filename().string();
      }
      names.push_back(name);
    }
  } catch (const std::exception&) {
  }
  // After an exception, this still returns the names gathered before it.
  return names;
}

std::vector<std::string> display_adapter_names(std::chrono::milliseconds timeout) {
  try {
    ProcessSpec spec;
    spec.argv = {"lspci", "-mm"};
    spec.timeout = timeout;
    spec.stderr_tail_bytes = 0;
    ProcessResult r = run_process(spec);
    // A run that succeeds but lists no display adapter also falls through to the drm folder.
    if (r.started && !r.timed_out && r.exit_code == 0) {
      auto names = parse_lspci_mm(r.out);
      if (!names.empty()) return names;
    }
    return drm_adapter_names("/sys/class/drm");
  } catch (...) {
    return {};
  }
}

}  // namespace platform
