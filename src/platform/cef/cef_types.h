#pragma once
// The engine's records and constants as the application code sees them. The values are the
// engine's published ones, so code written against them reads like the original host program.
#include <cstdint>
#include <limits>
#include <vector>

namespace lv {

struct TCefRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TCefRect&, const TCefRect&) = default;
};

struct TCefPoint {
  int32_t x = 0, y = 0;
  friend bool operator==(const TCefPoint&, const TCefPoint&) = default;
};

struct TCefRange {
  uint32_t from = 0, to_ = 0;
  friend bool operator==(const TCefRange&, const TCefRange&) = default;
};

struct TCefMouseEvent {
  int32_t x = 0, y = 0;
  uint32_t modifiers = 0;
  friend bool operator==(const TCefMouseEvent&, const TCefMouseEvent&) = default;
};

enum TCefMouseButtonType : int32_t { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };

enum TCefKeyEventType : int32_t {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
};

struct TCefKeyEvent {
  TCefKeyEventType kind = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int32_t windows_key_code = 0;
  int32_t native_key_code = 0;
  int32_t is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int32_t focus_on_editable_field = 0;
  friend bool operator==(const TCefKeyEvent&, const TCefKeyEvent&) = default;
};

enum : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1u << 0,
  EVENTFLAG_SHIFT_DOWN = 1u << 1,
  EVENTFLAG_CONTROL_DOWN = 1u << 2,
  EVENTFLAG_ALT_DOWN = 1u << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1u << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1u << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1u << 6,
  EVENTFLAG_COMMAND_DOWN = 1u << 7,
  EVENTFLAG_NUM_LOCK_ON = 1u << 8,
  EVENTFLAG_IS_KEY_PAD = 1u << 9,
  EVENTFLAG_IS_LEFT = 1u << 10,
  EVENTFLAG_IS_RIGHT = 1u << 11,
  EVENTFLAG_ALTGR_DOWN = 1u << 12,
  EVENTFLAG_IS_REPEAT = 1u << 13,
};

enum TCefPaintElementType : int32_t { PET_VIEW = 0, PET_POPUP = 1 };

// Where the engine would show what a link or a script opens.
enum TCefWindowOpenDisposition : int32_t {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB = 1,
  WOD_SINGLETON_TAB = 2,
  WOD_NEW_FOREGROUND_TAB = 3,
  WOD_NEW_BACKGROUND_TAB = 4,
  WOD_NEW_POPUP = 5,
  WOD_NEW_WINDOW = 6,
  WOD_SAVE_TO_DISK = 7,
  WOD_OFF_THE_RECORD = 8,
  WOD_IGNORE_ACTION = 9,
};

struct TCefScreenInfo {
  float device_scale_factor = 1.0f;
  int32_t depth = 0;
  int32_t depth_per_component = 0;
  int32_t is_monochrome = 0;
  TCefRect rect;
  TCefRect available_rect;
};

enum TCefLogSeverity : int32_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

using TCefColor = uint32_t;  // ARGB

enum TCefCompositionUnderlineStyle : int32_t {
  CEF_CUS_SOLID = 0,
  CEF_CUS_DOT = 1,
  CEF_CUS_DASH = 2,
  CEF_CUS_NONE = 3,
};

// One underlined clause of a composition; the range counts UTF-16 units of the composition text.
struct TCefCompositionUnderline {
  TCefRange range;
  TCefColor color = 0;
  TCefColor background_color = 0;
  int32_t thick = 0;
  TCefCompositionUnderlineStyle style = CEF_CUS_SOLID;
  friend bool operator==(const TCefCompositionUnderline&, const TCefCompositionUnderline&) = default;
};

using TCefCompositionUnderlineDynArray = std::vector<TCefCompositionUnderline>;

// The engine's "no range": replace the current selection, or the composition while there is one.
inline constexpr TCefRange kInvalidRange{std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};

}  // namespace lv
