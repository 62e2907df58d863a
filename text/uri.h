#pragma once
// File URIs for the desktop's file manager, which the tools ask over D-Bus to show a file or folder.

#include <string>
#include <string_view>

namespace text {

// "file://" and the path's bytes, every byte outside the unreserved set (ASCII letters and digits,
// "-", "_", ".", "~") and "/" percent-encoded with upper-case hex, as Python's
// urllib.parse.quote(path, safe="/") writes them. A comma, a quote or "$(...)" in a name stays
// inert text for the call that carries it. The same in every locale; the path is taken as it is
// (an absolute one gives "file:///...").
std::string file_uri(std::string_view path);

}  // namespace text
