// The per-file dialog's reverse and ping-pong playback and its fullscreen player. Only what the
// teardown and the viewer call is here so far; without a player each of these has nothing to stop.
#include <filesystem>

#include "qorconvert/file_dialog/file_settings_dialog.h"

namespace qorconvert {

void FileSettingsDialog::_seek_reverse_stop(const std::string&) {}

void FileSettingsDialog::_invalidate_reverse_proxy() {
  ++_rev_proxy_gen;
  _rev_buffering = false;
  if (_rev_proxy_path) {
    std::error_code ec;
    std::filesystem::remove(*_rev_proxy_path, ec);
  }
  _rev_proxy_path.reset();
}

void FileSettingsDialog::_close_mpv_fullscreen() {
  if (_mpv_fs_win) {
    try {
      interp.call({"destroy", *_mpv_fs_win});
    } catch (...) {
    }
  }
  _mpv_fs_win.reset();
}

void FileSettingsDialog::_mpv_begin_play() {
  if (!_mpv) return;
  _playing_reverse = false;
}

void FileSettingsDialog::_mpv_pause() {
  if (!_mpv) return;
}

}  // namespace qorconvert
