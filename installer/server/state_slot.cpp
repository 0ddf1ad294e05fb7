#include "server/state_slot.h"

namespace brenlo::server {

std::shared_ptr<wizard::State> StateSlot::Current() const {
  std::lock_guard lock(pointer_mutex_);
  return current_;
}

void StateSlot::ReplaceHeld(std::shared_ptr<wizard::State> state) {
  std::shared_ptr<wizard::State> old;
  {
    std::lock_guard lock(pointer_mutex_);
    old = std::exchange(current_, std::move(state));
  }
  // The old object is released here, outside the lock, when no request holds it.
}

}  // namespace brenlo::server
