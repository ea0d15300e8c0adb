#pragma once
// Every DevTools method and event the engine uses, named once, by domain as the protocol groups
// them: a misspelt name is a compile error here instead of a command the browser refuses or an
// event nobody hears.
namespace lv::cdp {

namespace Browser {
inline constexpr char kClose[] = "Browser.close";
inline constexpr char kGetWindowForTarget[] = "Browser.getWindowForTarget";
inline constexpr char kSetDownloadBehavior[] = "Browser.setDownloadBehavior";
inline constexpr char kSetPermission[] = "Browser.setPermission";
inline constexpr char kSetWindowBounds[] = "Browser.setWindowBounds";
}  // namespace Browser

namespace Console {
inline constexpr char kEnable[] = "Console.enable";
// events
inline constexpr char kMessageAdded[] = "Console.messageAdded";
}  // namespace Console

namespace DeviceAccess {
inline constexpr char kCancelPrompt[] = "DeviceAccess.cancelPrompt";
inline constexpr char kEnable[] = "DeviceAccess.enable";
// events
inline constexpr char kDeviceRequestPrompted[] = "DeviceAccess.deviceRequestPrompted";
}  // namespace DeviceAccess

namespace Emulation {
inline constexpr char kSetDefaultBackgroundColorOverride[] = "Emulation.setDefaultBackgroundColorOverride";
inline constexpr char kSetFocusEmulationEnabled[] = "Emulation.setFocusEmulationEnabled";
}  // namespace Emulation

namespace FedCm {
inline constexpr char kDismissDialog[] = "FedCm.dismissDialog";
inline constexpr char kEnable[] = "FedCm.enable";
// events
inline constexpr char kDialogShown[] = "FedCm.dialogShown";
}  // namespace FedCm

namespace Fetch {
inline constexpr char kContinueRequest[] = "Fetch.continueRequest";
inline constexpr char kContinueWithAuth[] = "Fetch.continueWithAuth";
inline constexpr char kEnable[] = "Fetch.enable";
inline constexpr char kFailRequest[] = "Fetch.failRequest";
// events
inline constexpr char kAuthRequired[] = "Fetch.authRequired";
inline constexpr char kRequestPaused[] = "Fetch.requestPaused";
}  // namespace Fetch

namespace Input {
inline constexpr char kDispatchKeyEvent[] = "Input.dispatchKeyEvent";
inline constexpr char kDispatchMouseEvent[] = "Input.dispatchMouseEvent";
inline constexpr char kImeSetComposition[] = "Input.imeSetComposition";
inline constexpr char kInsertText[] = "Input.insertText";
}  // namespace Input

namespace Inspector {
inline constexpr char kEnable[] = "Inspector.enable";
// events
inline constexpr char kTargetCrashed[] = "Inspector.targetCrashed";
}  // namespace Inspector

namespace Network {
inline constexpr char kEnable[] = "Network.enable";
inline constexpr char kSetExtraHTTPHeaders[] = "Network.setExtraHTTPHeaders";
// events
inline constexpr char kLoadingFailed[] = "Network.loadingFailed";
inline constexpr char kLoadingFinished[] = "Network.loadingFinished";
inline constexpr char kRequestWillBeSent[] = "Network.requestWillBeSent";
inline constexpr char kResponseReceived[] = "Network.responseReceived";
}  // namespace Network

namespace Page {
inline constexpr char kAddScriptToEvaluateOnNewDocument[] = "Page.addScriptToEvaluateOnNewDocument";
inline constexpr char kEnable[] = "Page.enable";
inline constexpr char kGetFrameTree[] = "Page.getFrameTree";
inline constexpr char kHandleJavaScriptDialog[] = "Page.handleJavaScriptDialog";
inline constexpr char kNavigate[] = "Page.navigate";
inline constexpr char kSetInterceptFileChooserDialog[] = "Page.setInterceptFileChooserDialog";
inline constexpr char kSetLifecycleEventsEnabled[] = "Page.setLifecycleEventsEnabled";
// events
inline constexpr char kFrameDetached[] = "Page.frameDetached";
inline constexpr char kFrameNavigated[] = "Page.frameNavigated";
inline constexpr char kJavascriptDialogClosed[] = "Page.javascriptDialogClosed";
inline constexpr char kJavascriptDialogOpening[] = "Page.javascriptDialogOpening";
inline constexpr char kLifecycleEvent[] = "Page.lifecycleEvent";
inline constexpr char kWindowOpen[] = "Page.windowOpen";
}  // namespace Page

namespace Runtime {
inline constexpr char kAddBinding[] = "Runtime.addBinding";
inline constexpr char kEnable[] = "Runtime.enable";
inline constexpr char kEvaluate[] = "Runtime.evaluate";
inline constexpr char kRunIfWaitingForDebugger[] = "Runtime.runIfWaitingForDebugger";
// events
inline constexpr char kBindingCalled[] = "Runtime.bindingCalled";
inline constexpr char kExceptionThrown[] = "Runtime.exceptionThrown";
}  // namespace Runtime

namespace Storage {
inline constexpr char kGetCookies[] = "Storage.getCookies";
inline constexpr char kSetCookies[] = "Storage.setCookies";
}  // namespace Storage

namespace SystemInfo {
inline constexpr char kGetProcessInfo[] = "SystemInfo.getProcessInfo";
}  // namespace SystemInfo

namespace Target {
inline constexpr char kAttachToTarget[] = "Target.attachToTarget";
inline constexpr char kCloseTarget[] = "Target.closeTarget";
inline constexpr char kSetAutoAttach[] = "Target.setAutoAttach";
inline constexpr char kSetDiscoverTargets[] = "Target.setDiscoverTargets";
// events
inline constexpr char kAttachedToTarget[] = "Target.attachedToTarget";
inline constexpr char kDetachedFromTarget[] = "Target.detachedFromTarget";
inline constexpr char kTargetCrashed[] = "Target.targetCrashed";
inline constexpr char kTargetCreated[] = "Target.targetCreated";
inline constexpr char kTargetDestroyed[] = "Target.targetDestroyed";
inline constexpr char kTargetInfoChanged[] = "Target.targetInfoChanged";
}  // namespace Target

}  // namespace lv::cdp
