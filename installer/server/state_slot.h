// The server's one wizard state object, which an answers-file import replaces as a
// whole. Every request takes the current object once and works on it to its end, so
// it sees either the old or the new state, never a mix.
#pragma once

#include <memory>
#include <mutex>

#include "wizard/state.h"

namespace brenlo::server {

class StateSlot {
 public:
  explicit StateSlot(std::shared_ptr<wizard::State> state) : current_(std::move(state)) {}

  // The state object requests work on now.
  std::shared_ptr<wizard::State> Current() const;

  // Held while an installation starts on the current object and while an import
  // replaces it, so an import can never slip between the check of `installing` and
  // the start, and two installations can never run side by side.
  std::unique_lock<std::mutex> HoldForInstall() { return std::unique_lock(install_gate_); }

  // Puts the new object in place; the caller holds HoldForInstall.
  void ReplaceHeld(std::shared_ptr<wizard::State> state);

 private:
  std::mutex install_gate_;
  mutable std::mutex pointer_mutex_;
  std::shared_ptr<wizard::State> current_;
};

}  // namespace brenlo::server
