// The frame path per paint, whole and stage by stage, at the sizes a host asks for:
//   capture  one MIT-SHM image of a window on a private Xvfb, as the engine takes the browser's
//   copy     captured pixels → view buffer
//   encode   view buffer → BMP message
//   write    message → a host on a loopback TCP link that reads and drops it
//   ring     the shared-memory link's copy instead of encode and write: the changed pixels into a
//            free buffer of the ring, which the host returns at once
// All four run one after another on the engine thread for every paint, so their times add up.
// lanternview keeps its buffers from one paint to the next, so each run does one untimed pass
// first: the first touch of a 4K buffer's pages alone costs more than the stage.
// Times are wall-clock: the capture's work happens mostly inside the X server, and the write's
// inside the kernel and the reading host, while the engine thread waits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostlink/bmp.h"
#include "hostlink/frame_ring.h"
#include "platform/cef/bitmap.h"
#include "platform/cef/x11/x11_open.h"
#include "platform/cef/x11/x11_screen.h"
#include "platform/cef/x11/xvfb_server.h"
#include "platform/net/tcp.h"
#include "render/paint_copy.h"

// Xlib (which the capture image brings) after our other headers: its macros (Status) clash with
// names in them.
#include "platform/cef/x11/x11_shm_image.h"

#include <X11/Xutil.h>

namespace {

constexpr char kXvfbBinary[] = "/usr/bin/Xvfb";
constexpr int kXvfbStartMs = 20000;

// The sizes every stage runs at: the default view, 1080p and 4K.
void StageSizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// frames/s is the ceiling this stage alone would set; bytes are what the stage reads.
void CountFrames(benchmark::State& state, size_t bytesPerFrame) {
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerFrame));
}

size_t PixelBytes(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }

// A pixel value that differs from its neighbours everywhere, so no stage can profit from runs.
uint32_t PatternPixel(int x, int y) {
  return (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) & 0xFFFFFFu;
}

std::vector<uint8_t> PatternPixels(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  auto* out = reinterpret_cast<uint32_t*>(pixels.data());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *out++ = PatternPixel(x, y);
  return pixels;
}

// ---- capture ----------------------------------------------------------------------------------

// A private X server started the way lanternview starts its own, shared by every capture run and
// stopped at the end of main (the server also dies with this process).
struct TPrivateScreen {
  lv::TXvfbServer Server;
  lv::TXConnection* Dpy = nullptr;
  bool Broken = false;
  unsigned long MonitorMode = 0;

  ~TPrivateScreen() {
    lv::ClosePrivateDisplay(Dpy, Broken);
    Server.Stop();
  }
  static void OnBroken(lv::TXConnection*, void* self) { static_cast<TPrivateScreen*>(self)->Broken = true; }
};

std::unique_ptr<TPrivateScreen> gScreen;
std::string gScreenError;

TPrivateScreen* PrivateScreen() {
  if (gScreen || !gScreenError.empty()) return gScreen.get();
  auto screen = std::make_unique<TPrivateScreen>();
  if (const auto started = screen->Server.Start(kXvfbBinary, kXvfbStartMs); !started) {
    gScreenError = "no private X server for the capture: " + lv::ToString(started.Error());
    return nullptr;
  }
  screen->Dpy = lv::OpenPrivateDisplay(screen->Server.DisplayName(), screen->Server.Cookie(), &TPrivateScreen::OnBroken,
                                       screen.get());
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!screen->Dpy || !XShmQueryVersion(screen->Dpy, &major, &minor, &pixmaps)) {
    gScreenError = "cannot reach the private X server " + screen->Server.DisplayName() + " with MIT-SHM";
    return nullptr;  // the server stops with `screen`
  }
  gScreen = std::move(screen);
  return gScreen.get();
}

// The engine's own capture image, let go when the run ends.
class TCaptureImage {
 public:
  explicit TCaptureImage(TPrivateScreen& screen) : FScreen(screen) {}
  ~TCaptureImage() { FImage.Destroy(FScreen.Dpy, !FScreen.Broken); }
  TCaptureImage(const TCaptureImage&) = delete;
  TCaptureImage& operator=(const TCaptureImage&) = delete;

  bool Create(int width, int height) {
    Display* dpy = FScreen.Dpy;
    const int number = DefaultScreen(dpy);
    return FImage.Create(dpy, DefaultVisual(dpy, number), DefaultDepth(dpy, number), width, height) &&
           FImage.Image->bits_per_pixel == 32;
  }
  XImage* Image() { return FImage.Image; }
  uint32_t& Pixel(int x, int y) {
    return *reinterpret_cast<uint32_t*>(FImage.Image->data + static_cast<size_t>(FImage.Image->bytes_per_line) * y +
                                        x * 4);
  }

 private:
  TPrivateScreen& FScreen;
  lv::TShmImage FImage;
};

// A mapped top-level window of the view's size at the screen's corner, where the browser's sits.
class TPictureWindow {
 public:
  TPictureWindow(TPrivateScreen& screen, int width, int height) : FScreen(screen) {
    Display* dpy = screen.Dpy;
    FId = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(dpy, FId);
    XSync(dpy, False);
  }
  ~TPictureWindow() {
    if (FScreen.Broken) return;
    XDestroyWindow(FScreen.Dpy, FId);
    XSync(FScreen.Dpy, False);
  }
  TPictureWindow(const TPictureWindow&) = delete;
  TPictureWindow& operator=(const TPictureWindow&) = delete;
  Window Id() const { return FId; }

 private:
  TPrivateScreen& FScreen;
  Window FId = 0;
};

void Capture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  TPrivateScreen* screen = PrivateScreen();
  if (!screen) {
    state.SkipWithError(gScreenError.c_str());
    return;
  }
  Display* dpy = screen->Dpy;
  // The screen as lanternview leaves it for a view of this size: the monitor the view's size, the
  // framebuffer beyond the root window given back.
  if (const auto sized = lv::SetMonitorSize(dpy, width, height, screen->MonitorMode); !sized) {
    state.SkipWithError(("cannot size the private screen: " + lv::ToString(sized.Error())).c_str());
    return;
  }
  screen->Server.ReleaseFramebuffer(width, height);

  TPictureWindow window(*screen, width, height);
  TCaptureImage image(*screen);
  if (!image.Create(width, height) || screen->Broken) {
    state.SkipWithError("cannot share a 32-bit image with the private X server");
    return;
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.Pixel(x, y) = PatternPixel(x, y);
  XShmPutImage(dpy, window.Id(), DefaultGC(dpy, DefaultScreen(dpy)), image.Image(), 0, 0, 0, 0,
               static_cast<unsigned>(width), static_cast<unsigned>(height), False);
  XSync(dpy, False);
  std::fill_n(image.Image()->data, static_cast<size_t>(image.Image()->bytes_per_line) * height, 0);

  const auto capture = [&] { return XShmGetImage(dpy, window.Id(), image.Image(), 0, 0, AllPlanes) != 0; };
  constexpr char kFailed[] = "XShmGetImage failed (has the private X server gone?)";
  if (!capture()) {
    state.SkipWithError(kFailed);
    return;
  }
  bool captured = true;
  for (auto _ : state) {
    if (!capture()) {
      captured = false;
      state.SkipWithError(kFailed);
      break;
    }
  }
  if (!captured) return;
  // A capture of an empty or wrong window would time something else.
  for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {width / 2, height / 2}, {0, height - 1},
                              {width - 1, height - 1}}) {
    if ((image.Pixel(x, y) & 0xFFFFFFu) != PatternPixel(x, y)) {
      state.SkipWithError("the capture does not hold the window's picture");
      return;
    }
  }
  CountFrames(state, PixelBytes(width, height));
}
BENCHMARK(Capture)->Apply(StageSizes);

// ---- copy, encode, write ----------------------------------------------------------------------

// Every dirty rectangle of an animated page together covers the view: the copy takes all of it.
void Copy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> captured = PatternPixels(width, height);
  lv::TBitmap32 view(width, height);
  const lv::TCefRect all{0, 0, width, height};
  const lv::TPaintTarget target{view.Bits(), view.Width(), view.Height(), view.ScanlineSize()};
  lv::CopyDirtyRects(target, std::span(&all, 1), captured.data(), width, height);
  for (auto _ : state) lv::CopyDirtyRects(target, std::span(&all, 1), captured.data(), width, height);
  CountFrames(state, PixelBytes(width, height));
}
BENCHMARK(Copy)->Apply(StageSizes);

void Encode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  lv::TBitmap32 view(width, height);
  const std::vector<uint8_t> pixels = PatternPixels(width, height);
  std::copy(pixels.begin(), pixels.end(), view.Bits());
  std::vector<uint8_t> message;
  lv::EncodeFrameMessage(view.Bits(), width, height, message);
  for (auto _ : state) lv::EncodeFrameMessage(view.Bits(), width, height, message);
  CountFrames(state, PixelBytes(width, height));
}
BENCHMARK(Encode)->Apply(StageSizes);

// The draw link as lanternview has it (a loopback TCP connection of the host kit's kind), to a
// host on its own thread that reads everything and keeps nothing.
class TDrainedLink {
 public:
  TDrainedLink() {
    FWriter.Connect("127.0.0.1", FListener.Port());
    FReader = FListener.Accept(10000);
    if (!FReader.IsOpen()) throw lv::TNetError("the loopback link was not accepted");
    FDrain = std::thread([this] {
      std::vector<uint8_t> sink(1 << 20);
      try {
        while (FReader.ReadSome(sink) > 0) {
        }
      } catch (const lv::TNetError&) {
        // The writer's side went away: the run is over.
      }
    });
  }
  ~TDrainedLink() {
    FWriter.Shutdown();
    FDrain.join();
  }
  TDrainedLink(const TDrainedLink&) = delete;
  TDrainedLink& operator=(const TDrainedLink&) = delete;
  lv::TTcpSocket& Writer() { return FWriter; }

 private:
  lv::TTcpListener FListener;
  lv::TTcpSocket FWriter;
  lv::TTcpSocket FReader;
  std::thread FDrain;
};

void Write(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  lv::TBitmap32 view(width, height);
  std::vector<uint8_t> message;
  lv::EncodeFrameMessage(view.Bits(), width, height, message);
  TDrainedLink link;
  link.Writer().WriteAll(message);
  for (auto _ : state) link.Writer().WriteAll(message);
  CountFrames(state, message.size());
}
BENCHMARK(Write)->Apply(StageSizes);

// Copy, encode and write together, as one paint runs them once the capture is taken.
void FramePath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<uint8_t> captured = PatternPixels(width, height);
  lv::TBitmap32 view(width, height);
  const lv::TCefRect all{0, 0, width, height};
  std::vector<uint8_t> message;
  const lv::TPaintTarget target{view.Bits(), view.Width(), view.Height(), view.ScanlineSize()};
  TDrainedLink link;
  const auto paint = [&] {
    lv::CopyDirtyRects(target, std::span(&all, 1), captured.data(), width, height);
    lv::EncodeFrameMessage(view.Bits(), width, height, message);
    link.Writer().WriteAll(message);
  };
  paint();
  for (auto _ : state) paint();
  CountFrames(state, PixelBytes(width, height));
}
BENCHMARK(FramePath)->Args({734, 490})->Apply(StageSizes);

// ---- shared memory ------------------------------------------------------------------------------

// A paint through the ring: its changed rectangle (the whole view where the last two arguments are
// 0) copied into a free buffer, which the host returns at once, as the link's thread would see it.
// The other stages of the shared-memory path are the capture and one small message.
void RingCopy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const lv::TFrameRect changed = state.range(2) > 0
                                     ? lv::TFrameRect{width / 4, height / 4, static_cast<int32_t>(state.range(2)),
                                                      static_cast<int32_t>(state.range(3))}
                                     : lv::TFrameRect{0, 0, width, height};
  const std::vector<uint8_t> captured = PatternPixels(width, height);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 4;
  const lv::TFramePicture picture{captured.data() + (height - 1) * stride, -stride, width, height};
  std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(PixelBytes(width, height)));
  std::vector<uint8_t*> buffers;
  for (auto& m : memory) buffers.push_back(m.data());
  lv::TFrameRing ring;
  ring.Reset(width, height, buffers);
  const auto now = lv::TFrameClock::now();
  bool lost = false;
  auto paint = [&] {
    const auto notice = ring.Paint(picture, std::span(&changed, 1), now);
    if (!notice) {
      lost = true;
      return;
    }
    ring.Done(notice->Generation, notice->Index, now);
  };
  // The ring's first frames name the whole view, once for each buffer.
  for (size_t i = 0; i < buffers.size() + 1; ++i) paint();
  for (auto _ : state) paint();
  if (lost) state.SkipWithError("a paint found no free buffer");
  CountFrames(state, static_cast<size_t>(changed.Area()) * 4);
}
BENCHMARK(RingCopy)
    ->Args({1280, 720, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({3840, 2160, 0, 0})
    ->Args({1920, 1080, 2, 24})    // a caret
    ->Args({1920, 1080, 46, 46})   // a 32 x 32 spinner turning: its bounding box
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gScreen.reset();  // stops the private X server
  if (!gScreenError.empty()) {
    std::fprintf(stderr, "lv_bench_frame: %s\n", gScreenError.c_str());
    return 1;
  }
  return 0;
}
