// The status pump: worker messages reach the UI thread here.
#include "qorconvert/app.h"

namespace qorconvert {

void RaraViduzevApp::_poll_queues() {
  while (std::optional<StatusMessage> msg = status_queue.get_nowait())
    if (_admit_intake(*msg)) _handle_status_msg(*msg);
  while (log_queue.get_nowait()) {
  }
  root.after(
      50, [this] { _poll_queues(); }, ".");
}

void RaraViduzevApp::_handle_status_msg(const StatusMessage& msg) {
  if (const StatusTextMsg* s = std::get_if<StatusTextMsg>(&msg)) {
    if (status_label) root.call({*status_label, "configure", "-text", s->text});
  }
}

}  // namespace qorconvert
