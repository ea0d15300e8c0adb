// What of the engine thread's news reaches the client: cursor changes only, the open list once,
// paints of a list only while it is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/real/client_relay.h"
#include "support/recording_engine_client.h"

namespace lv {
namespace {

// Writes each call that reaches the client as one line of text, so a test can compare the whole
// sequence, including what was left out. The fixture below puts a relay between a lifecycle and
// this client and feeds it news as the engine would. What gets through depends on the lifecycle's
// state, on the last cursor sent and on whether a list is shown.
class TRelayClient : public test::TRecordingClient {
 public:
  void EngineCursorChange(TCefCursorType type) override { Said.push_back("cursor " + std::to_string(type)); }
  void EnginePopupShow(bool show) override { Said.push_back(show ? "show" : "hide"); }
  void EnginePopupSize(const TCefRect& r) override {
    Said.push_back("size " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                   std::to_string(r.height));
  }
  void EnginePaint(TCefPaintElementType kind, std::span<const TCefRect>, const void*, int, int) override {
    Said.push_back(kind == PET_POPUP ? "paint popup" : "paint view");
  }
  std::vector<std::string> Said;
};

struct ClientRelay : ::testing::Test {
  // The states are taken one by one because the lifecycle refuses a move that skips one.
  void Browse() {
    lifecycle.MoveTo(TEngineState::Attaching);
    lifecycle.MoveTo(TEngineState::Ready);
    lifecycle.MoveTo(TEngineState::Browsing);
  }
  void PaintBoth() {
    for (TXSurface surface : {TXSurface::Main, TXSurface::Popup})
      if (relay.Paints(surface)) relay.Paint(surface, {}, nullptr, 1, 1);
  }
  // Must stand before relay, which is constructed from it; members are initialised in the order
  // they are declared.
  TEngineLifecycle lifecycle;
  TClientRelay relay{lifecycle};
  TRelayClient client;
};

TEST_F(ClientRelay, OnlyACursorChangeTheClientCouldReceiveCounts) {
  relay.SetClient(&client);
  relay.CursorChanged(CT_HAND);  // not browsing yet: nobody receives it
  EXPECT_TRUE(client.Said.empty());
  Browse();
  // The hand refused before browsing was not remembered as sent, so this one still goes out; only
  // the next repeat is dropped.
  relay.CursorChanged(CT_HAND);
  relay.CursorChanged(CT_HAND);
  relay.CursorChanged(CT_POINTER);
  EXPECT_EQ(client.Said, (std::vector<std::string>{"cursor " + std::to_string(CT_HAND),
                                                   "cursor " + std::to_string(CT_POINTER)}));
}

TEST_F(ClientRelay, AListIsShownOnceAndPaintedOnlyWhileShown) {
  relay.Configure("", 2.0f);
  relay.SetClient(&client);
  Browse();
  const TCefRect main{100, 50, 800, 600};
  relay.PopupShown({300, 250, 80, 40}, main, false);  // painting has not started: not yet
  PaintBoth();
  relay.PopupShown({300, 250, 80, 40}, main, true);
  // Sizes reach the client relative to the main window and divided by the scale: (260 - 50) / 2 =
  // 105 and 60 / 2 = 30. The list is already shown, so only a size follows, no second "show".
  relay.PopupShown({300, 260, 80, 60}, main, true);
  PaintBoth();
  relay.PopupHidden();
  PaintBoth();
  relay.PopupHidden();
  EXPECT_EQ(client.Said, (std::vector<std::string>{"paint view", "show", "size 100,100 40x20", "size 100,105 40x30",
                                                   "paint view", "paint popup", "hide", "paint view"}));
  EXPECT_FALSE(relay.PopupInView(main));
}

}  // namespace
}  // namespace lv
