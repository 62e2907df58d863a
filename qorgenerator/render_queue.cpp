/*
 * Runs queued jobs one after another; a job that throws becomes a message and the loop goes on.
 */
#include "qorgenerator/render_queue.h"

#include <exception>

namespace qorgenerator {

void _render_worker(std::shared_ptr<RenderQueueState> state) {
  // The captured shared_ptr keeps the queues alive for as long as a copy of `report` exists.
  const ProgressReport report = [state](ProgressMessage m) { state->progress_q.push(std::move(m)); };
  for (;;) {
    RenderJob job = state->render_q.pop();
    if (!job.run) return;
    try {
      job.run(report);
    } catch (const std::exception& e) {
      report({job.job_id, "error", e.what()});
    } catch (...) {
      report({job.job_id, "error", "unknown error"});
    }
  }
}

}  // namespace qorgenerator
