/*
 * Builds the protocol commands that set, commit and cancel an input-method composition, and
 * supplies and decodes the page script that reports where its characters are. The script listens
 * to composition and input events, measures the text and passes a JSON string with from, to and
 * bounds to the binding; ImeBoundsFromBinding turns that string back into a typed report or
 * refuses it. Both ends of that format live here, so the keys and the x, y, width, height order
 * must change together. The script also spells the binding's name out literally, so it has to
 * match kImeBindingName.
 */
#include "platform/cef/devtools/ime_protocol.h"

#include <cmath>
#include <limits>

#include "platform/cef/devtools/protocol_names.h"

namespace lv {

namespace {

// Runs once per document in our own world, which the page's scripts cannot see; the binding is
// exposed to that world alone. Measures without touching the page's DOM: fields by the font's
// advance widths, other editable text by DOM ranges.
constexpr char kScript[] = R"JS((() => {
  const report = globalThis.lanternviewImeBounds;
  if (typeof report !== 'function' || globalThis.lanternviewImeInstalled) return;
  globalThis.lanternviewImeInstalled = true;
  const context = new OffscreenCanvas(1, 1).getContext('2d');
  const px = (value) => parseFloat(value) || 0;
  const isField = (el) => !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA');
  let start = 0;

  // This frame's viewport in the top frame's, through same-origin parents.
  const frameOffset = () => {
    let x = 0, y = 0;
    try {
      for (let w = window; w !== w.top && w.frameElement; w = w.parent) {
        const frame = w.frameElement, box = frame.getBoundingClientRect();
        const style = w.parent.getComputedStyle(frame);
        x += box.left + frame.clientLeft + px(style.paddingLeft);
        y += box.top + frame.clientTop + px(style.paddingTop);
      }
    } catch (e) {}
    return [x, y];
  };

  // A field's characters on one line each of its hard lines; soft wrapping is not followed.
  const fieldRects = (field, from, to) => {
    const style = getComputedStyle(field), box = field.getBoundingClientRect();
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    context.letterSpacing = style.letterSpacing === 'normal' ? '0px' : style.letterSpacing;
    const lineHeight = style.lineHeight === 'normal' ? px(style.fontSize) * 1.2 : px(style.lineHeight);
    const left = box.left + field.clientLeft + px(style.paddingLeft) - field.scrollLeft;
    const top = box.top + field.clientTop + px(style.paddingTop) - field.scrollTop;
    const contentHeight = field.clientHeight - px(style.paddingTop) - px(style.paddingBottom);
    const multiline = field.tagName === 'TEXTAREA';
    const text = field.value, rects = [];
    for (let i = from; i < to; i++) {
      const lineStart = multiline ? text.lastIndexOf('\n', i - 1) + 1 : 0;
      const line = multiline ? text.slice(0, lineStart).split('\n').length - 1 : 0;
      const x0 = context.measureText(text.slice(lineStart, i)).width;
      const x1 = context.measureText(text.slice(lineStart, i + 1)).width;
      // A single-line field centres its line.
      const y = multiline ? top + line * lineHeight : top + Math.max(0, (contentHeight - lineHeight) / 2);
      rects.push([left + x0, y, x1 - x0, lineHeight]);
    }
    return rects;
  };

  const textRects = (node, from, to) => {
    const range = document.createRange(), rects = [];
    for (let i = from; i < to; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getBoundingClientRect();
      rects.push([box.left, box.top, box.width, box.height]);
    }
    return rects;
  };

  const send = (from, to, rects) => {
    const [ox, oy] = frameOffset();
    const bounds = rects.map(([x, y, w, h]) => {
      const left = Math.floor(x + ox), top = Math.floor(y + oy);
      return [left, top, Math.ceil(x + ox + w) - left, Math.ceil(y + oy + h) - top];
    });
    report(JSON.stringify({from, to, bounds}));
  };

  const target = (event) => event.composedPath()[0];
  addEventListener('compositionstart', (event) => {
    const el = target(event), selection = getSelection();
    start = isField(el) ? (el.selectionStart ?? 0)
                        : (selection && selection.rangeCount ? selection.getRangeAt(0).startOffset : 0);
  }, true);
  // The composition's text is in the document once its input event comes.
  addEventListener('input', (event) => {
    if (!event.isComposing) return;
    const el = target(event), data = event.data ?? '', length = data.length;
    if (isField(el)) return send(start, start + length, fieldRects(el, start, start + length));
    const selection = getSelection(), node = selection && selection.focusNode;
    if (!node || node.nodeType !== 3) return send(start, start + length, []);
    let from = node.data.indexOf(data, Math.max(0, Math.min(start, selection.focusOffset - length)));
    if (from < 0) from = Math.max(0, selection.focusOffset - length);
    send(from, from + length, textRects(node, from, Math.min(from + length, node.data.length)));
  }, true);
  addEventListener('compositionend', (event) => {
    const el = target(event), selection = getSelection();
    const caret = isField(el) ? (el.selectionEnd ?? 0) : (selection ? selection.focusOffset : 0);
    send(caret, caret, []);
  }, true);
})();
)JS";

// Reads one end of a range. A fraction is refused instead of rounded, because a character index
// has none.
std::optional<uint32_t> RangeEnd(const nlohmann::json& value) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
  // An unsigned value of 2^63 or more turns negative in this conversion, so the check below
  // refuses it as well.
  const auto number = value.get<int64_t>();
  if (number < 0 || number > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Reads one rectangle value as a whole number. The limit is 2^28, so the sum of two accepted
// values is at most 2^29 and fits in an int32_t.
std::optional<int32_t> Coordinate(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // Far beyond any screen, yet safe to add two of.
  constexpr double kLimit = 1 << 28;
  // Must come before the cast, since converting a double that is out of range is undefined. NaN
  // needs the isfinite test: it compares false with both limits and would slip through.
  if (!std::isfinite(number) || number < -kLimit || number > kLimit) return std::nullopt;
  // Floor and not a plain cast, which rounds toward zero: -0.5 becomes -1 here, where a cast would
  // give 0 and shift positions left of the view by a pixel.
  return static_cast<int32_t>(std::floor(number));
}

}  // namespace

// Built once on the first call; the reference stays valid until the program ends.
const std::string& ImeBoundsScript() {
  static const std::string script = kScript;
  return script;
}

// The binding has to come first. The script runs at once in documents already open and returns
// without adding its listeners when the binding is not there, so with the order reversed those
// documents would not report.
std::vector<TProtocolCommand> ImeReportingCommands() {
  return {
      {cdp::Runtime::kAddBinding, {{"name", kImeBindingName}, {"executionContextName", kImeWorldName}}},
      {cdp::Page::kAddScriptToEvaluateOnNewDocument,
       {{"source", ImeBoundsScript()}, {"worldName", kImeWorldName}, {"runImmediately", true}}},
  };
}

std::optional<TImeBoundsReport> ImeBoundsFromBinding(const nlohmann::json& params) {
  // The object test guards value(), which throws on any other JSON type.
  if (!params.is_object() || params.value("name", "") != kImeBindingName) return std::nullopt;
  const auto payloadText = params.find("payload");
  if (payloadText == params.end() || !payloadText->is_string()) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so falls out at the next line.
  const auto payload = nlohmann::json::parse(payloadText->get<std::string>(), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  // The iterators are compared with end() before bounds is dereferenced, and the size is capped
  // before any memory is reserved for it.
  const auto from = payload.find("from"), to = payload.find("to"), bounds = payload.find("bounds");
  if (from == payload.end() || to == payload.end() || bounds == payload.end() || !bounds->is_array() ||
      bounds->size() > kMaxImeBounds)
    return std::nullopt;
  // An empty range is accepted: when a composition ends, the script sends the caret as both from
  // and to, with no bounds.
  const auto rangeFrom = RangeEnd(*from), rangeTo = RangeEnd(*to);
  if (!rangeFrom || !rangeTo || *rangeTo < *rangeFrom) return std::nullopt;
  // The number of bounds is not compared with the length of the range, since the script sends a
  // filled range with an empty list when the focus is not in a text node.
  TImeBoundsReport report{{*rangeFrom, *rangeTo}, {}};
  report.Bounds.reserve(bounds->size());
  // One bad rectangle refuses the whole report; skipping it would move every later rectangle to
  // the wrong character. The script has already rounded outwards: x 10.4 with width 7.2 spans 10.4
  // to 17.6 and arrives as x 10, width 8.
  for (const auto& rect : *bounds) {
    if (!rect.is_array() || rect.size() != 4) return std::nullopt;
    const auto x = Coordinate(rect[0]), y = Coordinate(rect[1]), w = Coordinate(rect[2]), h = Coordinate(rect[3]);
    if (!x || !y || !w || !h || *w < 0 || *h < 0) return std::nullopt;
    report.Bounds.push_back({*x, *y, *w, *h});
  }
  return report;
}

// Counts lead bytes instead of decoding. "a" (1 byte), U+20AC (3 bytes) and U+1F600 (4 bytes) make
// 8 bytes and give 1 + 1 + 2 = 4 units. The text is taken to be valid UTF-8; nothing here checks
// it.
uint32_t Utf16Length(const std::string& utf8) {
  uint32_t units = 0;
  for (const char c : utf8) {
    // Where char is signed, 0xF0 would be negative and fail the comparison with 0xF0 below, so a
    // surrogate pair would count as one unit.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

nlohmann::json ImeSetCompositionParams(const std::string& text, const TCefRange& replacementRange,
                                       const TCefRange& selectionRange) {
  const uint32_t length = Utf16Length(text);
  // A reversed range counts as no selection. For "ab" without a selection both ends become 2, the
  // caret after the text; a range of 0 to 1 is passed on as it is.
  const bool selection = selectionRange != kInvalidRange && selectionRange.from <= selectionRange.to_;
  nlohmann::json params{{"text", text},
                        {"selectionStart", selection ? selectionRange.from : length},
                        {"selectionEnd", selection ? selectionRange.to_ : length}};
  // Without a usable range the two keys are left out altogether, so no placeholder numbers reach
  // the browser.
  if (replacementRange != kInvalidRange && replacementRange.from <= replacementRange.to_) {
    params["replacementStart"] = replacementRange.from;
    params["replacementEnd"] = replacementRange.to_;
  }
  return params;
}

std::vector<TProtocolCommand> ImeCommitCommands(const std::string& text, const TCefRange& replacementRange) {
  std::vector<TProtocolCommand> commands;
  // Same test as in ImeSetCompositionParams, so whenever this command is sent it does carry the
  // replacement keys. To replace 2 to 5 with "ok", the composition first takes over that range,
  // then the insert below replaces the composition, and "ok" ends up in the text once. The order
  // therefore matters.
  if (replacementRange != kInvalidRange && replacementRange.from <= replacementRange.to_)
    commands.emplace_back(cdp::Input::kImeSetComposition, ImeSetCompositionParams(text, replacementRange, kInvalidRange));
  commands.emplace_back(cdp::Input::kInsertText, nlohmann::json{{"text", text}});
  return commands;
}

// The same parameters that ImeSetCompositionParams gives for empty text with no ranges: length 0
// puts both selection ends at 0, and there are no replacement keys.
TProtocolCommand ImeCancelCommand() {
  return {cdp::Input::kImeSetComposition, {{"text", ""}, {"selectionStart", 0}, {"selectionEnd", 0}}};
}

}  // namespace lv
