// The resize handshake between the client's view, the private screen and the browser's window,
// and when painting may start.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/cef/real/view_size.h"

namespace lv {

// Checks the decisions of the view sizer alone: events go in, and the list of actions each returns
// is compared, with no screen or browser behind it. A view unlike the window gives a larger screen
// and a numbered window resize, which a window change or the fallback with the same number
// completes. Painting starts once, when the page settings are applied and no resize is pending,
// whichever comes last. The test plays the window itself, remembering the size it was asked for
// and taking it on when a change is reported.
void PrintTo(const TViewAction& a, std::ostream* os) {
  // Looked up by the numeric value of Kind, so the names must stay in the enumerators' order.
  static const char* const kinds[] = {"screen", "window", "keep", "invalidate", "paint"};
  *os << kinds[static_cast<int>(a.Kind)];
  if (a.Kind == TViewAction::TKind::SizeScreen) *os << "(" << a.Width << "x" << a.Height << ")";
  if (a.Kind == TViewAction::TKind::ResizeWindow)
    *os << "(" << a.Width << "x" << a.Height << " bounds " << a.BoundsWidth << "x" << a.BoundsHeight << " slack "
        << a.Slack << " #" << a.Serial << ")";
}

namespace {

using TKind = TViewAction::TKind;
using TActions = std::vector<TViewAction>;

TViewAction Screen(int w, int h) { return {TKind::SizeScreen, w, h}; }
// The first pair is the window's size in device pixels, the second its bounds in logical pixels;
// they differ once the scale is not 1.
TViewAction Window(int w, int h, int bw, int bh, int slack, uint64_t serial) {
  return {TKind::ResizeWindow, w, h, bw, bh, slack, serial};
}
const TViewAction kKeep{TKind::KeepMainSize};
const TViewAction kInvalidate{TKind::InvalidateMain};
const TViewAction kPaint{TKind::StartPainting};

struct TStep {
  enum { View, Changed, Fallback, Settings } Event;
  int Width = 0;  // View: the client's view, logical pixels
  int Height = 0;
  // Names the resize the fallback was set for. One that is out of date, or whose resize is already
  // finished, must give no actions.
  uint64_t Serial = 0;  // Fallback
  TActions Expected;
};

TEST(ViewSize, SizesScreenAndWindowAndGatesPainting) {
  struct TCase {
    const char* Name;
    float Scale;
    TCefRect Window;  // the browser's window at first, device pixels
    std::vector<TStep> Steps;
  };
  const TCefRect k800{0, 0, 800, 600};
  // At scale 1.5 a 101x67 view is 151.5x100.5, floored to 151x100; divided back that is
  // 100.67x66.67, floored to bounds of 100x66, and the slack of 1.5 rounds up to 2. The temporary
  // screen takes the larger side in each direction plus one, so an 800x600 window and a 400x700
  // view give 801x701. Clamping comes before this: 5000x9000 becomes 4096x4096, and the screen
  // 4097x4097.
  const TCase cases[] = {
      {"the same size: the screen fits the view and the window repaints; painting waits for the settings",
       1.0f,
       k800,
       {{TStep::View, 800, 600, 0, {Screen(800, 600), kKeep, kInvalidate}},
        {TStep::Settings, 0, 0, 0, {kPaint}},
        {TStep::Settings, 0, 0, 0, {}},
        {TStep::View, 800, 600, 0, {Screen(800, 600), kKeep, kInvalidate}}}},
      {"a larger view: the screen a pixel larger than both first, the view's once the window has it",
       1.0f,
       k800,
       {{TStep::View, 1024, 768, 0, {Screen(1025, 769), Window(1024, 768, 1024, 768, 1, 1)}},
        {TStep::Settings, 0, 0, 0, {}},
        {TStep::Changed, 0, 0, 0, {Screen(1024, 768), kPaint}},
        {TStep::Changed, 0, 0, 0, {}},
        {TStep::Fallback, 0, 0, 1, {}}}},
      {"a smaller view keeps the screen as large as the window until it shrinks",
       1.0f,
       k800,
       {{TStep::Settings, 0, 0, 0, {kPaint}},
        {TStep::View, 400, 700, 0, {Screen(801, 701), Window(400, 700, 400, 700, 1, 1)}},
        {TStep::Changed, 0, 0, 0, {Screen(400, 700)}}}},
      {"a window that does not take the size is painted as it is",
       1.0f,
       k800,
       {{TStep::View, 300, 200, 0, {Screen(801, 601), Window(300, 200, 300, 200, 1, 1)}},
        {TStep::Settings, 0, 0, 0, {}},
        {TStep::Fallback, 0, 0, 1, {Screen(300, 200), kKeep, kInvalidate, kPaint}},
        {TStep::Fallback, 0, 0, 1, {}}}},
      {"only the latest resize's fallback counts",
       1.0f,
       k800,
       {{TStep::View, 300, 200, 0, {Screen(801, 601), Window(300, 200, 300, 200, 1, 1)}},
        {TStep::View, 500, 400, 0, {Screen(801, 601), Window(500, 400, 500, 400, 1, 2)}},
        {TStep::Fallback, 0, 0, 1, {}},
        {TStep::Fallback, 0, 0, 2, {Screen(500, 400), kKeep, kInvalidate}}}},
      {"a view of the same size ends a resize on its way",
       1.0f,
       k800,
       {{TStep::Settings, 0, 0, 0, {kPaint}},
        {TStep::View, 300, 200, 0, {Screen(801, 601), Window(300, 200, 300, 200, 1, 1)}},
        {TStep::View, 800, 600, 0, {Screen(800, 600), kKeep, kInvalidate}},
        {TStep::Fallback, 0, 0, 1, {}}}},
      {"at scale 2 the screen is in device pixels, the window's bounds in logical ones",
       2.0f,
       k800,
       {{TStep::View, 500, 400, 0, {Screen(1001, 801), Window(1000, 800, 500, 400, 2, 1)}}}},
      {"at scale 1.5 the bounds come back from the floored device size, the slack rounds up",
       1.5f,
       k800,
       {{TStep::View, 101, 67, 0, {Screen(801, 601), Window(151, 100, 100, 66, 2, 1)}}}},
      {"a view outside 1..4096 is clamped",
       1.0f,
       k800,
       {{TStep::View, 0, -5, 0, {Screen(801, 601), Window(1, 1, 1, 1, 1, 1)}},
        {TStep::View, 5000, 9000, 0, {Screen(4097, 4097), Window(4096, 4096, 4096, 4096, 1, 2)}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Resize numbers count from 1 in a new sizer, which is what the serials in the table rely on.
    TViewSizer sizer;
    sizer.SetScale(c.Scale);
    TCefRect window = c.Window;
    TCefRect asked = window;  // the size the window was last asked for; it takes it on a change
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      TActions got;
      switch (step.Event) {
        case TStep::View:
          got = sizer.ViewSized({0, 0, step.Width, step.Height}, window);
          // A view the window already fits asks for no resize, and the size last asked for then
          // stays as it was.
          for (const TViewAction& a : got)
            if (a.Kind == TKind::ResizeWindow) asked = {0, 0, a.Width, a.Height};
          break;
        case TStep::Changed:
          // The window has its new size before the sizer hears of the change, and the next view is
          // compared with that size.
          window = asked;
          got = sizer.WindowChanged();
          // WindowChanged returns the screen's size and leaves painting to this second call.
          // Appending in this order checks that the screen fits before painting starts; the
          // fallback and the settings return the paint action themselves.
          for (const TViewAction& a : sizer.MaybeStartPainting()) got.push_back(a);
          break;
        case TStep::Fallback:
          got = sizer.ResizeFallback(step.Serial);
          break;
        case TStep::Settings:
          got = sizer.PageSettingsApplied();
          break;
      }
      EXPECT_EQ(got, step.Expected) << "step " << i;
    }
  }
}

TEST(ViewSize, PaintingIsOnOnlyOnceStarted) {
  TViewSizer sizer;
  EXPECT_FALSE(sizer.PaintingOn());
  // The view differs from the 800x600 window, so a resize is pending when the settings arrive.
  sizer.ViewSized({0, 0, 300, 200}, {0, 0, 800, 600});
  sizer.PageSettingsApplied();
  EXPECT_FALSE(sizer.PaintingOn()) << "armed, but the window has not its size yet";
  sizer.WindowChanged();
  // The change completes the resize, and this call turns painting on; the settings were applied
  // earlier and are not needed again.
  sizer.MaybeStartPainting();
  EXPECT_TRUE(sizer.PaintingOn());
}

}  // namespace
}  // namespace lv
