/*
 * One mutex covers setting the flag, registering listeners and calling them, so for one
 * cancellation a listener runs either from cancel() or from its own constructor.
 */
#include "platform/cancel.h"

#include <algorithm>
#include <utility>

namespace platform {

void CancelToken::cancel() {
  std::lock_guard lock(mutex_);
  // A repeated cancel stops here, so listeners do not run again until reset() clears the flag.
  if (flag_.exchange(true, std::memory_order_acq_rel)) return;
  cv_.notify_all();
  for (Listener* l : listeners_)
    l->fn_();
}

bool CancelToken::wait_for(std::chrono::milliseconds ms) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, ms, [this] { return cancelled(); });
}

void CancelToken::reset() {
  std::lock_guard lock(mutex_);
  flag_.store(false, std::memory_order_release);
}

CancelToken::Listener::Listener(const CancelToken* token, std::function<void()> fn)
    : token_(token), fn_(std::move(fn)) {
  if (!token_) return;
  std::lock_guard lock(token_->mutex_);
  token_->listeners_.push_back(this);
  if (token_->cancelled()) fn_();
}

CancelToken::Listener::~Listener() {
  if (!token_) return;
  // Waits for a cancel() still calling listeners, so fn_ is not destroyed mid-call.
  std::lock_guard lock(token_->mutex_);
  auto& ls = token_->listeners_;
  ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
}

}  // namespace platform
