// The compose table of the X input method, kept parsed between starts.
//
// libX11 reads the compose table (the key sequences that type accented letters and symbols) from its
// text file each time an input method opens, and Tk opens three as it starts: parsing them is close
// to half of the work of a window's start, and their trees stay in memory. libX11 can instead keep
// one parsed copy in a cache folder and map it, but only where it is told of one (XCOMPOSECACHE, or
// a ~/.compose-cache that the user made). The table, and so every key typed, stays as it was.
//
// Threads: call before the program starts any thread (it sets an environment variable).
#pragma once

#include <filesystem>

namespace platform {

// Points libX11 at <cache_dir()>/QOR Convert/compose for its parsed compose table, making that folder
// (mode 0700) when it is missing. Does nothing, and gives an empty path, where libX11 would not use it:
// when XCOMPOSECACHE is already set (the user's own choice holds), when the process runs as the
// superuser or with ids not its user's, or when the folder cannot be made or is not a folder of this
// user's that only the user may write to. Otherwise gives the folder. Programs and the tools they
// start inherit the setting.
std::filesystem::path use_compose_cache();

}  // namespace platform
