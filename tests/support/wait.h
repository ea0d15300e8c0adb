#pragma once
// Waiting on a condition that no event announces (a process's end, a file, a page's answer):
// looked at every `interval` until it holds or the deadline passes. The interval paces the looks;
// it synchronises nothing.
#include <chrono>
#include <thread>

namespace lv::test {

template <class TCondition>
bool WaitUntil(TCondition&& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace lv::test
