#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "unit/fake_engine_fixture.h"

#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"
#include "platform/cef/units.h"
#include "render/buffer_panel.h"
#include "render/paint_copy.h"
#include "render/view_renderer.h"

namespace lv {
namespace {

// A source picture whose every pixel names its own position: (x, y, tag, 0xFF).
std::vector<uint8_t> Picture(int width, int height, uint8_t tag) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = tag;
      p[3] = 0xFF;
    }
  return pixels;
}

// Which source tag each pixel holds, row by row from the top; '.' for untouched. With
// `checkPositions`, each pixel must have come from its own position of the source.
std::string Map(const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height, bool checkPositions = true) {
  std::string map;
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = bottomRow + rowStep * (height - 1 - r);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + x * 4;
      map += p[3] == 0 ? '.' : static_cast<char>(p[2]);
      if (checkPositions && p[3] != 0) {
        EXPECT_TRUE(p[0] == x && p[1] == r) << "pixel " << x << "," << r << " came from elsewhere";
      }
    }
    map += '/';
  }
  return map;
}
std::string Map(const TBitmap32& bitmap) {
  return Map(bitmap.Bits(), static_cast<ptrdiff_t>(bitmap.Width()) * 4, bitmap.Width(), bitmap.Height());
}

TEST(PaintCopy, DirtyRectangleTable) {
  const struct {
    const char* name;
    std::vector<TCefRect> rects;
    const char* expected;  // 4 x 3 target, source of the same size tagged 'a'
  } cases[] = {
      {"whole picture", {{0, 0, 4, 3}}, "aaaa/aaaa/aaaa/"},
      {"one pixel", {{2, 1, 1, 1}}, "..../..a./..../"},
      {"negative x skipped whole", {{-1, 0, 5, 3}}, "..../..../..../"},
      {"negative y skipped whole", {{0, -1, 4, 4}}, "..../..../..../"},
      {"cut at the right edge", {{2, 0, 10, 1}}, "..aa/..../..../"},
      {"cut at the bottom edge", {{0, 2, 1, 10}}, "..../..../a.../"},
      {"outside to the right", {{4, 0, 2, 2}}, "..../..../..../"},
      {"empty", {{1, 1, 0, 0}}, "..../..../..../"},
      {"two rectangles in order", {{0, 0, 1, 1}, {3, 2, 1, 1}}, "a.../..../...a/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 target(4, 3);
    const auto source = Picture(4, 3, 'a');
    CopyDirtyRects({target.Bits(), 4, 3, target.ScanlineSize()}, c.rects, source.data(), 4, 3);
    EXPECT_EQ(Map(target), c.expected);
  }
}

TEST(PaintCopy, SourceRowZeroLandsInTheLastRowInMemory) {
  TBitmap32 target(2, 2);
  const auto source = Picture(2, 2, 'a');
  const TCefRect all{0, 0, 2, 2};
  CopyDirtyRects({target.Bits(), 2, 2, target.ScanlineSize()}, std::span(&all, 1), source.data(), 2, 2);
  EXPECT_EQ(target.Bits()[target.ScanlineSize() + 1], 0);  // y of the top row
  EXPECT_EQ(target.Bits()[1], 1);                          // y of the bottom row
}

// Both directions floor the exact quotient or product. The rows hold results that divide exactly
// (a float step below would floor one lower), halves and fifths that nearest-rounding would carry
// up, negatives that truncation would carry towards zero, and a value above 2^24 that float
// arithmetic cannot hold.
TEST(Units, ConversionsFloorTheExactResult) {
  const struct {
    float scale;
    int32_t value, device, logical;  // floor(value * scale), floor(value / scale)
  } cases[] = {
      {1.0f, 734, 734, 734},       {1.0f, -3, -3, -3},          {1.0f, 16777217, 16777217, 16777217},
      {1.25f, 3, 3, 2},            {1.25f, 4, 5, 3},            {1.25f, 5, 6, 4},
      {1.25f, 490, 612, 392},      {1.25f, 734, 917, 587},      {1.25f, -1, -2, -1},
      {1.5f, 2, 3, 1},             {1.5f, 3, 4, 2},             {1.5f, 401, 601, 267},
      {1.5f, -1, -2, -1},          {1.5f, 16777217, 25165825, 11184811},
      {2.0f, 51, 102, 25},         {2.0f, 100, 200, 50},        {2.0f, -3, -6, -2},
      {1.75f, 100, 175, 57},
      // Not a scale: taken as 1, as the engine does, rather than dividing by zero.
      {0.0f, 7, 7, 7},             {-2.0f, 7, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogicalToDevice(c.value, c.scale), c.device) << c.value << " * " << c.scale;
    EXPECT_EQ(DeviceToLogical(c.value, c.scale), c.logical) << c.value << " / " << c.scale;
  }
  // The compound forms convert every field on its own.
  EXPECT_EQ(LogicalToDevice(TCefRect{2, 3, 5, 9}, 1.5f), (TCefRect{3, 4, 7, 13}));
  EXPECT_EQ(DeviceToLogical(TCefRect{51, 101, 301, 75}, 2.0f), (TCefRect{25, 50, 150, 37}));
  EXPECT_EQ(DeviceToLogical(TCefPoint{5, -1}, 1.25f), (TCefPoint{4, -1}));
  EXPECT_EQ(DeviceToLogical(TCefMouseEvent{5, 7, 16}, 2.0f), (TCefMouseEvent{2, 3, 16}));
}

class ViewRendererTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    Scale(1.0f);
    FChromium.OnGetViewRect = [this](TCefRect& rect) { FRenderer->ChromiumGetViewRect(rect); };
    ASSERT_TRUE(FChromium.CreateBrowser());
    FEngine->ClearCalls();
  }

  // A new panel of 4 x 3 device pixels at `scale`, and a new renderer on it.
  void Scale(float scale) {
    FRenderer.reset();
    FPanel = std::make_unique<TBufferPanel>(scale);
    FPanel->SetBounds(0, 0, 4, 3);
    FRenderer = std::make_unique<TViewRenderer>(
        *FPanel, FChromium,
        [this](const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height, std::span<const TCefRect> changed) {
          FChanged.emplace_back(changed.begin(), changed.end());
          // A popup's pixels carry the popup's own positions.
          FFrames.push_back(bottomRow ? Map(bottomRow, rowStep, width, height, FPopupsPainted == 0)
                                      : std::string("empty"));
        },
        [this] { ++FPostedResizes; });
  }

  void Paint(TCefPaintElementType kind, int width, int height, uint8_t tag, std::vector<TCefRect> rects = {}) {
    if (kind == PET_POPUP) ++FPopupsPainted;
    if (rects.empty()) rects.push_back({0, 0, width, height});
    const auto picture = Picture(width, height, tag);
    FRenderer->ChromiumPaint(kind, rects, picture.data(), width, height);
  }

  std::unique_ptr<TBufferPanel> FPanel;
  TChromium FChromium{FApp->Backend()};
  std::unique_ptr<TViewRenderer> FRenderer;
  std::vector<std::string> FFrames;
  std::vector<std::vector<TCefRect>> FChanged;  // each frame's changed rectangles
  int FPostedResizes = 0;
  int FPopupsPainted = 0;
};

TEST(BufferPanel, PaintingReadsTheBufferOnlyUnderItsLock) {
  // The engine's thread resizes the buffer under the lock while the window paints it; a read
  // outside the lock is a race the thread sanitizer reports, and a freed buffer may be drawn.
  TBufferPanel panel(1.0f);
  panel.resize(64, 48);
  std::atomic<bool> done{false};
  std::thread engine([&] {
    for (int i = 0; !done; ++i) {
      if (!panel.BeginBufferDraw()) continue;
      panel.UpdateBufferDimensions(32 + i % 2 * 32, 48);
      panel.EndBufferDraw();
    }
  });
  for (int i = 0; i < 200; ++i) panel.grab();
  done = true;
  engine.join();
}

TEST_F(ViewRendererTest, EveryPaintSendsTheWholeViewOnce) {
  Paint(PET_POPUP, 2, 2, 'p');  // no view buffer yet: the empty frame
  Paint(PET_VIEW, 4, 3, 'a');
  Paint(PET_VIEW, 4, 3, 'b', {{1, 1, 1, 1}});
  EXPECT_EQ(FFrames, (std::vector<std::string>{"empty", "aaaa/aaaa/aaaa/", "aaaa/abaa/aaaa/"}));
}

TEST_F(ViewRendererTest, WithNoWindowTheViewGoesStraightFromTheEnginesBufferUntilAPopupIsLaidOverIt) {
  FRenderer->SetFramesOnly(true);
  Paint(PET_VIEW, 4, 3, 'a');
  // The engine's buffer holds the whole view, whatever the dirty rectangles say.
  Paint(PET_VIEW, 4, 3, 'b', {{1, 1, 1, 1}});
  EXPECT_EQ(FFrames, (std::vector<std::string>{"aaaa/aaaa/aaaa/", "bbbb/bbbb/bbbb/"}));

  // No frame of the popup over a view buffer that lags: the view's paint asked for brings it up
  // to date, and carries the popup.
  FRenderer->ChromiumPopupShow(true);
  FRenderer->ChromiumPopupSize({1, 1, 2, 1});
  FEngine->ClearCalls();
  Paint(PET_POPUP, 2, 1, 'p');
  EXPECT_EQ(FFrames.size(), 2u);
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"Invalidate 0"}));
  Paint(PET_VIEW, 4, 3, 'c', {{0, 0, 1, 1}});
  EXPECT_EQ(FFrames.back(), "cccc/cppc/cccc/");

  FRenderer->ChromiumPopupShow(false);
  Paint(PET_VIEW, 4, 3, 'd', {{0, 0, 1, 1}});
  EXPECT_EQ(FFrames.back(), "dddd/dddd/dddd/");
}

// Each frame names what changed: a host that copies only those rectangles must keep the picture.
// The steps run in order, with and without a window (where frames go straight from the engine's
// buffer until a popup is laid over the view).
TEST_F(ViewRendererTest, FramesNameEveryChangedRectangle) {
  using TRects = std::vector<TCefRect>;
  const TCefRect whole{0, 0, 8, 8};
  for (const bool framesOnly : {false, true}) {
    SCOPED_TRACE(framesOnly ? "no window" : "window");
    Scale(1.0f);
    FPanel->SetBounds(0, 0, 8, 8);
    FRenderer->SetFramesOnly(framesOnly);
    FChanged.clear();
    const struct {
      const char* step;
      std::function<void()> act;
      TRects expected;  // the last frame's; empty: no frame
    } steps[] = {
        {"first paint", [&] { Paint(PET_VIEW, 8, 8, 'a'); }, {whole}},
        {"damage", [&] { Paint(PET_VIEW, 8, 8, 'b', {{1, 1, 2, 2}}); }, {{1, 1, 2, 2}}},
        {"popup laid over",
         [&] {
           FRenderer->ChromiumPopupShow(true);
           FRenderer->ChromiumPopupSize({5, 6, 2, 2});
           Paint(PET_VIEW, 8, 8, 'c', {{0, 0, 1, 1}});
           Paint(PET_POPUP, 2, 2, 'p');
         },
         {{5, 6, 2, 2}}},
        {"popup moves",
         [&] {
           FRenderer->ChromiumPopupSize({1, 2, 2, 2});
           Paint(PET_POPUP, 2, 2, 'p');
         },
         {{5, 6, 2, 2}, {1, 2, 2, 2}}},
        {"popup taken away",
         [&] {
           FRenderer->ChromiumPopupShow(false);
           Paint(PET_VIEW, 8, 8, 'd', {{7, 7, 1, 1}});
         },
         {{7, 7, 1, 1}, {1, 2, 2, 2}}},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.step);
      const size_t before = FChanged.size();
      step.act();
      ASSERT_GT(FChanged.size(), before);
      EXPECT_EQ(FChanged.back(), step.expected);
      // With no window the view buffer lagged behind the frames sent straight from the engine's
      // buffer: the paint that brings it up to date names the whole view.
      if (std::string(step.step) == "popup laid over") {
        const TRects catchUp = framesOnly ? TRects{whole} : TRects{{0, 0, 1, 1}};
        EXPECT_EQ(FChanged[FChanged.size() - 2], catchUp);
      }
    }
  }
}

TEST_F(ViewRendererTest, ResizeHandshakeStateTable) {
  // Idle, buffer already of the panel's size: just repaint.
  Paint(PET_VIEW, 4, 3, 'a');
  EXPECT_EQ(FPostedResizes, 1);  // the first paint created the buffer: forced
  FRenderer->DoResize();
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"Invalidate 0"}));
  EXPECT_FALSE(FRenderer->Resizing());

  // Idle → Waiting → Waiting-and-pending → (paint) Idle with one more round.
  FEngine->ClearCalls();
  FPanel->SetBounds(0, 0, 6, 5);  // OnResize is not wired in this fixture
  FRenderer->DoResize();
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"WasResized"}));
  EXPECT_TRUE(FRenderer->Resizing());
  FRenderer->DoResize();
  FRenderer->DoResize();
  EXPECT_TRUE(FRenderer->PendingResize());
  EXPECT_EQ(FEngine->Calls().size(), 1u);  // the engine is told only once while waiting

  FPostedResizes = 0;
  Paint(PET_POPUP, 2, 2, 'p');  // popup paints leave the flags alone
  EXPECT_TRUE(FRenderer->Resizing());
  Paint(PET_VIEW, 6, 5, 'a');
  EXPECT_EQ(FPostedResizes, 1);
  EXPECT_FALSE(FRenderer->Resizing());
  EXPECT_FALSE(FRenderer->PendingResize());

  FEngine->ClearCalls();
  FRenderer->DoResize();  // the posted message: the buffer fits now
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"Invalidate 0"}));
}

TEST_F(ViewRendererTest, BufferLockFailureLeavesFlagsAndStillSendsTheFrame) {
  Paint(PET_VIEW, 4, 3, 'a');
  FRenderer->DoResize();
  FPanel->SetBounds(0, 0, 5, 5);
  FRenderer->DoResize();
  ASSERT_TRUE(FRenderer->Resizing());
  FPanel->BufferLockTimeout = std::chrono::milliseconds(20);
  ASSERT_TRUE(FPanel->BeginBufferDraw());
  std::thread painter([this] { Paint(PET_VIEW, 5, 5, 'b'); });  // gives up waiting for the lock
  painter.join();
  FPanel->EndBufferDraw();
  EXPECT_TRUE(FRenderer->Resizing());
  EXPECT_EQ(FFrames.back(), "aaaa/aaaa/aaaa/");
}

TEST_F(ViewRendererTest, ScaledViewRectAndResizedTest) {
  Scale(1.25f);
  FPanel->SetBounds(0, 0, 734, 490);
  TCefRect rect;
  FRenderer->ChromiumGetViewRect(rect);
  EXPECT_EQ(rect, (TCefRect{0, 0, 587, 392}));
  TCefScreenInfo info;
  bool result = false;
  FRenderer->ChromiumGetScreenInfo(info, result);
  EXPECT_TRUE(result);
  EXPECT_EQ(info.device_scale_factor, 1.25f);
  EXPECT_EQ(info.rect, rect);
  EXPECT_EQ(info.available_rect, rect);

  FPanel->UpdateBufferDimensions(733, 490);
  EXPECT_TRUE(FPanel->BufferIsResized(true));
  FPanel->UpdateBufferDimensions(734, 490);
  EXPECT_FALSE(FPanel->BufferIsResized(true));
}

TEST_F(ViewRendererTest, PopupIsLaidOverTheViewUntilItCloses) {
  Scale(1.5f);
  FRenderer->ChromiumPopupShow(true);
  FRenderer->ChromiumPopupSize({2, 3, 5, 9});
  EXPECT_EQ(FRenderer->PopupRect(), (TRect{3, 4, 9, 16}));  // logical to device pixels

  Scale(1.0f);
  FPanel->SetBounds(0, 0, 8, 8);
  Paint(PET_VIEW, 8, 8, 'a');
  FRenderer->ChromiumPopupShow(true);
  FRenderer->ChromiumPopupSize({5, 6, 2, 2});
  Paint(PET_POPUP, 2, 2, 'p');
  // The popup's own pixels carry the popup's coordinates, so check by tag only.
  const TBitmap32& view = FPanel->Buffer();
  EXPECT_EQ(view.Row(6)[5 * 4 + 2], 'p');
  EXPECT_EQ(view.Row(7)[6 * 4 + 2], 'p');
  EXPECT_EQ(view.Row(5)[5 * 4 + 2], 'a');

  Paint(PET_VIEW, 8, 8, 'b');  // a view paint keeps the popup on top
  EXPECT_EQ(view.Row(6)[5 * 4 + 2], 'p');
  EXPECT_EQ(view.Row(0)[0 * 4 + 2], 'b');

  FEngine->ClearCalls();
  FRenderer->ChromiumPopupShow(false);
  EXPECT_EQ(FRenderer->PopupRect(), TRect{});
  EXPECT_EQ(FEngine->Calls(), (std::vector<std::string>{"Invalidate 0"}));
  Paint(PET_VIEW, 8, 8, 'c');
  EXPECT_EQ(view.Row(6)[5 * 4 + 2], 'c');
  EXPECT_TRUE(FRenderer->PopupBitmap().has_value());  // kept for the next popup
}

}  // namespace
}  // namespace lv
