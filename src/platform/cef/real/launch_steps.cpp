/*
 * Runs steps until one fails, skipping the rest; RollBack or destruction undoes the completed
 * ones, newest first.
 */
#include "platform/cef/real/launch_steps.h"

namespace lv {

TLaunchSteps::~TLaunchSteps() { RollBack(); }

TLaunchSteps& TLaunchSteps::Then(const TStep& step, TUndo undo) {
  if (FFailed) return *this;
  if (auto done = step(); !done) {
    FFailed = true;
    FError = done.Error();
    return *this;
  }
  FUndos.push_back(undo ? std::move(undo) : [] {});
  return *this;
}

void TLaunchSteps::RollBack() {
  while (!FUndos.empty()) {
    // Removed before it runs, so no undo runs twice.
    const TUndo undo = std::move(FUndos.back());
    FUndos.pop_back();
    undo();
  }
}

}  // namespace lv
