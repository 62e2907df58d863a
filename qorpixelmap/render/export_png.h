// The PNG files of the exports: a still as the export writes it, and the frame a video export hands
// to the encoder.
//
// Threads: any thread. save_export_png compresses on threads of its own and joins them before it
// returns.
#pragma once

#include <filesystem>

#include "raster/image.h"

namespace qorpixelmap {

// Writes `image` as an 8-bit RGBA PNG, its bands of rows compressed side by side on several threads (a
// 16384 x 16384 export spends nearly all its time compressing). Decoders read the same pixels as from
// any other PNG writer. Every write is checked: false on failure (a full disk), with errno set where
// the system gave one and nothing left at `path`.
bool save_export_png(const std::filesystem::path& path, const raster::Image& image);

// Writes the colour channels of `image` as an 8-bit RGB PNG (no alpha channel), so that an encoder
// given the file sees a picture without transparency. False on failure (nothing left behind).
bool save_rgb_png(const std::filesystem::path& path, const raster::Image& image);

}  // namespace qorpixelmap
