/*
 * Turns a line of text into the XML documents it stands for. ParseCommand splits off the first
 * word as the verb, and the verb's branch reads the rest as numbers or as free text and passes it
 * to a document builder. The verbs quit and help produce no document and only set a flag for the
 * caller. Input that can't be read throws std::invalid_argument, mostly with the usage of the
 * verb. The two integer parsers are public because command-line options need them too.
 */
#include "host/cli_commands.h"

#include <charconv>

#include "host/commands.h"

namespace lv::host {

const char* const kCommandHelp =
    "  load URL [HEADERS]      load URL; HEADERS (rest of the line) become the extra request headers\n"
    "  js CODE                 run CODE (rest of the line) in the main frame\n"
    "  size W H                resize the view (also: size WxH)\n"
    "  click X Y               left click\n"
    "  wheel X Y [DX] DY       turn the wheel\n"
    "  key CODE [MODIFIERS]    key down and key up of virtual key CODE\n"
    "  keydown|keyup|char CODE [MODIFIERS]   one key event\n"
    "  type TEXT               one character event per character of TEXT\n"
    "  raw XML                 send XML unchanged\n"
    "  destroy                 ask lanternview to quit\n"
    "  quit                    stop: destroy, wait for lanternview, print the summary\n";

namespace {

std::string_view Trim(std::string_view AText) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!AText.empty() && blank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && blank(AText.back())) AText.remove_suffix(1);
  return AText;
}

// Splits off the first word; AText keeps the rest, trimmed.
std::string_view NextWord(std::string_view& AText) {
  AText = Trim(AText);
  // With one word left, end is npos: substr then returns the whole text and AText becomes empty,
  // which ends the loop in Words.
  const size_t end = AText.find_first_of(" \t");
  const std::string_view word = AText.substr(0, end);
  AText = end == std::string_view::npos ? std::string_view() : Trim(AText.substr(end));
  return word;
}

// Reads the whole rest as integers and accepts AMin to AMax of them, both included. A bad number
// is reported as the usage text in place of ParseInteger's own message, so the user sees the
// expected form.
std::vector<int> Words(std::string_view AText, size_t AMin, size_t AMax, const char* AUsage) {
  std::vector<int> values;
  try {
    while (!Trim(AText).empty()) values.push_back(ParseInteger(NextWord(AText)));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string("usage: ") + AUsage);
  }
  if (values.size() < AMin || values.size() > AMax) throw std::invalid_argument(std::string("usage: ") + AUsage);
  return values;
}

// Code points of UTF-8 text; a stray byte stands for itself.
std::vector<int> CodePoints(std::string_view AText) {
  std::vector<int> result;
  for (size_t i = 0; i < AText.size();) {
    const auto lead = static_cast<unsigned char>(AText[i]);
    // The lead byte tells the length of the sequence. Bytes 0x80 to 0xBF can't start one and get
    // length 1, as plain ASCII does.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the text is also taken byte by byte, which keeps AText[i
    // + k] below in range.
    if (length == 1 || i + length > AText.size()) {
      result.push_back(lead);
      ++i;
      continue;
    }
    // The mask strips the length bits from the lead byte. For C3 BC the length is 2 and the mask
    // 0x1F, leaving 3; then (3 << 6) | 0x3C = 252, which is U+00FC.
    int value = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(AText[i + k]) & 0x3F);
    result.push_back(value);
    i += length;
  }
  return result;
}

}  // namespace

int ParseInteger(std::string_view AText) {
  int value = 0;
  const char* begin = AText.data();
  const char* end = begin + AText.size();
  // std::from_chars accepts a minus but not a plus, so one plus is skipped. A lone "+" and "+-3"
  // keep theirs and fail below.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // ec reports missing digits and values outside int; ptr != end catches trailing characters, as
  // in "12a" or "5 ".
  if (AText.empty() || ec != std::errc() || ptr != end)
    throw std::invalid_argument("not an integer: \"" + std::string(AText) + "\"");
  return value;
}

std::vector<int> ParseIntegers(std::string_view AText, std::string_view ASeparators, size_t ACount) {
  std::vector<int> values;
  // Runs at least once and parses empty pieces too, so "", "400x" and "1,,2" all throw in
  // ParseInteger before the count is checked.
  for (;;) {
    const size_t end = AText.find_first_of(ASeparators);
    values.push_back(ParseInteger(AText.substr(0, end)));
    if (end == std::string_view::npos) break;
    AText.remove_prefix(end + 1);
  }
  if (values.size() != ACount)
    throw std::invalid_argument("expected " + std::to_string(ACount) + " integers, got " +
                                std::to_string(values.size()));
  return values;
}

TParsedCommand ParseCommand(std::string_view ALine) {
  TParsedCommand result;
  std::string_view rest = Trim(ALine);
  // Blank lines and lines starting with # give an empty result: nothing to send and no flag set.
  if (rest.empty() || rest.front() == '#') return result;
  const std::string_view verb = NextWord(rest);
  auto& docs = result.Documents;

  if (verb == "quit" || verb == "exit") {
    result.Quit = true;
  } else if (verb == "help") {
    result.Help = true;
  } else if (verb == "load") {
    const std::string_view url = NextWord(rest);
    if (url.empty()) throw std::invalid_argument("usage: load URL [HEADERS]");
    // NextWord has left everything after the URL in rest, so headers may contain spaces, and no
    // headers means empty text.
    docs.push_back(LoadWebUrlCommand(url, rest));
  } else if (verb == "js") {
    docs.push_back(JavaScriptCommand(rest));
  } else if (verb == "size") {
    std::vector<int> v;
    // An x anywhere selects the WxH form. "400 x 300" is refused, because the piece "400 " has a
    // blank in it.
    if (rest.find('x') != std::string_view::npos) {
      try {
        v = ParseIntegers(rest, "x", 2);
      } catch (const std::invalid_argument&) {
        throw std::invalid_argument("usage: size W H");
      }
    } else {
      v = Words(rest, 2, 2, "size W H");
    }
    docs.push_back(WindowSizeCommand(v[0], v[1]));
  } else if (verb == "click") {
    const auto v = Words(rest, 2, 2, "click X Y");
    docs.push_back(MouseClickCommand(v[0], v[1]));
  } else if (verb == "wheel") {
    const auto v = Words(rest, 3, 4, "wheel X Y [DX] DY");
    // Three numbers leave out DX: "wheel 5 6 -120" turns by 0,-120.
    docs.push_back(v.size() == 3 ? MouseWheelCommand(v[0], v[1], 0, v[2]) : MouseWheelCommand(v[0], v[1], v[2], v[3]));
  } else if (verb == "key") {
    const auto v = Words(rest, 1, 2, "key CODE [MODIFIERS]");
    const int modifiers = v.size() > 1 ? v[1] : 0;
    docs.push_back(KeyPressCommand(TKeyType::KeyDown, v[0], modifiers));
    docs.push_back(KeyPressCommand(TKeyType::KeyUp, v[0], modifiers));
  } else if (verb == "keydown" || verb == "keyup" || verb == "char") {
    const auto v = Words(rest, 1, 2, "keydown|keyup|char CODE [MODIFIERS]");
    const TKeyType type = verb == "keydown" ? TKeyType::KeyDown : verb == "keyup" ? TKeyType::KeyUp : TKeyType::Char;
    docs.push_back(KeyPressCommand(type, v[0], v.size() > 1 ? v[1] : 0));
  } else if (verb == "type") {
    // "type ab" makes two documents, for codes 97 and 98; without text it makes none and is no
    // error.
    for (const int c : CodePoints(rest)) docs.push_back(KeyPressCommand(TKeyType::Char, c));
  } else if (verb == "raw") {
    if (rest.empty()) throw std::invalid_argument("usage: raw XML");
    docs.emplace_back(rest);
  } else if (verb == "destroy") {
    docs.push_back(DestroyCommand());
  } else {
    throw std::invalid_argument("unknown command \"" + std::string(verb) + "\"; try help");
  }
  return result;
}

}  // namespace lv::host
