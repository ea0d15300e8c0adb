#include "app/main_form.h"

#include <QResizeEvent>

#include "platform/ui/application.h"

namespace lv {

TfmMain::TfmMain(const TCommandLine& commandLine)
    : paTop(new QWidget(this)),
      edUrl(new QLineEdit(paTop)),
      paDraw(new TBufferPanel(this)),
      FCommandLine(commandLine) {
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
  paDraw->OnResize = [this] { paDrawResize(); };

  FRenderer = std::make_unique<TViewRenderer>(
      *paDraw, Chromium, [this](const TBitmap32& view) { FHostLink.SendFrame(view.Bits(), view.Width(), view.Height()); },
      [this] { PostToMainThread(this, [this] { PendingResizeMsg(); }); });
  Chromium.OnPaint = [this](TCefPaintElementType kind, std::span<const TCefRect> rects, const void* buffer, int w,
                            int h) { FRenderer->ChromiumPaint(kind, rects, buffer, w, h); };
  Chromium.OnGetViewRect = [this](TCefRect& rect) { FRenderer->ChromiumGetViewRect(rect); };
  Chromium.OnGetScreenInfo = [this](TCefScreenInfo& info, bool& result) {
    FRenderer->ChromiumGetScreenInfo(info, result);
  };
  Chromium.OnPopupShow = [this](bool show) { FRenderer->ChromiumPopupShow(show); };
  Chromium.OnPopupSize = [this](const TCefRect& rect) { FRenderer->ChromiumPopupSize(rect); };
  Chromium.OnConsoleMessage = [this](int level, const std::string& message, const std::string& source, int line,
                                     bool& result) {
    result = FHostLink.ChromiumConsoleMessage(level, message, source, line);
  };

  // A failure in the creation step ends it where it happened; the window lives on regardless.
  try {
    FormCreate();
  } catch (...) {
  }
}

TfmMain::~TfmMain() { FHostLink.Shutdown(); }

void TfmMain::FormCreate() {
  paDraw->Transparent = false;
  edUrl->setCursorPosition(edUrl->text().size());
  ConnectDrawLink();
  InitializeBrowser();
}

void TfmMain::ConnectDrawLink() {
  FHostLink.ConnectDrawLink(FCommandLine.IntSwitch("drawPort", -1), nullptr);
}

void TfmMain::InitializeBrowser() {
  if (FInitBrowserCalled) return;
  Chromium.Options.BackgroundColor = 0xFFFFFFFF;
  Chromium.Options.ApplicationCache = STATE_ENABLED;
  if (!Chromium.CreateBrowser()) tmWaitInit.start();
  FInitBrowserCalled = true;
}

void TfmMain::tmWaitInitTimer() {
  tmWaitInit.stop();
  if (!Chromium.CreateBrowser() && !Chromium.Initialized()) tmWaitInit.start();
}

void TfmMain::paDrawResize() { FRenderer->DoResize(); }

void TfmMain::PendingResizeMsg() { FRenderer->DoResize(); }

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
