// Starting a program as the user a desktop runs it as. A desktop's user is not the superuser, and
// the libraries act on that: libX11, for one, keeps its parsed compose table in a cache only for an
// ordinary user. Run as the superuser (as in CI), the start-up benchmarks start both sides, the tool
// and the bare wish it is measured against, as the user "nobody".
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace qor::bench {

// `spec` to run as "nobody" when this process is the superuser, with `home` (which that user is
// given, with what is in it) as its home folder and a copy of the display's key it can read; else
// `spec` as it is.
inline platform::ProcessSpec as_desktop_user(platform::ProcessSpec spec, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) return spec;
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  std::error_code ec;
  const fs::path key = home / ".Xauthority";
  if (const char* x = std::getenv("XAUTHORITY"); x && *x && !fs::exists(key, ec)) fs::copy_file(x, key, ec);
  if (::lchown(home.c_str(), kNobody, kNogroup) != 0) return spec;
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)!::lchown(it->path().c_str(), kNobody, kNogroup);
  spec.argv.insert(spec.argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  spec.env_set.emplace_back("HOME", home.string());
  if (fs::exists(key, ec)) spec.env_set.emplace_back("XAUTHORITY", key.string());
  return spec;
}

}  // namespace qor::bench
