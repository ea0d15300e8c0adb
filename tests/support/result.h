#pragma once
// A result that failed shows its error in the assertion's message.
#include <gtest/gtest.h>

#include "platform/error/error.h"

namespace lv::test {

template <typename T>
::testing::AssertionResult Ok(const TResult<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.Error();
}

}  // namespace lv::test
