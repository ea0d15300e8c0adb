#pragma once
// Splits a fuzzer's input into typed values: integers are taken from the front, and whatever
// remains is the text the target works on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lv::fuzz {

class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t n = FSize < sizeof value ? FSize : sizeof value;
    if (n) std::memcpy(&value, FData, n);
    FData += n;
    FSize -= n;
    return value;
  }
  // An integer in [low, high].
  int64_t Range(int64_t low, int64_t high) {
    const auto span = static_cast<uint64_t>(high - low) + 1;
    const uint64_t raw = Take<uint32_t>();
    return low + static_cast<int64_t>(span == 0 ? raw : raw % span);
  }
  std::string_view Rest() {
    const std::string_view text(reinterpret_cast<const char*>(FData), FSize);
    FData += FSize;
    FSize = 0;
    return text;
  }
  size_t Size() const { return FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
};

// An invariant of the code under test does not hold: abort, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}

}  // namespace lv::fuzz
