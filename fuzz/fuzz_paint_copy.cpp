// The paint copy with any sizes and dirty rectangles, checked pixel by pixel against a plain
// model. Buffers are allocated to their exact size, so any read or write past them is reported.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "render/paint_copy.h"

namespace {

using lv::fuzz::Fail;

// Sometimes a small value near the edges, sometimes any 32-bit value.
int32_t Coordinate(lv::fuzz::TInput& input) {
  const auto mode = input.Take<uint8_t>();
  if (mode & 1) return input.Take<int32_t>();
  return static_cast<int32_t>(input.Range(-4, 40));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lv::fuzz::TInput input(data, size);
  const int targetWidth = static_cast<int>(input.Range(0, 33));
  const int targetHeight = static_cast<int>(input.Range(0, 33));
  const int stride = targetWidth * 4 + static_cast<int>(input.Range(0, 3)) * 4;
  const int sourceWidth = static_cast<int>(input.Range(0, 33));
  const int sourceHeight = static_cast<int>(input.Range(0, 33));
  std::vector<lv::TCefRect> rects(static_cast<size_t>(input.Range(0, 6)));
  for (auto& r : rects) r = {Coordinate(input), Coordinate(input), Coordinate(input), Coordinate(input)};

  const size_t sourceBytes = static_cast<size_t>(sourceWidth) * static_cast<size_t>(sourceHeight) * 4;
  const size_t targetBytes = static_cast<size_t>(targetHeight) * static_cast<size_t>(stride);
  // new[] of 0 bytes still gives a distinct pointer whose every access is reported.
  const std::unique_ptr<uint8_t[]> source(new uint8_t[sourceBytes]);
  const std::unique_ptr<uint8_t[]> target(new uint8_t[targetBytes]);
  std::vector<uint8_t> model(targetBytes);
  for (size_t i = 0; i < sourceBytes; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < targetBytes; ++i) target[i] = model[i] = static_cast<uint8_t>(i * 13 + 5);

  lv::CopyDirtyRects({target.get(), targetWidth, targetHeight, stride}, rects, source.get(), sourceWidth,
                     sourceHeight);

  const int64_t width = std::min(targetWidth, sourceWidth);
  const int64_t height = std::min(targetHeight, sourceHeight);
  for (const auto& r : rects) {
    if (r.x < 0 || r.y < 0) continue;
    for (int64_t y = r.y; y < std::min<int64_t>(int64_t{r.y} + r.height, height); ++y)
      for (int64_t x = r.x; x < std::min<int64_t>(int64_t{r.x} + r.width, width); ++x)
        for (int byte = 0; byte < 4; ++byte)
          model[static_cast<size_t>((targetHeight - 1 - y) * stride + x * 4 + byte)] =
              source[static_cast<size_t>((y * sourceWidth + x) * 4 + byte)];
  }
  for (size_t i = 0; i < targetBytes; ++i)
    if (target[i] != model[i]) Fail("the copy differs from the model");
  return 0;
}
