// The file list's record of a clip the per-file dialog tests open, as the scan leaves it before the
// clip is converted.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/records.h"
#include "qorconvert/core/status_pump.h"

namespace qorconvert::test {

// Pending, shown as `rel`, with the codec, size and duration the probe found for the clip at `path`.
inline FileRef pending_record(const std::filesystem::path& path, const std::string& rel, const std::string& codec,
                              int width, int height, double duration) {
  auto f = std::make_shared<FileInfo>();
  f->rel_path = rel;
  f->path = path.string();
  f->status = std::string(STATUS_PENDING);
  f->src_codec = codec;
  f->width = width;
  f->height = height;
  f->duration = duration;
  return f;
}

}  // namespace qorconvert::test
