#include "app/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>

#include "commands/navigation_policy.h"
#include "platform/ui/application.h"

namespace lv {

TfmMain::TfmMain(const TCommandLine& commandLine, TCefApplication& engine, const TFrameOptions& frames)
    : Chromium(engine.Backend()),
      CEFSentinel([&backend = engine.Backend()] { return backend.ChildProcessCount(); }),
      paTop(new QWidget(this)),
      edUrl(new QLineEdit(paTop)),
      paDraw(new TBufferPanel(engine.DeviceScaleFactor, this)),
      FCommandLine(commandLine),
      FEngineApp(engine) {
  BuildControls();
  // Before the browser exists, so that its first paint finds the frame link. A link that falls
  // back to BMP between paints asks for the view again, so the host gets the latest picture.
  FHostLink.UseFrames(frames, [this] { Chromium.Invalidate(PET_VIEW); });
  WireLocalInput(engine.DeviceScaleFactor);
  WireRenderer();
  WireViewQuestions(engine.DeviceScaleFactor);
  WirePageEvents();
  // A failure in the creation step ends it where it happened; the window lives on regardless.
  try {
    FormCreate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lanternview: the window goes on without a browser: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "lanternview: the window goes on without a browser\n");
  }
  // A browser that had to wait is created the moment the engine is ready; the timer stays as the
  // fallback for an engine that does not say so.
  FEngineApp.WhenContextInitialized([this] {
    PostToMainThread(this, [this] {
      if (tmWaitInit.isActive()) tmWaitInitTimer();
    });
  });
}

void TfmMain::BuildControls() {
  setWindowTitle(kMainCaption);
  move(346, 245);
  resize(kClientWidth, kClientHeight);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  QFont urlFont("MS Sans Serif");
  urlFont.setPixelSize(19);
  edUrl->setFont(urlFont);
  edUrl->setText("about:blank");
  LayoutChildren();
  tmWaitInit.setInterval(300);
  QObject::connect(&tmWaitInit, &QTimer::timeout, this, [this] { tmWaitInitTimer(); });
}

void TfmMain::WireLocalInput(float scale) {
  paDraw->OnResize = [this] { paDrawResize(); };
  paDraw->setFocusPolicy(Qt::StrongFocus);
  paDraw->setMouseTracking(true);
  paDraw->setAttribute(Qt::WA_InputMethodEnabled);
  paDraw->installEventFilter(this);
  FDrawSurface = std::make_unique<TQtInputSurface>(*paDraw);
  FLocalInput = std::make_unique<TLocalInput>(Chromium, *this, *FDrawSurface, FDoubleClickMetrics, scale);
  FKeyboard = std::make_unique<TKeyboardInput>(Chromium);
  FComposer = std::make_unique<TImeComposer>(*FLocalInput);
  // The input method's windows follow the composition's characters as paDraw last received them.
  auto imeCursorRectangle = [this]() -> std::optional<QRect> {
    const std::optional<TCefRect> caret = ImeCursorRect(paDraw->CompositionBounds(), paDraw->CompositionRange());
    return caret ? std::optional<QRect>(paDraw->DeviceToWidget(*caret)) : std::nullopt;
  };
  FInputFilter = std::make_unique<TDrawInputFilter>(*paDraw, edUrl, *FLocalInput, *FKeyboard, *FComposer,
                                                    imeCursorRectangle);
  edUrl->installEventFilter(this);
}

void TfmMain::WireRenderer() {
  FRenderer = std::make_unique<TViewRenderer>(
      *paDraw, Chromium,
      [this](const uint8_t* bottomRow, ptrdiff_t rowStep, int width, int height, std::span<const TCefRect> changed) {
        FFrameRects.clear();
        for (const TCefRect& rect : changed) FFrameRects.push_back({rect.x, rect.y, rect.width, rect.height});
        FHostLink.SendFrame(TFramePicture{bottomRow, rowStep, width, height}, FFrameRects);
      },
      [this] { PostToMainThread(this, [this] { PendingResizeMsg(); }); });
  Chromium.OnPaint = [this](TCefPaintElementType kind, std::span<const TCefRect> rects, const void* buffer, int w,
                            int h) { FRenderer->ChromiumPaint(kind, rects, buffer, w, h); };
  Chromium.OnGetViewRect = [this](TCefRect& rect) { FRenderer->ChromiumGetViewRect(rect); };
  Chromium.OnGetScreenInfo = [this](TCefScreenInfo& info, bool& result) {
    FRenderer->ChromiumGetScreenInfo(info, result);
  };
  Chromium.OnPopupShow = [this](bool show) { FRenderer->ChromiumPopupShow(show); };
  Chromium.OnPopupSize = [this](const TCefRect& rect) { FRenderer->ChromiumPopupSize(rect); };
}

void TfmMain::WireViewQuestions(float scale) {
  FScreenMapping = std::make_unique<TScreenMapping>(*paDraw, scale);
  FViewCursor = std::make_unique<TViewCursor>(*paDraw, Chromium);
  FCompositionBounds =
      std::make_unique<TCompositionBounds>(*paDraw, [this] { PostToMainThread(this, [this] { RangeChangedMsg(); }); });
  Chromium.OnGetScreenPoint = [this](int32_t viewX, int32_t viewY, int32_t& screenX, int32_t& screenY, bool& result) {
    FScreenMapping->ChromiumGetScreenPoint(viewX, viewY, screenX, screenY, result);
  };
  Chromium.OnCursorChange = [this](TCefCursorHandle cursor, TCefCursorType cursorType, const TCefCursorInfo* info,
                                   bool& handled) {
    FViewCursor->ChromiumCursorChange(cursor, cursorType, info, handled);
  };
  Chromium.OnIMECompositionRangeChanged = [this](const TCefRange& range, std::span<const TCefRect> bounds) {
    FCompositionBounds->ChromiumIMECompositionRangeChanged(range, bounds);
  };
}

void TfmMain::WirePageEvents() {
  Chromium.OnConsoleMessage = [this](int level, const std::string& message, const std::string& source, int line,
                                     bool& result) {
    result = FHostLink.ChromiumConsoleMessage(level, message, source, line);
  };
  Chromium.OnLoadError = [this](const TCefFrameId& frame, int errorCode, const std::string& errorText,
                                const std::string& failedUrl) {
    Chromium.LoadString(LoadErrorPage(errorCode, errorText, failedUrl), frame);
  };
  Chromium.OnBeforePopup = [](const std::string&, TCefWindowOpenDisposition disposition, bool, bool& result) {
    result = ChromiumBeforePopup(disposition);
  };
  Chromium.OnTooltip = [](std::string&, bool& result) { result = false; };
  Chromium.OnBeforeClose = [this] { ChromiumBeforeClose(); };
  CEFSentinel.OnClose = [this] { CEFSentinelClose(); };
}

// The engine is shut down before the window goes: no callback can arrive any more.
TfmMain::~TfmMain() {
  FEngineApp.WhenContextInitialized(nullptr);
  FInputFilter.reset();
  FHostLink.Close();  // the host sees the draw connection end
  FRenderer.reset();  // the popup bitmap and the resize lock
  if (FCommandThread) FCommandThread->Stop();
  // Last: the watch stops only when everything else of the window is gone.
  FSuicideOrphan.reset();
}

void TfmMain::closeEvent(QCloseEvent* event) {
  bool canClose = false;
  FormCloseQuery(canClose);
  event->setAccepted(canClose);
  // A granted close ends the message loop, whether or not the window was ever shown.
  if (canClose) QCoreApplication::exit(0);
}

void TfmMain::FormCloseQuery(bool& canClose) {
  canClose = FCanClose;
  if (FClosing) return;
  FClosing = true;
  hide();
  Chromium.CloseBrowser(true);
}

void TfmMain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}

void TfmMain::FormHide() {
  Chromium.SendFocusEvent(false);
  Chromium.WasHidden(true);
}

void TfmMain::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Chromium.NotifyMoveOrResizeStarted();
}

// Engine thread.
void TfmMain::ChromiumBeforeClose() { CEFSentinel.Start(); }

void TfmMain::CEFSentinelClose() {
  FCanClose = true;
  PostToMainThread(this, [this] { close(); });
}

void TfmMain::FormCreate() {
  FLocalInput->ClearLastClick();
  edUrl->setCursorPosition(edUrl->text().size());
  // Armed before the links, and so also when the host refuses them: a hidden process whose host
  // has gone must not be left running forever, nor while a connect to a full queue waits.
  ArmWatchdog();
  ConnectDrawLink();
  InitializeBrowser();
}

void TfmMain::ArmWatchdog() {
  const auto parentID = static_cast<uint32_t>(FCommandLine.IntSwitch("parentID", 0));
  FSuicideOrphan = CreateSuicideOrphan(1)->setUpTheBomb(parentID);
}

void TfmMain::ConnectDrawLink() {
  FHostLink.ConnectDrawLink(FCommandLine.IntSwitch("drawPort", -1), [this](const std::string& host, uint16_t port) {
    auto handOff = std::make_shared<TMainThreadHandOff>(this);
    FCommandThread = TXmlCommandControlThread::Create(
        host, port,
        [this](TXmlCommandControlThread* sender, const TXmlDocument& xml, bool& terminate) {
          HandleXmlCommand(sender, xml, terminate);
        },
        {[handOff](const std::function<void()>& work) { handOff->Run(work); }, [handOff] { handOff->Abandon(); }},
        Chromium.Initialized());
  });
}

void TfmMain::HandleXmlCommand(TXmlCommandControlThread*, const TXmlDocument& xml, bool& terminate) {
  lv::HandleXmlCommand(*this, xml, terminate);
}

void TfmMain::SetHeaders(const std::string& headers) {
  // The engine keeps the headers; queued before the navigation that follows, so its first request carries them already.
  Chromium.SetExtraHeaders(ExtraRequestHeaders(headers));
}

void TfmMain::Quit() { QCoreApplication::exit(0); }

void TfmMain::IMESetComposition(const std::string& AText, const TCefCompositionUnderlineDynArray& AUnderlines,
                                const TCefRange& AReplacementRange, const TCefRange& ASelectionRange) {
  Chromium.IMESetComposition(AText, AUnderlines, AReplacementRange, ASelectionRange);
}

void TfmMain::IMECommitText(const std::string& AText, const TCefRange& AReplacementRange,
                            int32_t ARelativeCursorPos) {
  Chromium.IMECommitText(AText, AReplacementRange, ARelativeCursorPos);
}

void TfmMain::IMECancelComposition() { Chromium.IMECancelComposition(); }

void TfmMain::SetDrawSize(int32_t width, int32_t height) {
  // The engine renders at least 1 x 1 and at most the size of its private screen; a surface
  // outside that could never match the engine's picture and would resize forever.
  width = std::clamp(width, 1, kMaxViewWidth);
  height = std::clamp(height, 1, kMaxViewHeight);
  FDrawFollowsClient = false;
  const QRect at = paDraw->geometry();
  paDraw->SetBounds(at.x(), at.y(), width, paDraw->Height());
  paDraw->SetBounds(at.x(), at.y(), width, height);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == paDraw && event->type() == QEvent::UngrabMouse) Chromium.SendCaptureLostEvent();
  if (watched == edUrl && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return edUrlKeyPress(13);
  }
  return QWidget::eventFilter(watched, event);
}

bool TfmMain::edUrlKeyPress(char16_t key) {
  if (key != 13) return false;
  FRenderer->ResetResizeFlags();
  try {
    const TXmlDocument document = TXmlDocument::Parse(LoadUrlDocument(edUrl->text().toStdString()));
    bool terminate = false;
    HandleXmlCommand(nullptr, document, terminate);
  } catch (const std::exception& e) {
    // An empty box loads nothing and keeps the key.
    std::fprintf(stderr, "lanternview: the address box loads nothing: %s\n", e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "lanternview: the address box loads nothing\n");
    return false;
  }
  paDraw->setFocus();
  Chromium.SendFocusEvent(true);
  return true;
}

void TfmMain::InitializeBrowser() {
  if (FInitBrowserCalled) return;
  Chromium.Options.BackgroundColor = 0xFFFFFFFF;
  if (Chromium.CreateBrowser()) {
    BrowserCreated();
  } else {
    tmWaitInit.start();
  }
  FInitBrowserCalled = true;
}

void TfmMain::tmWaitInitTimer() {
  tmWaitInit.stop();
  if (Chromium.CreateBrowser()) {
    BrowserCreated();
  } else if (!Chromium.Initialized()) {
    tmWaitInit.start();
  }
}

void TfmMain::BrowserCreated() {
  // The engine queues every operation after the creation, so the host's early commands can run now.
  if (FCommandThread) FCommandThread->OpenGate();
}

void TfmMain::paDrawResize() { FRenderer->DoResize(); }

void TfmMain::PendingResizeMsg() { FRenderer->DoResize(); }

void TfmMain::RangeChangedMsg() { FCompositionBounds->RangeChangedMsg(); }

void TfmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutChildren();
}

void TfmMain::LayoutChildren() {
  const int w = width();
  paTop->setGeometry(0, 0, w, kTopPanelHeight);
  // edUrl keeps its right margin as the window grows: anchored left, right and top.
  edUrl->setGeometry(4, 1, std::max(0, w - (kClientWidth - 621)), 32);
  if (FDrawFollowsClient) paDraw->SetBounds(0, kTopPanelHeight, w, std::max(0, height() - kTopPanelHeight));
}

}  // namespace lv
