// Where a program keeps, between starts, the font requests its first view made (the file of
// tk::InterpOptions::font_requests).
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// <cache_dir()>/QOR Convert/font-requests-<program>, making the folder when it is missing; empty when
// it cannot be made (nothing is then kept).
std::string font_requests_file(std::string_view program);

}  // namespace platform
