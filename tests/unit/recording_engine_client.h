/*
 * Appends each load error and popup request to a public list, in the order of the calls, and
 * answers popups from a flag the test can set. The other callbacks do nothing or return an empty
 * or false answer. The lists have no lock, so a test must not read them while a callback may be
 * running.
 */
#pragma once
// An engine client that keeps the load errors and popups it is told of, for the tests of the
// navigation policies.
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/cef/engine_backend.h"

namespace lv {

// The defaulted comparison covers every field, so one added later takes part by itself; the
// printing operator below must be extended by hand.
struct TLoadError {
  std::string Frame;
  int Code;
  std::string Text, Url;
  friend bool operator==(const TLoadError&, const TLoadError&) = default;
};

struct TPopup {
  std::string Url;
  TCefWindowOpenDisposition Disposition;
  bool UserGesture;
  friend bool operator==(const TPopup&, const TPopup&) = default;
};

// GoogleTest finds these operators through the namespace of their argument and uses them to print
// values in a failed comparison.
inline std::ostream& operator<<(std::ostream& out, const TLoadError& e) {
  return out << e.Frame << " " << e.Code << " " << e.Text << " " << e.Url;
}
inline std::ostream& operator<<(std::ostream& out, const TPopup& p) {
  return out << p.Url << " " << p.Disposition << " " << p.UserGesture;
}

class TRecordingEngineClient : public IEngineClient {
 public:
  void EnginePaint(TCefPaintElementType, std::span<const TCefRect>, const void*, int, int) override {}
  TCefRect EngineGetViewRect() override { return {}; }
  bool EngineGetScreenInfo(TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool) override {}
  void EnginePopupSize(const TCefRect&) override {}
  bool EngineConsoleMessage(int, const std::string&, const std::string&, int) override { return false; }
  void EngineBeforeClose() override {}
  void EngineLoadError(const TCefFrameId& frame, int code, const std::string& text, const std::string& url) override {
    LoadErrors.push_back({frame, code, text, url});
  }
  // The request is recorded whatever the answer; returning true cancels the popup.
  bool EngineBeforePopup(const std::string& url, TCefWindowOpenDisposition disposition, bool gesture) override {
    Popups.push_back({url, disposition, gesture});
    return CancelPopups;
  }

  std::vector<TLoadError> LoadErrors;
  std::vector<TPopup> Popups;
  bool CancelPopups = true;
};

}  // namespace lv
