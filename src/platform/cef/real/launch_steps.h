#pragma once
// A start made of steps, each with its undo: when one fails, what the earlier ones did is undone,
// newest first, in this one place.
#include <functional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace lv {

class TLaunchSteps {
 public:
  using TStep = std::function<TResult<>()>;
  using TUndo = std::function<void()>;

  TLaunchSteps() = default;
  // Undoes every step done, unless Commit was called.
  ~TLaunchSteps();
  TLaunchSteps(const TLaunchSteps&) = delete;
  TLaunchSteps& operator=(const TLaunchSteps&) = delete;

  // Runs `step` unless an earlier one failed; its undo is kept once it succeeds. A failed step
  // undoes itself: its undo is never called.
  TLaunchSteps& Then(const TStep& step, TUndo undo = {});
  bool Failed() const { return FFailed; }
  // The failed step's error.
  const TError& Error() const { return FError; }
  // Undoes what was done, newest first; nothing is undone twice.
  void RollBack();
  // Keeps what was done: nothing is undone later.
  void Commit() { FUndos.clear(); }

 private:
  std::vector<TUndo> FUndos;
  bool FFailed = false;
  TError FError;
};

}  // namespace lv
