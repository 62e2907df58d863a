// libmpv opened at run time, by the rules both tools load it with.
#include "platform/mpv_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The file a loaded entry point lies in, as the dynamic loader names it.
std::filesystem::path file_of(void* symbol) {
  Dl_info info{};
  return ::dladdr(symbol, &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

TEST(MpvLibrary, ARelativeDataFolderIsTriedByAbsolutePath) {
  const auto here = std::filesystem::current_path();
  EXPECT_EQ(platform::mpv_library_candidates("lib"),
            (std::vector<std::string>{(here / "lib/libmpv.so.2").string(),
                                      (here / "lib/libmpv.so.1").string(), "libmpv.so.2", "libmpv.so.1"}));
}

// A library that loads but is not libmpv (the C maths library here) is passed over for the next
// candidate, and every entry point of the one taken is set.
TEST(MpvLibrary, TheFirstCandidateWithEveryEntryPointIsTaken) {
  const std::optional<platform::MpvApi> api =
      platform::load_mpv_from({"libm.so.6", "libmpv.so.2", "libmpv.so.1"});
  ASSERT_TRUE(api);
  EXPECT_NE(api->library, nullptr);
  const std::vector<void*> entries = {reinterpret_cast<void*>(api->create),
                                      reinterpret_cast<void*>(api->initialize),
                                      reinterpret_cast<void*>(api->set_option_string),
                                      reinterpret_cast<void*>(api->set_property),
                                      reinterpret_cast<void*>(api->set_property_string),
                                      reinterpret_cast<void*>(api->get_property),
                                      reinterpret_cast<void*>(api->get_property_string),
                                      reinterpret_cast<void*>(api->command),
                                      reinterpret_cast<void*>(api->free),
                                      reinterpret_cast<void*>(api->terminate_destroy),
                                      reinterpret_cast<void*>(api->wait_event),
                                      reinterpret_cast<void*>(api->set_wakeup_callback),
                                      reinterpret_cast<void*>(api->error_string)};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_NE(entries[i], nullptr) << i;
    EXPECT_EQ(file_of(entries[i]), file_of(entries[0])) << i;
  }
  EXPECT_NE(file_of(entries[0]).filename().string().find("libmpv.so"), std::string::npos)
      << file_of(entries[0]);
  EXPECT_STREQ(api->error_string(0), "success");
  EXPECT_FALSE(platform::load_mpv_from({"libm.so.6"}));
  EXPECT_FALSE(platform::load_mpv_from({}));
}

}  // namespace
