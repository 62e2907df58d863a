// QOR Sync's files: a saved configuration (and "last.json", read the same way) and "profiles.json".
// Any content is read into checked values or passed over without harm: the mode is one of the
// three or unset, and only objects are kept as profiles. No window and no folder is involved.
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "qorsync/engine/profiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("APPDATA", qor_fuzz::scratch().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  const std::filesystem::path config = qor_fuzz::write_input("config.json", in);
  if (std::optional<qorsync::Json> cfg = qorsync::read_json(config.string())) {
    qorsync::StoredConfig c = qorsync::config_of(*cfg);
    if (c.mode && *c.mode != "mirror" && *c.mode != "update" && *c.mode != "twoway") std::abort();
  }
  const std::filesystem::path profiles = qorsync::profiles_path();
  std::filesystem::create_directories(profiles.parent_path());
  std::ofstream(profiles, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(in.size()));
  qorsync::StoredProfiles stored = qorsync::read_profiles(profiles.string());
  for (const qorsync::SyncProfile& p : stored.profiles) {
    if (!p.is_object()) std::abort();
    (void)qorsync::profile_name(p);
    const qorsync::Json a = qorsync::profile_auto(p);
    if (const qorsync::Json* m = qorsync::json_member(a, "minutes")) (void)qorsync::stored_minutes(*m);
  }
  (void)qorsync::read_geometry(profiles.string());
  return 0;
}
