#pragma once
// The input method over the protocol: the composition commands, and the composition's character
// bounds, for which the protocol has no event. A script of ours, run in a world of its own in every
// document of the page, measures the composition's characters as the page changes and hands them
// over through a binding (Runtime.bindingCalled). Free of I/O, so each rule is tested on its own.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_cursor.h"

namespace lv {

inline constexpr char kImeBindingName[] = "lanternviewImeBounds";
inline constexpr char kImeWorldName[] = "lanternview-ime";
// More characters than any composition has; a longer report is refused whole.
inline constexpr size_t kMaxImeBounds = 4096;

using TProtocolCommand = std::pair<std::string, nlohmann::json>;

// The commands, in order, that install the binding and the script on a page session.
std::vector<TProtocolCommand> ImeReportingCommands();
const std::string& ImeBoundsScript();

struct TImeBoundsReport {
  TCefRange Range;
  TCefRectDynArray Bounds;  // logical view pixels
  friend bool operator==(const TImeBoundsReport&, const TImeBoundsReport&) = default;
};
// The report in a Runtime.bindingCalled event's params; none when the event is another binding's
// or its payload is not a well-formed report.
std::optional<TImeBoundsReport> ImeBoundsFromBinding(const nlohmann::json& params);

// Text length in UTF-16 units, the unit of every range here.
uint32_t Utf16Length(const std::string& utf8);

// Input.imeSetComposition; the replacement range goes along only when it is a real one, and a
// selection that is not one puts the caret after the text.
nlohmann::json ImeSetCompositionParams(const std::string& text, const TCefRange& replacementRange,
                                       const TCefRange& selectionRange);
// Commits `text`: Input.insertText, preceded when a replacement range is given by a composition of
// the same text over that range, since insertText itself replaces only the composition or the
// selection.
std::vector<TProtocolCommand> ImeCommitCommands(const std::string& text, const TCefRange& replacementRange);
// An empty composition removes the one in progress and leaves the text as it was.
TProtocolCommand ImeCancelCommand();

}  // namespace lv
