// QOR Sync's files: a saved configuration (and "last.json", read the same way) and "profiles.json".
// Any content is applied to a real window or passed over without harm. Needs an X display
// (scripts/fuzz.sh gives it one). The event loop never runs here and automatic runs are put off
// for weeks, so no folder a mutated input names is ever compared or synchronised.
#include <climits>

#include "fuzz/fuzz_common.h"
#include "qorsync/auto_jobs.h"
#include "qorsync/sync_app.h"
#include "tk/tk.h"

namespace {

tk::Interp* g_interp = nullptr;
qorsync::SyncApp* g_app = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("APPDATA", qor_fuzz::scratch().c_str(), 1);
  qorsync::AutoManager::ms_per_minute = INT_MAX;
  // Kept to the end of the process and never destroyed: the window registry it would clean up
  // goes with the other statics at exit.
  g_interp = new tk::Interp;
  tk::Interp& interp = *g_interp;
  interp.call({"wm", "withdraw", "."});
  const std::string win = qorsync::open_window(interp, std::string("."));
  g_app = qorsync::sync_app_of(interp, win);
  if (g_app == nullptr) std::abort();
  interp.update();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = qor_fuzz::as_text(data, size);
  const std::filesystem::path config = qor_fuzz::write_input("config.json", in);
  g_app->_load(config.string(), true);
  const std::filesystem::path profiles = g_app->_profiles_path();
  std::filesystem::create_directories(profiles.parent_path());
  std::ofstream(profiles, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(in.size()));
  (void)g_app->_load_profiles();
  std::error_code ec;
  std::filesystem::remove(profiles.string() + ".bad", ec);
  return 0;
}
