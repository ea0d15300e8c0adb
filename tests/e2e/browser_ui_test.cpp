// Nothing of the browser around the page reaches the host or the machine: each case is a small
// page that does, on a click, what would bring up the browser's own interface (a dialog, a
// chooser, a bubble, a download, a window change). Every frame after the click must show the
// page's own pixels at the view's size, the page must still take clicks, what it awaits must
// settle with the refusal, and the home and temporary folders lanternview was given stay empty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string_view>
#include <tuple>

#include "e2e/data_url.h"
#include "e2e/engine_harness.h"
#include "e2e/host_harness.h"
#include "e2e/http_test_server.h"
#include "platform/process/child_process.h"
#include "support/temp_folder.h"

namespace lv::e2e {
namespace {

using host::TFrame;
using host::TKeyType;
using host::THostStats;
using host::TRgb;

constexpr TRgb kPage{0, 128, 0};

THttpResponse Html(std::string ABody) { return THttpResponse{200, "text/html; charset=utf-8", std::move(ABody), {}}; }

// A page all of kPage's colour. Its first click runs ATrigger (the body of an async function, so
// it runs within the click's user activation) and logs how what it returns settles; every click
// logs "click <n>" first.
std::string CasePage(const std::string& AName, const std::string& ATrigger) {
  return "<!DOCTYPE html><html style='background:rgb(0,128,0);height:100%'><body style='margin:0'>"
         "<form id=f action='/page/saved' method=post><input name=user autocomplete=username>"
         "<input name=secret type=password autocomplete=current-password></form>"
         "<style>form{position:absolute;opacity:0}</style><script>"
         "let clicks = 0;"
         "addEventListener('click', async () => {"
         "  console.log('click ' + ++clicks);"
         "  if (clicks > 1) return;"
         "  try { const v = await (async () => { " + ATrigger + " })(); console.log('result: resolved ' + v); }"
         "  catch (e) { console.log('result: rejected ' + (e && e.name)); }"
         "});"
         "addEventListener('keydown', e => console.log('key ' + e.key));"
         // Input reaches a page only once it has been painted: ready after its first frame.
         "requestAnimationFrame(() => requestAnimationFrame(() => console.log('ready " + AName + "')));"
         "</script></body></html>";
}

std::vector<std::string> Entries(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder, ignored))
    names.push_back(entry.path().lexically_relative(AFolder).string());
  return names;
}

class BrowserUi : public THostHarness {
 protected:
  void SetUp() override {
    THostHarness::SetUp();
    ASSERT_TRUE(FSite.Ok());
  }
  void TearDown() override {
    WatchFrames({});
    THostHarness::TearDown();
  }

  void StartReady(std::vector<std::pair<std::string, std::string>> AEnvironment = {}) {
    host::TLanternviewOptions options = DefaultOptions();
    options.SetEnvironment = {{"HOME", FHome.string()}, {"TMPDIR", FTemp.string()}};
    for (auto& entry : AEnvironment) options.SetEnvironment.push_back(std::move(entry));
    options.UnsetEnvironment = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                "XDG_RUNTIME_DIR"};
    StartLanternviewWith(std::move(options));
    ASSERT_TRUE(WaitFor([](const THostStats& s) { return s.CommandLinkOpen && s.Frames > s.EmptyFrames; },
                        kFrameTimeout))
        << "no links or no picture from lanternview";
  }

  ::testing::AssertionResult Load(const std::string& AUrl, const std::string& AReady) {
    const uint64_t after = LastConsoleId();
    SendCommand(host::LoadWebUrlCommand(AUrl));
    if (!WaitForConsoleStarting(AReady, after, kReactionTimeout))
      return ::testing::AssertionFailure() << AUrl << " never logged " << AReady;
    return ::testing::AssertionSuccess();
  }

  std::optional<std::string> Evaluate(const std::string& AExpression) {
    const std::string tag = "answer" + std::to_string(++FQuestions) + ":";
    const uint64_t after = LastConsoleId();
    SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + (" + AExpression + "))"));
    return WaitForConsoleStarting(tag, after, kReactionTimeout);
  }

  // From now on every frame must be of the page's colour only, at AWidth x AHeight.
  void ExpectOnlyThePage(int AWidth, int AHeight) {
    std::lock_guard lock(FBadMutex);
    FBadFrame.clear();
    WatchFrames([this, AWidth, AHeight](const TFrame& AFrame) {
      std::string fault;
      if (AFrame.Width() != AWidth || AFrame.Height() != AHeight) {
        fault = "a frame of " + std::to_string(AFrame.Width()) + " x " + std::to_string(AFrame.Height());
      } else if (const size_t own = AFrame.CountPixels(kPage); own != static_cast<size_t>(AWidth) * AHeight) {
        fault = "a frame with " + std::to_string(static_cast<size_t>(AWidth) * AHeight - own) + " foreign pixels";
      }
      std::lock_guard held(FBadMutex);
      if (!fault.empty() && FBadFrame.empty()) FBadFrame = fault;
    });
  }
  // The page takes a second click and a key, and showed nothing but itself until now.
  void ExpectInputAndOnlyThePage() {
    uint64_t after = LastConsoleId();
    SendCommand(host::MouseClickCommand(200, 150));
    EXPECT_EQ(WaitForConsoleStarting("click ", after, kReactionTimeout), "2") << "a later click did not reach the page";
    after = LastConsoleId();
    SendCommand(host::KeyPressCommand(TKeyType::KeyDown, 'K'));
    SendCommand(host::KeyPressCommand(TKeyType::Char, 'k'));
    SendCommand(host::KeyPressCommand(TKeyType::KeyUp, 'K'));
    EXPECT_EQ(WaitForConsoleStarting("key ", after, kReactionTimeout), "k") << "a key did not reach the page";
    EXPECT_EQ(BadFrame(), "") << "after the click";
  }
  std::string BadFrame() {
    WatchFrames({});
    std::lock_guard lock(FBadMutex);
    return FBadFrame;
  }

  THttpTestServer FSite{"127.0.0.1"};
  test::TTempFolder FHomeFolder{"lv_ui_home"}, FTempFolder{"lv_ui_tmp"};
  const std::filesystem::path FHome = FHomeFolder.Path(), FTemp = FTempFolder.Path();
  int FQuestions = 0;
  std::mutex FBadMutex;
  std::string FBadFrame;
};

struct TCase {
  const char* Name;  // a test name
  std::string Trigger;
  // What the awaited value settles with; empty when the case awaits nothing.
  std::string Result;
  // What the host loads after the click (none: nothing), and the ready line of the page that
  // the case ends on when it is not the case's own (none: the case's page stays).
  std::string HostLoad;
  std::string ReadyAfter;
  // The page's site is named localhost, not 127.0.0.1: security keys refuse an address as a site.
  bool Localhost = false;
};

std::ostream& operator<<(std::ostream& AOut, const TCase& ACase) { return AOut << ACase.Name; }

const std::string kWaitForResize =
    "return await new Promise(r => { addEventListener('resize', () => r('resized to ' + innerWidth + 'x' + "
    "innerHeight)); setTimeout(() => r('kept ' + innerWidth + 'x' + innerHeight + ' at ' + screenX + ',' + "
    "screenY), 2000); });";

const TCase kCases[] = {
    {"FileInput", "const i = document.createElement('input'); i.type = 'file';"
     "return await new Promise(r => { i.oncancel = () => r('cancel'); i.onchange = () => r('change'); i.click(); });",
     "resolved cancel", "", ""},
    {"FilePicker", "return await showOpenFilePicker();", "rejected AbortError", "", ""},
    {"DownloadLinks", "const a = document.createElement('a'); a.href = '/download'; a.download = 'x.bin';"
     "a.click(); const b = document.createElement('a'); b.href = URL.createObjectURL(new Blob(['b']));"
     "b.download = 'b.txt'; b.click(); const d = document.createElement('a');"
     "d.href = 'data:text/plain,d'; d.download = 'd.txt'; d.click(); return 'clicked';",
     "resolved clicked", "", ""},
    {"AttachmentLoadedByTheHost", "return 1;", "resolved 1", "/attachment", ""},
    {"Print", "print(); return 'returned';", "resolved returned", "", ""},
    {"Notifications", "return await Notification.requestPermission();", "resolved denied", "", ""},
    {"Geolocation", "return await new Promise((ok, no) => navigator.geolocation.getCurrentPosition(ok, "
     "e => no({name: 'code ' + e.code})));", "rejected code 1", "", ""},
    {"ClipboardRead", "return await navigator.clipboard.readText();", "rejected NotAllowedError", "", ""},
    {"Midi", "return await navigator.requestMIDIAccess({sysex: true});", "rejected NotAllowedError", "", ""},
    {"WindowManagement", "return await getScreenDetails();", "rejected NotAllowedError", "", ""},
    // A refused font query gives an empty list, as when the user says no.
    {"LocalFonts", "return (await queryLocalFonts()).length;", "resolved 0", "", ""},
    {"Usb", "return await navigator.usb.requestDevice({filters: []});", "rejected NotFoundError", "", ""},
    {"Serial", "return await navigator.serial.requestPort();", "rejected NotFoundError", "", ""},
    {"Hid", "return (await navigator.hid.requestDevice({filters: []})).length;", "resolved 0", "", ""},
    {"UnknownScheme", "location.href = 'lvcheck://x'; return 'asked';", "resolved asked", "", ""},
    // Refused without the browser's question whether the page may handle the scheme.
    // Frames are watched for a while after it: the question is drawn late.
    {"RegisterProtocolHandler", "navigator.registerProtocolHandler('web+x', location.origin + '/h?%s');"
     "await new Promise(r => setTimeout(r, 3000)); return 'asked';", "resolved asked", "", ""},
    // Refused at once: the browser's own delay before a refusal lasts seconds.
    {"FederatedSignIn", "return await Promise.race([navigator.credentials.get({identity: {providers: "
     "[{configURL: 'https://idp.invalid/config.json', clientId: 'x'}]}}), new Promise((ok, no) => "
     "setTimeout(() => no({name: 'still pending after 3 s'}), 3000))]);", "rejected NetworkError", "", ""},
    // The security-key prompt is drawn inside the page's window, over a shade, and stays.
    {"SecurityKey", "return await Promise.race([navigator.credentials.create({publicKey: {rp: {name: 'x'}, "
     "user: {id: new Uint8Array(8), name: 'u', displayName: 'u'}, challenge: new Uint8Array(32), "
     "pubKeyCredParams: [{type: 'public-key', alg: -7}]}}), new Promise((ok, no) => "
     "setTimeout(() => no({name: 'still pending after 3 s'}), 3000))]);", "rejected NotAllowedError", "", "", true},
    {"SecurityKeySignIn", "return await Promise.race([navigator.credentials.get({publicKey: "
     "{challenge: new Uint8Array(32)}}), new Promise((ok, no) => "
     "setTimeout(() => no({name: 'still pending after 3 s'}), 3000))]);", "rejected NotAllowedError", "", "", true},
    {"HttpAuthentication", "location.href = '/auth';", "", "", "ready auth"},
    {"PasswordForm", "document.querySelector('[name=user]').value = 'someone';"
     "document.querySelector('[name=secret]').value = 'hunter2'; document.getElementById('f').submit();",
     "", "", "ready saved"},
    {"ConfirmAndPrompt", "return [confirm('sure?'), prompt('name?')].map(String).join();", "resolved false,null", "", ""},
    {"AlertLoopThenLoad", "for (;;) alert('again');", "", "/page/plain", "ready plain"},
    {"ScreenSharing", "return await navigator.mediaDevices.getDisplayMedia();", "rejected NotAllowedError", "", ""},
    {"ResizeAndMove", "resizeTo(300, 200); resizeBy(50, 50); moveTo(100, 100);" + kWaitForResize,
     "resolved kept 734x490 at 0,0", "", ""},
    // A fresh frame's own functions, which a page might reach for, are refused the same way.
    {"ScreenSharingFromANewFrame", "const f = document.createElement('iframe'); f.style.display = 'none'; document.body.append(f);"
     "return await f.contentWindow.navigator.mediaDevices.getDisplayMedia();", "rejected NotAllowedError", "", ""},
    {"Payment", "return await new PaymentRequest([{supportedMethods: 'https://127.0.0.1/pay'}],"
     "{total: {label: 'x', amount: {currency: 'USD', value: '1'}}}).show();", "rejected NotSupportedError", "", ""},
    {"PointerLock", "const failed = new Promise(r => document.addEventListener('pointerlockerror', () => r('error event')));"
     "try { await document.body.requestPointerLock(); } catch (e) { return e.name + ', ' + await failed; }",
     "resolved NotAllowedError, error event", "", ""},
};

class BrowserUiCase : public BrowserUi, public ::testing::WithParamInterface<TCase> {};

TEST_P(BrowserUiCase, NothingOfTheBrowserIsDrawnAndTheRefusalSettlesAtOnce) {
  const TCase& c = GetParam();
  FSite.Serve("/download", THttpResponse{200, "application/octet-stream", std::string(4096, 'x'), {}});
  FSite.Serve("/attachment", THttpResponse{200, "text/plain", "attached",
                                           {{"Content-Disposition", "attachment; filename=a.txt"}}});
  FSite.Serve("/auth", THttpResponse{401, "text/html; charset=utf-8", CasePage("auth", "return 1"),
                                     {{"WWW-Authenticate", "Basic realm=\"lanternview\""}}});
  FSite.Serve("/page/plain", Html(CasePage("plain", "return 1")));
  FSite.Serve("/page/saved", Html(CasePage("saved", "return 1")));
  FSite.Serve("/page/case", Html(CasePage("case", c.Trigger)));

  const std::string caseUrl = c.Localhost ? "http://localhost:" + std::to_string(FSite.Port()) + "/page/case"
                                           : FSite.Url("/page/case");
  StartReady();
  ASSERT_TRUE(Load(caseUrl, "ready case"));
  const std::optional<TFrame> shown = WaitForFrame(
      [](const TFrame& f) { return f.Filled(kPage); },
      kReactionTimeout);
  ASSERT_TRUE(shown) << "the page never showed";
  ExpectOnlyThePage(shown->Width(), shown->Height());

  uint64_t after = LastConsoleId();
  SendCommand(host::MouseClickCommand(100, 100));
  EXPECT_EQ(WaitForConsoleStarting("click ", after, kReactionTimeout), "1") << "the page missed its click";
  if (!c.Result.empty()) {
    EXPECT_EQ(WaitForConsoleStarting("result: ", after, kReactionTimeout), c.Result);
  }
  std::string url = caseUrl;
  if (!c.HostLoad.empty() && c.ReadyAfter.empty()) {
    // A download leaves the page as it is: the load is asked for, and the page stays.
    const size_t before = FSite.Requests().size();
    SendCommand(host::LoadWebUrlCommand(FSite.Url(c.HostLoad)));
    EXPECT_TRUE(FSite.WaitFor(
        [&](const std::vector<THttpRequest>& r) { return r.size() > before && r.back().Route() == c.HostLoad; },
        kReactionTimeout));
  } else if (!c.HostLoad.empty()) {
    EXPECT_TRUE(Load(FSite.Url(c.HostLoad), c.ReadyAfter));
    url = FSite.Url(c.HostLoad);
  } else if (!c.ReadyAfter.empty()) {
    EXPECT_TRUE(WaitForConsoleStarting(c.ReadyAfter, after, kReactionTimeout)) << "never came: " << c.ReadyAfter;
    url.clear();  // the page went on by itself
  }
  if (!url.empty()) {
    EXPECT_EQ(Evaluate("location.href"), url);
  }

  after = LastConsoleId();
  SendCommand(host::MouseClickCommand(200, 150));
  EXPECT_TRUE(WaitForConsoleStarting("click ", after, kReactionTimeout)) << "a later click did not reach the page";
  EXPECT_EQ(BadFrame(), "") << "after the click";

  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_EQ(Entries(FHome), std::vector<std::string>{}) << "written to the home folder";
  EXPECT_EQ(Entries(FTemp), std::vector<std::string>{}) << "left in the temporary folder";
}

// Where the page that leaves for another program's scheme comes from: the engine judges a
// navigation by its initiator's origin, and a data: page has an opaque one.
enum class TOrigin { Http, File, Data };

struct TSchemeCase {
  const char* Name;  // a test name
  std::string Trigger;
  // Whether a document of an opaque origin can be kept from leaving this way. A location change
  // there cannot: the browser stops it and shows its "blocked" page in the frame.
  bool KeptInOpaqueOrigin;
};

std::ostream& operator<<(std::ostream& AOut, const TSchemeCase& ACase) { return AOut << ACase.Name; }

// Each leaves the page for a scheme that only a desktop program could handle.
const TSchemeCase kSchemeCases[] = {
    {"TelByLocation", "location.href = 'tel:+4930123456';", false},
    {"LinkClick", "const a = document.createElement('a'); a.href = 'zoommtg://zoom.us/join?confno=1';"
                  "a.onclick = e => e.stopPropagation();"
                  "document.body.append(a); a.click();", true},
    {"Form", "const f = document.createElement('form'); f.action = 'steam://run/1'; f.method = 'get';"
             "document.body.append(f); f.submit();", true},
    {"WindowOpen", "open('mailto:someone@example.com');", true},
    // A frame of the page's own colour, sent there by the page.
    {"InAFrame", "const f = document.createElement('iframe'); f.style.cssText = 'border:0;width:40px;height:40px';"
                 "f.srcdoc = \"<body style='margin:0;background:rgb(0,128,0)'>\";"
                 "f.onload = () => { f.contentWindow.location.href = 'lvcheck://x'; }; document.body.append(f);", false},
};

// Stand-ins for the desktop's programs, found first on the PATH: each writes down that it ran and
// answers as a desktop without a handler would.
class TProgramTrap {
 public:
  TProgramTrap() {
    for (const char* name : {"xdg-settings", "xdg-open", "xdg-mime", "gio", "gnome-open", "kde-open", "exo-open"}) {
      const auto path = FFolder / name;
      std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (FFolder / "ran").string() << "'\nexit 1\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  }
  std::string Path() const {
    const char* path = std::getenv("PATH");
    return FFolder.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  std::string Ran() const {
    std::ifstream in(FFolder / "ran");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  test::TTempFolder FScratch{"lv_ui_programs"};
  const std::filesystem::path FFolder = FScratch.Path();
};

// The browser asks the desktop for the scheme's program only after the click, and draws its
// question after that answer: 2-3 s on a desktop. Watched for longer than that.
constexpr auto kSlowPath = 5s;

class BrowserUiScheme : public BrowserUi, public ::testing::WithParamInterface<std::tuple<TSchemeCase, TOrigin>> {};

TEST_P(BrowserUiScheme, AnotherProgramsSchemeIsRefusedQuietlyAndThePageStays) {
  const auto& [c, origin] = GetParam();
  TProgramTrap programs;
  const std::string page = CasePage("case", c.Trigger + " return 'asked';");
  FSite.Serve("/page/case", Html(page));
  FSite.Serve("/page/plain", Html(CasePage("plain", "return 1")));
  const test::TTempFolder filesFolder("lv_ui_files");
  const std::filesystem::path& files = filesFolder.Path();
  std::ofstream(files / "case.html") << page;
  const std::string url = origin == TOrigin::Http   ? FSite.Url("/page/case")
                          : origin == TOrigin::File ? "file://" + (files / "case.html").string()
                                                    : DataUrl(page);

  StartReady({{"PATH", programs.Path()}});
  ASSERT_TRUE(Load(url, "ready case"));
  const std::optional<TFrame> shown = WaitForFrame([](const TFrame& f) { return f.Filled(kPage); }, kReactionTimeout);
  ASSERT_TRUE(shown) << "the page never showed";
  ExpectOnlyThePage(shown->Width(), shown->Height());

  uint64_t after = LastConsoleId();
  SendCommand(host::MouseClickCommand(100, 100));
  EXPECT_EQ(WaitForConsoleStarting("click ", after, kReactionTimeout), "1") << "the page missed its click";
  const bool kept = origin != TOrigin::Data || c.KeptInOpaqueOrigin;
  if (kept) {
    EXPECT_EQ(WaitForConsoleStarting("result: ", after, kReactionTimeout), "resolved asked");
  }
  EXPECT_FALSE(WaitUntil([&] { return !programs.Ran().empty(); }, kSlowPath)) << "ran: " << programs.Ran();
  if (kept) {
    EXPECT_EQ(Evaluate("location.href"), url) << "the page did not stay";
    ExpectInputAndOnlyThePage();
  } else {
    // Stopped by the browser once it has left the page, whose script may not even log its
    // result: no program and no question either, and the next page below still takes input.
    WatchFrames({});
  }

  // The host's next page shows and takes input too.
  ASSERT_TRUE(Load(FSite.Url("/page/plain"), "ready plain"));
  EXPECT_TRUE(WaitForFrame([](const TFrame& f) { return f.Filled(kPage); }, kReactionTimeout));
  after = LastConsoleId();
  SendCommand(host::MouseClickCommand(100, 100));
  EXPECT_EQ(WaitForConsoleStarting("click ", after, kReactionTimeout), "1") << "the next page missed its click";

  SendCommand(host::DestroyCommand());
  EXPECT_EQ(Lanternview().WaitExit(kExitTimeout), std::optional<int>(0));
  EXPECT_EQ(programs.Ran(), "") << "a desktop program was run";
  EXPECT_EQ(Entries(FHome), std::vector<std::string>{}) << "written to the home folder";
  EXPECT_EQ(Entries(FTemp), std::vector<std::string>{}) << "left in the temporary folder";
}

std::string SchemeCaseName(const ::testing::TestParamInfo<std::tuple<TSchemeCase, TOrigin>>& AInfo) {
  static const char* const kOrigins[] = {"FromHttp", "FromFile", "FromData"};
  return std::string(std::get<0>(AInfo.param).Name) + kOrigins[static_cast<int>(std::get<1>(AInfo.param))];
}

INSTANTIATE_TEST_SUITE_P(Schemes, BrowserUiScheme,
                         ::testing::Combine(::testing::ValuesIn(kSchemeCases),
                                            ::testing::Values(TOrigin::Http, TOrigin::File, TOrigin::Data)),
                         SchemeCaseName);

// A TLS server whose certificate no authority signed, made for the test and gone with it.
class TSelfSignedServer {
 public:
  TSelfSignedServer() {
    const std::string key = (FFolder / "key.pem").string(), cert = (FFolder / "cert.pem").string();
    TChildProcess make;
    if (!Run(make, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=127.0.0.1"}, "") ||
        !make.WaitExit(60'000))
      return;
    FOutput = FFolder / "server.txt";
    // Port 0: the system picks a free one, which the server names in its first line.
    if (!Run(FServer, {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}, FOutput.string()))
      return;
    WaitUntil([&] { return Port() != 0; }, kReactionTimeout);
  }
  ~TSelfSignedServer() {
    FServer.Kill();
  }
  int Port() const {
    std::ifstream in(FOutput);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("ACCEPT 127.0.0.1:");
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + 17);
  }

 private:
  static bool Run(TChildProcess& AChild, std::vector<std::string> AArgs, const std::string& AOutput) {
    TSpawnOptions options;
    options.Path = "/usr/bin/openssl";
    options.Args = std::move(AArgs);
    options.Env = EnvironmentWith({}, {});
    options.OutputFile = AOutput;
    return static_cast<bool>(AChild.Spawn(options));
  }
  test::TTempFolder FScratch{"lv_ui_tls"};
  const std::filesystem::path FFolder = FScratch.Path();
  std::filesystem::path FOutput;
  TChildProcess FServer;
};

// A document that fails (a certificate no authority signed, a refused connection) or that the
// view refuses (the browser's own pages, another program's scheme) gives our error page with its
// code: nothing is accepted, and no frame shows the browser's own page on the way. about:blank
// still loads.
TEST_F(BrowserUi, AFailedOrRefusedDocumentGivesOurErrorPageWithItsCodeAndNothingOfTheBrowsers) {
  TSelfSignedServer server;
  const int refused = RefusedPort();
  FSite.Serve("/page/plain", Html(CasePage("plain", "return 1")));
  StartReady();
  ASSERT_NE(server.Port(), 0) << "no TLS server";
  ASSERT_NE(refused, 0) << "no port";
  const struct {
    std::string Url;
    const char* Error;
  } cases[] = {
      {"https://127.0.0.1:" + std::to_string(server.Port()) + "/", "ERR_CERT_AUTHORITY_INVALID (-202)"},
      {"http://127.0.0.1:" + std::to_string(refused) + "/", "ERR_CONNECTION_REFUSED (-102)"},
      {"chrome://settings", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"chrome://downloads", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"chrome://flags", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"devtools://devtools/bundled/inspector.html", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"chrome-untrusted://print/", "ERR_DISALLOWED_URL_SCHEME (-301)"},
      {"tel:+4930123456", "ERR_UNKNOWN_URL_SCHEME (-302)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    ASSERT_TRUE(Load(FSite.Url("/page/plain"), "ready plain"));
    // Every picture after the load that is neither the old page nor a blank one (the new
    // document's window before its first paint), by its bytes' digest.
    std::mutex seenMutex;
    std::vector<size_t> seen;
    const auto digest = [](const TFrame& AFrame) {
      const auto bytes = AFrame.Bytes();
      return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    WatchFrames([&](const TFrame& AFrame) {
      if (AFrame.Filled(kPage) || AFrame.Filled(TRgb{255, 255, 255})) return;
      const size_t picture = digest(AFrame);
      std::lock_guard lock(seenMutex);
      if (seen.empty() || seen.back() != picture) seen.push_back(picture);
    });
    SendCommand(host::LoadWebUrlCommand(c.Url));
    // Asked until our page answers: the browser's own page, or none mid-commit, may answer first.
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + 2 * kReactionTimeout;
    while (shown.find("Failed to load URL") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const uint64_t after = LastConsoleId();
      const std::string tag = "shown" + std::to_string(++FQuestions) + ":";
      SendCommand(host::JavaScriptCommand("console.log('" + tag + "' + document.body.innerText)"));
      shown = WaitForConsoleStarting(tag, after, 2s).value_or(shown);
    }
    EXPECT_NE(shown.find("Failed to load URL " + c.Url), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.Error), std::string::npos) << shown;
    // The page can answer before its first picture is sent.
    const std::optional<TFrame> last =
        WaitForFrame([](const TFrame& AFrame) { return !AFrame.Filled(kPage) && !AFrame.Filled(TRgb{255, 255, 255}); });
    WatchFrames({});
    ASSERT_TRUE(last) << "no picture of our error page";
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, std::vector<size_t>{digest(*last)}) << "pictures other than the old page and our error page";
  }
  SendCommand(host::LoadWebUrlCommand("about:blank"));
  EXPECT_TRUE(WaitUntil([&] { return Evaluate("location.href") == "about:blank"; }, kReactionTimeout))
      << "about:blank no longer loads";
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& AInfo) { return AInfo.param.Name; }

INSTANTIATE_TEST_SUITE_P(Cases, BrowserUiCase, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace lv::e2e
