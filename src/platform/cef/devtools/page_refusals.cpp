#include "platform/cef/devtools/page_refusals.h"

#include "platform/cef/devtools/url_schemes.h"

namespace lv {

// What a page may ask the user for and gets refused; things granted without asking stay as they are.
std::vector<nlohmann::json> DeniedPermissions() {
  std::vector<nlohmann::json> list;
  for (const char* name :
       {"geolocation", "notifications", "midi", "clipboard-read", "window-management", "local-fonts",
        "display-capture", "camera", "microphone", "idle-detection", "storage-access", "top-level-storage-access",
        "keyboard-lock", "pointer-lock", "speaker-selection", "captured-surface-control"})
    list.push_back({{"name", name}});
  list.push_back({{"name", "midi"}, {"sysex", true}});
  return list;
}

// The last resort, for what the browser lets through however it is set: screen sharing and a
// payment sheet shade the page for a few frames before their refusal, a security key's request
// shades it until a key answers, pointer lock is granted,
// and a window move or resize that the X side refuses is first laid out at the asked size (the
// page sees resize events there and back). Each is refused here, in every frame before its own
// scripts run, as a user's "no" or a window manager's refusal would. The originals are kept
// nowhere a page could reach them.
// A navigation to a scheme that is not the engine's own is stopped by the browser's URL filters
// before any program is looked for, but then the frame shows the browser's "blocked" page in
// place of the page. So the page's own ways there are cancelled first, and the page stays: the
// navigate event (any navigation of a frame by itself or by a same-origin document), links and
// forms (a document of an opaque origin has no navigate events) and window.open.
std::string RefusalScript() {
  return std::string(R"((() => {
  const refuse = (proto, name, refusal) => {
    if (!proto || typeof proto[name] !== 'function') return;
    const replacement = {[name]() { return refusal.call(this, ...arguments); }}[name];
    Object.defineProperty(proto, name, {value: replacement, writable: true, enumerable: true, configurable: true});
  };
  const no = (name, message) => Promise.reject(new DOMException(message, name));
  if (self.MediaDevices) refuse(MediaDevices.prototype, 'getDisplayMedia', () => no('NotAllowedError', 'Permission denied'));
  if (self.PaymentRequest) refuse(PaymentRequest.prototype, 'show', () => no('NotSupportedError', 'Payment method not supported'));
  if (self.Element) refuse(Element.prototype, 'requestPointerLock', function () {
    const document = this.ownerDocument;
    setTimeout(() => document.dispatchEvent(new Event('pointerlockerror')));
    return no('NotAllowedError', 'Pointer lock denied');
  });
  for (const name of ['moveTo', 'moveBy', 'resizeTo', 'resizeBy']) refuse(self, name, () => undefined);
  if (self.Navigator) refuse(Navigator.prototype, 'registerProtocolHandler', () => undefined);
  // A security key's request shades the page and asks in the page's own window until a key answers.
  if (self.CredentialsContainer) for (const name of ['create', 'get']) {
    const original = CredentialsContainer.prototype[name];
    refuse(CredentialsContainer.prototype, name, function (options) {
      if (options && options.publicKey) return no('NotAllowedError', 'The operation either timed out or was not allowed.');
      return original.call(this, ...arguments);
    });
  }
  const own = new Set()") + OwnProtocolsScript() + R"();
  const URL = self.URL, has = Set.prototype.has, protocolOf = Object.getOwnPropertyDescriptor(URL.prototype, 'protocol').get;
  const foreign = (url, base) => {
    try { return !has.call(own, protocolOf.call(new URL(url, base))); } catch (e) { return false; }
  };
  if (self.navigation) self.navigation.addEventListener('navigate', e => {
    if (e.cancelable && foreign(e.destination.url)) e.preventDefault();
  });
  if (!self.document) return;
  const linkOf = e => e.composedPath().find(n => (n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement) && n.hasAttribute('href'));
  for (const type of ['click', 'auxclick']) self.addEventListener(type, e => {
    const link = linkOf(e);
    if (link && foreign(link.href)) e.preventDefault();
  }, true);
  // Read through the prototype: a form's own field named "action" hides the property.
  const formAction = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;
  const actionOf = (form, submitter) =>
    (submitter && submitter.hasAttribute('formaction')) ? submitter.formAction : formAction.call(form);
  self.addEventListener('submit', e => { if (foreign(actionOf(e.target, e.submitter))) e.preventDefault(); }, true);
  const submit = HTMLFormElement.prototype.submit;
  refuse(HTMLFormElement.prototype, 'submit', function () {
    if (!foreign(formAction.call(this))) return submit.call(this);
  });
  const open = self.open;
  refuse(self, 'open', function (url, ...rest) {
    if (url !== undefined && foreign(String(url), self.document.baseURI)) return null;
    return open.call(this, url, ...rest);
  });
})();)";
}

}  // namespace lv
