/*
 * Writes a batch's record entries from two worker hooks and remembers which of them succeeded. A
 * file passes from placed_ to held_: place notes an entry written along with its output, then
 * on_status uses up that note or writes the entry itself, and keeps the output's path for holds to
 * compare. The mutex guards only these two containers; entries_ is read without it, so it must be
 * complete before the workers start.
 */
#include "qorconvert/engine/batch_record.h"

#include <utility>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/naming.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

BatchRecord::BatchRecord(fs::path folder, fs::path output_root)
    : folder_(std::move(folder)), output_root_(std::move(output_root)) {}

void BatchRecord::add(const FileInfo* info, Entry entry) {
  entries_.insert_or_assign(info, std::move(entry));
}

void BatchRecord::attach(const std::shared_ptr<BatchRecord>& record, BatchContext& ctx) {
  ctx.place_output = [record](const FileRef& f, const fs::path& out, const std::string& mark,
                              const std::function<void(bool)>& place) { record->place(f, out, mark, place); };
  ctx.run.on_status = [record](const FileStatusMsg& m) { record->on_status(m); };
}

void BatchRecord::place(const FileRef& f, const fs::path& out, const std::string& mark,
                        const std::function<void(bool)>& place_it) {
  const auto it = entries_.find(f.get());
  // A file without an entry is still placed, only with false passed on and no note in placed_.
  if (it == entries_.end()) return place_it(false);
  const Entry& e = it->second;
  const std::string codec = output_key(out) == e.named ? e.codec : std::string();
  if (record_placed(folder_, e.key, e.overrides, {manifest_out_str(out, output_root_), codec, mark}, place_it)) {
    const std::lock_guard lock(mutex_);
    placed_.insert(f.get());
  }
}

void BatchRecord::on_status(const FileStatusMsg& m) {
  if (!m.info || !m.output || m.output->empty()) return;
  const auto it = entries_.find(m.info.get());
  if (it == entries_.end()) return;
  bool placed = false;
  {
    const std::lock_guard lock(mutex_);
    // Erasing tests and consumes the note at once, so a second message for the same file writes
    // its own entry.
    placed = placed_.erase(m.info.get()) > 0;
  }
  // The entry written by place names no key matte, so a message carrying one is recorded again.
  bool held = placed && !m.key_output;
  if (!held) {
    const Entry& e = it->second;
    // Found in place, an output tells nothing of its codec; one that ends early keeps its mark.
    const bool ours = m.status == STATUS_DONE || m.status == STATUS_ERROR;
    const std::string codec = ours && output_key(*m.output) == e.named ? e.codec : std::string();
    const std::string mark = m.status == STATUS_ERROR ? std::string(text::strip(m.note)) : std::string();
    try {
      held = record_output(folder_, e.key, e.overrides,
                           {manifest_out_str(*m.output, output_root_), codec, mark, m.key_output});
    } catch (const std::exception&) {
      held = false;  // the window saves the file's entry when the message comes
    }
  }
  const std::lock_guard lock(mutex_);
  if (held) {
    held_[m.info.get()] = *m.output;
  } else {
    // A failed write also drops the path held from an earlier message.
    held_.erase(m.info.get());
  }
}

bool BatchRecord::holds(const FileStatusMsg& m) const {
  if (!m.info || !m.output || m.output->empty()) return false;
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(m.info.get());
  return it != held_.end() && it->second == *m.output;
}

}  // namespace qorconvert
