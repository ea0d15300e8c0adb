// The frame path per paint: captured pixels → view buffer → BMP message → socket.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "hostlink/bmp.h"
#include "platform/cef/bitmap.h"
#include "platform/net/tcp.h"
#include "render/paint_copy.h"

namespace {

void FramePath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::vector<uint8_t> captured(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < captured.size(); ++i) captured[i] = static_cast<uint8_t>(i * 31);
  lv::TBitmap32 view(width, height);
  const lv::TCefRect all{0, 0, width, height};
  std::vector<uint8_t> message;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  lv::TTcpSocket writer(fds[0]);
  std::thread drain([fd = fds[1]] {
    std::vector<uint8_t> sink(1 << 20);
    while (::read(fd, sink.data(), sink.size()) > 0) {
    }
    ::close(fd);
  });

  for (auto _ : state) {
    lv::CopyDirtyRects({view.Bits(), view.Width(), view.Height(), view.ScanlineSize()}, std::span(&all, 1),
                       captured.data(), width, height);
    lv::EncodeFrameMessage(view.Bits(), width, height, message);
    writer.WriteAll(message);
  }
  writer.Shutdown();
  writer.Close();
  drain.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
}

BENCHMARK(FramePath)->Args({734, 490})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The copy and the encoding alone, to see which half dominates.
void PaintCopy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::vector<uint8_t> captured(static_cast<size_t>(width) * height * 4, 0x7F);
  lv::TBitmap32 view(width, height);
  const lv::TCefRect all{0, 0, width, height};
  for (auto _ : state)
    lv::CopyDirtyRects({view.Bits(), view.Width(), view.Height(), view.ScanlineSize()}, std::span(&all, 1),
                       captured.data(), width, height);
}
BENCHMARK(PaintCopy)->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void EncodeBmp(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  lv::TBitmap32 view(width, height);
  std::vector<uint8_t> message;
  for (auto _ : state) lv::EncodeFrameMessage(view.Bits(), width, height, message);
}
BENCHMARK(EncodeBmp)->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
