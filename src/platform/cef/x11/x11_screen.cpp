/*
 * Sets the X server's monitor and root window to one pixel size by writing RandR requests straight
 * onto the Xlib connection. SetMonitorSize drives the helpers: it checks the version, reads the
 * server's lists, finds or creates a mode of that size, puts it on the first output and switches
 * the first CRTC to it between two root resizes. Helpers that wait for a reply return failure to
 * it; the others send only, so a refusal reaches Xlib's error handler later.
 */
#include "platform/cef/x11/x11_screen.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Xlibint.h before the protocol header, which relies on its types; its min and max macros go.
#include <X11/Xlibint.h>
#include <X11/extensions/randrproto.h>
#undef min
#undef max

namespace lv {

namespace {

// The server's lists copied out of one GetResources reply. SetCrtc sends ConfigTimestamp back, so
// that the server can refuse a change based on an outdated configuration.
struct TResources {
  CARD32 ConfigTimestamp = 0;
  std::vector<CARD32> Crtcs, Outputs;
  std::vector<xRRModeInfo> Modes;
};

// Each request below holds the display lock only for itself; the connection is used by one thread.
bool QueryVersion(Display* dpy, int opcode) {
  LockDisplay(dpy);
  xRRQueryVersionReq* req;
  GetReq(RRQueryVersion, req);
  // GetReq fills this byte with the minor number as if it were a core request, so the extension's
  // major opcode has to replace it.
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRQueryVersion;
  req->majorVersion = 1;
  req->minorVersion = 2;
  xRRQueryVersionReply rep;
  const bool ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue) != 0;
  UnlockDisplay(dpy);
  // Comes after the unlock, because in synchronous mode it makes a round trip that takes the lock
  // itself.
  SyncHandle();
  return ok && (rep.majorVersion > 1 || rep.minorVersion >= 2);
}

// Fills `out` only once the whole reply is known to be long enough; on false it is unchanged.
bool GetResources(Display* dpy, int opcode, Window root, TResources& out) {
  LockDisplay(dpy);
  xRRGetScreenResourcesReq* req;
  GetReq(RRGetScreenResources, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRGetScreenResourcesCurrent;
  req->window = static_cast<CARD32>(root);
  xRRGetScreenResourcesReply rep;
  if (!_XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xFalse)) {
    UnlockDisplay(dpy);
    SyncHandle();
    return false;
  }
  // The reply counts its tail in 4-byte units. The tail has to be read in full before the unlock,
  // or its bytes would be taken for the next reply.
  std::vector<char> body(static_cast<size_t>(rep.length) * 4);
  _XReadPad(dpy, body.data(), static_cast<long>(body.size()));
  UnlockDisplay(dpy);
  SyncHandle();
  // One CRTC, one output and two modes need 2 * 4 + 2 * 32 = 72 bytes. The mode names that follow
  // are read but not used.
  const size_t need = (rep.nCrtcs + rep.nOutputs) * 4u + rep.nModes * sizeof(xRRModeInfo);
  if (body.size() < need) return false;
  out.ConfigTimestamp = rep.configTimestamp;
  const char* at = body.data();
  out.Crtcs.resize(rep.nCrtcs);
  std::memcpy(out.Crtcs.data(), at, rep.nCrtcs * 4u);
  at += rep.nCrtcs * 4u;
  out.Outputs.resize(rep.nOutputs);
  std::memcpy(out.Outputs.data(), at, rep.nOutputs * 4u);
  at += rep.nOutputs * 4u;
  out.Modes.resize(rep.nModes);
  std::memcpy(out.Modes.data(), at, rep.nModes * sizeof(xRRModeInfo));
  return true;
}

// Returns the new mode's id, or 0 on refusal, which no real mode has.
CARD32 CreateMode(Display* dpy, int opcode, Window root, int width, int height) {
  const std::string name = std::to_string(width) + "x" + std::to_string(height);
  LockDisplay(dpy);
  xRRCreateModeReq* req;
  // Requests are sized in 4-byte units: "1920x1080" has 9 characters and reserves 12 bytes, while
  // nameLength below still says 9.
  GetReqExtra(RRCreateMode, static_cast<unsigned>((name.size() + 3) & ~size_t{3}), req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRCreateMode;
  req->window = static_cast<CARD32>(root);
  std::memset(&req->modeInfo, 0, sizeof req->modeInfo);
  req->modeInfo.width = static_cast<CARD16>(width);
  req->modeInfo.height = static_cast<CARD16>(height);
  // A plausible refresh (60 Hz) for clients that divide by the totals.
  req->modeInfo.hTotal = static_cast<CARD16>(width);
  req->modeInfo.vTotal = static_cast<CARD16>(height);
  // For 1920 x 1080 this is 124416000, which divided by the totals gives 60 again.
  req->modeInfo.dotClock = static_cast<CARD32>(width) * static_cast<CARD32>(height) * 60u;
  req->modeInfo.nameLength = static_cast<CARD16>(name.size());
  std::memcpy(reinterpret_cast<char*>(req) + sz_xRRCreateModeReq, name.data(), name.size());
  xRRCreateModeReply rep;
  const bool ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue) != 0;
  UnlockDisplay(dpy);
  SyncHandle();
  return ok ? rep.mode : 0;
}

// `minor` picks between adding the mode to the output and deleting it from there.
void OutputMode(Display* dpy, int opcode, int minor, CARD32 output, CARD32 mode) {
  LockDisplay(dpy);
  xRRAddOutputModeReq* req;  // the delete request has the same layout
  GetReq(RRAddOutputMode, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = static_cast<CARD8>(minor);
  req->output = output;
  req->mode = mode;
  UnlockDisplay(dpy);
  SyncHandle();
}

// The mode must be off its outputs first: the server refuses to destroy one still in use.
void DestroyMode(Display* dpy, int opcode, CARD32 mode) {
  LockDisplay(dpy);
  xRRDestroyModeReq* req;
  GetReq(RRDestroyMode, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRDestroyMode;
  req->mode = mode;
  UnlockDisplay(dpy);
  SyncHandle();
}

// Needs at least one CRTC and one output in `resources`, which SetMonitorSize checks before
// calling.
bool SetCrtc(Display* dpy, int opcode, const TResources& resources, CARD32 mode) {
  LockDisplay(dpy);
  xRRSetCrtcConfigReq* req;
  // The 4 extra bytes hold the one output id that follows the fixed part of the request.
  GetReqExtra(RRSetCrtcConfig, 4, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRSetCrtcConfig;
  req->crtc = resources.Crtcs[0];
  req->timestamp = CurrentTime;
  req->configTimestamp = resources.ConfigTimestamp;
  req->x = 0;
  req->y = 0;
  req->mode = mode;
  req->rotation = 1;  // RR_Rotate_0
  req->pad = 0;
  const CARD32 output = resources.Outputs[0];
  std::memcpy(reinterpret_cast<char*>(req) + sz_xRRSetCrtcConfigReq, &output, 4);
  xRRSetCrtcConfigReply rep;
  const bool ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue) != 0;
  UnlockDisplay(dpy);
  SyncHandle();
  // A reply alone is no success: the server can answer and still report a refusal in its status.
  return ok && rep.status == 0;  // RRSetConfigSuccess
}

void SetScreen(Display* dpy, int opcode, Window root, int width, int height, int widthMm, int heightMm) {
  LockDisplay(dpy);
  xRRSetScreenSizeReq* req;
  GetReq(RRSetScreenSize, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->randrReqType = X_RRSetScreenSize;
  req->window = static_cast<CARD32>(root);
  req->width = static_cast<CARD16>(width);
  req->height = static_cast<CARD16>(height);
  req->widthInMillimeters = static_cast<CARD32>(widthMm);
  req->heightInMillimeters = static_cast<CARD32>(heightMm);
  UnlockDisplay(dpy);
  SyncHandle();
}

}  // namespace

// `ourMode` is 0 before the first call, and a failed call leaves it as it was.
TResult<> SetMonitorSize(Display* dpy, int width, int height, unsigned long& ourMode) {
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(dpy, "RANDR", &opcode, &firstEvent, &firstError) || !QueryVersion(dpy, opcode))
    return TError{TErrorCode::DisplayFailed, "the X server has no RandR 1.2"};
  const Window root = DefaultRootWindow(dpy);
  TResources resources;
  if (!GetResources(dpy, opcode, root, resources) || resources.Crtcs.empty() || resources.Outputs.empty())
    return TError{TErrorCode::DisplayFailed, "the X server reports no monitor"};
  Window ignored;
  int x = 0, y = 0;
  unsigned rootWidth = 0, rootHeight = 0, border = 0, depth = 0;
  // Asks the server for the root's present size, since Xlib's DisplayWidth and DisplayHeight keep
  // the values from when the connection was opened. Those fixed values also keep the ratios below
  // the same from call to call.
  XGetGeometry(dpy, root, &ignored, &x, &y, &rootWidth, &rootHeight, &border, &depth);
  // Keeps the server's dots per inch, which the browser may read from the physical size.
  const int screenNumber = DefaultScreen(dpy);
  const double mmPerPixelX = double(DisplayWidthMM(dpy, screenNumber)) / DisplayWidth(dpy, screenNumber);
  const double mmPerPixelY = double(DisplayHeightMM(dpy, screenNumber)) / DisplayHeight(dpy, screenNumber);
  // Rounds to the nearest millimetre and never down to 0: at 0.25 mm per pixel, 1002 pixels give
  // 250.5 and so 251 mm.
  auto setScreen = [&](int w, int h) {
    SetScreen(dpy, opcode, root, w, h, std::max(1, int(w * mmPerPixelX + 0.5)), std::max(1, int(h * mmPerPixelY + 0.5)));
  };

  CARD32 mode = 0;
  for (const auto& info : resources.Modes)
    if (info.width == width && info.height == height) mode = info.id;
  // Remembers whether the mode is new, so that a failure below removes only what this call added.
  const bool created = mode == 0;
  if (created && (mode = CreateMode(dpy, opcode, root, width, height)) == 0)
    return TError{TErrorCode::DisplayFailed,
                  "the X server refused a mode of " + std::to_string(width) + " x " + std::to_string(height)};
  // A CRTC accepts only a mode that its output lists.
  if (created) OutputMode(dpy, opcode, X_RRAddOutputMode, resources.Outputs[0], mode);
  // The monitor must always fit the root window: grow the root first, shrink it last.
  setScreen(std::max<int>(width, static_cast<int>(rootWidth)), std::max<int>(height, static_cast<int>(rootHeight)));
  // Any error from growing the root is handled here, before the monitor changes.
  XSync(dpy, False);
  if (!SetCrtc(dpy, opcode, resources, mode)) {
    if (created) {
      OutputMode(dpy, opcode, X_RRDeleteOutputMode, resources.Outputs[0], mode);
      DestroyMode(dpy, opcode, mode);
    }
    return TError{TErrorCode::DisplayFailed,
                  "the X server refused a monitor of " + std::to_string(width) + " x " + std::to_string(height)};
  }
  // From 1920 x 1080 to 1280 x 1440 the root goes through 1920 x 1440 before it ends at the new
  // size.
  setScreen(width, height);
  // Only now has the CRTC left the previous mode, so it can be taken off the output and destroyed.
  if (ourMode != 0 && ourMode != mode) {
    OutputMode(dpy, opcode, X_RRDeleteOutputMode, resources.Outputs[0], static_cast<CARD32>(ourMode));
    DestroyMode(dpy, opcode, static_cast<CARD32>(ourMode));
  }
  if (created) ourMode = mode;
  // Waits until the server has worked through the requests, so the new size is in place on return.
  XSync(dpy, False);
  return {};
}

}  // namespace lv
