#pragma once
// The main window: URL box over the drawing surface, owner of the host link, the renderer and the
// browser component. Everything here runs on the main thread except the Chromium* handlers, which
// the engine raises on its own thread.
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/sentinel.h"
#include "app/switches.h"
#include "app/watchdog.h"
#include "commands/xml_commands.h"
#include "hostlink/command_link.h"
#include "hostlink/draw_link.h"
#include "input/draw_input_filter.h"
#include "input/ime_target.h"
#include "input/qt_input.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/chromium.h"
#include "render/buffer_panel.h"
#include "render/composition_bounds.h"
#include "render/screen_mapping.h"
#include "render/view_cursor.h"
#include "render/view_renderer.h"

namespace lv {

inline constexpr const char* kMainCaption = "Corvane 7: Chromium embedded framework (4_92)";
inline constexpr const char* kApplicationTitle = "Corvane 7: Chromium embedded framework (4)";
inline constexpr int kClientWidth = 734;
inline constexpr int kClientHeight = 523;
inline constexpr int kTopPanelHeight = 33;

class TfmMain : public QWidget, public ICommandTarget, public IImeTarget {
 public:
  // `engine` is the started engine application object: its backend and scale factor reach every
  // part of the window through their constructors. It must outlive the window.
  // `frames`: the frame socket and cap, checked at start-up (none: BMP per paint, as ever).
  TfmMain(const TCommandLine& commandLine, TCefApplication& engine, const TFrameOptions& frames = {});
  ~TfmMain() override;

  void InitializeBrowser();
  void HandleXmlCommand(TXmlCommandControlThread* sender, const TXmlDocument& xml, bool& terminate);

  // ICommandTarget
  TChromium& Browser() override { return Chromium; }
  void SetDrawSize(int32_t width, int32_t height) override;
  void SetHeaders(const std::string& headers) override;
  void Quit() override;

  // IImeTarget: the drawing surface's input-method events, passed on unchanged.
  void IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray& AUnderlines,
                         const TCefRange& AReplacementRange, const TCefRange& ASelectionRange) override;
  void IMECommitText(const std::string& AText, const TCefRange& AReplacementRange, int32_t ARelativeCursorPos) override;
  void IMECancelComposition() override;

  TLocalInput& LocalInput() { return *FLocalInput; }

  TChromium Chromium;
  TCEFSentinel CEFSentinel;
  QWidget* paTop;
  QLineEdit* edUrl;
  TBufferPanel* paDraw;
  QTimer tmWaitInit;

  TViewRenderer& Renderer() { return *FRenderer; }
  TScreenMapping& ScreenMapping() { return *FScreenMapping; }
  TViewCursor& ViewCursor() { return *FViewCursor; }
  TCompositionBounds& CompositionBounds() { return *FCompositionBounds; }
  THostLink& HostLink() { return FHostLink; }
  // No window shows the view: only the frames read it.
  void RenderForHostOnly() { FRenderer->SetFramesOnly(true); }
  bool InitBrowserCalled() const { return FInitBrowserCalled; }
  bool Closing() const { return FClosing; }
  bool CanClose() const { return FCanClose; }
  bool WatchdogArmed() const { return FSuicideOrphan && FSuicideOrphan->Armed(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Enter in the URL box loads its text; returns whether the key was consumed.
  bool edUrlKeyPress(char16_t key);
  void BuildControls();
  void WireLocalInput(float scale);
  void WireRenderer();
  void WireViewQuestions(float scale);
  void WirePageEvents();
  void FormCreate();
  void ConnectDrawLink();
  void FormCloseQuery(bool& canClose);
  void FormHide();
  void ChromiumBeforeClose();
  void CEFSentinelClose();
  void ArmWatchdog();
  void tmWaitInitTimer();
  void BrowserCreated();
  void paDrawResize();
  void PendingResizeMsg();
  void RangeChangedMsg();
  void LayoutChildren();

  const TCommandLine& FCommandLine;
  TCefApplication& FEngineApp;
  THostLink FHostLink;
  std::vector<TFrameRect> FFrameRects;  // engine thread: a frame's changed rectangles
  TQtDoubleClickMetrics FDoubleClickMetrics;
  std::unique_ptr<TQtInputSurface> FDrawSurface;
  std::unique_ptr<TLocalInput> FLocalInput;
  std::unique_ptr<TKeyboardInput> FKeyboard;
  std::unique_ptr<TImeComposer> FComposer;
  std::unique_ptr<TDrawInputFilter> FInputFilter;
  std::shared_ptr<TXmlCommandControlThread> FCommandThread;
  std::shared_ptr<ISuicideOrphan> FSuicideOrphan;
  std::unique_ptr<TViewRenderer> FRenderer;
  // Screen point, cursor and IME composition bounds for the engine.
  std::unique_ptr<TScreenMapping> FScreenMapping;
  std::unique_ptr<TViewCursor> FViewCursor;
  std::unique_ptr<TCompositionBounds> FCompositionBounds;
  bool FInitBrowserCalled = false;
  bool FClosing = false;
  bool FCanClose = false;
  bool FDrawFollowsClient = true;  // paDraw fills the client area below paTop
};

}  // namespace lv
