/*
 * Looks up name=value parameters by scanning the arguments afresh on each call; nothing is parsed
 * ahead. GetCmdLineSwitchValue compares the names in order and stops at the first match, cuts the
 * value from that same parameter, and IntSwitch converts it to a number. Name and value split at
 * the first separator, so a value may itself contain more of them.
 */
#include "app/switches.h"

#include "platform/text/int_conv.h"

namespace lv {

std::string Trim(std::string_view text) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as blank where char is
  // signed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string TCommandLine::GetParamSwitchName(int index, char separator, std::string_view switchChars,
                                             bool trimName) const {
  if (index < 1 || index > ParamCount()) return {};
  std::string_view param = FArguments[static_cast<size_t>(index)];
  // Only one switch character goes: "-drawPort=5" yields drawPort, but "--drawPort=5" yields
  // "-drawPort", which does not match.
  if (!param.empty() && switchChars.find(param.front()) != std::string_view::npos) param.remove_prefix(1);
  if (const size_t at = param.find(separator); at != std::string_view::npos) param = param.substr(0, at);
  return trimName ? Trim(param) : std::string(param);
}

std::string TCommandLine::GetParamSwitchValue(int index, char separator, bool trimValue) const {
  if (index < 1 || index > ParamCount()) return {};
  std::string_view param = FArguments[static_cast<size_t>(index)];
  if (const size_t at = param.find(separator); at != std::string_view::npos) param = param.substr(at + 1);
  return trimValue ? Trim(param) : std::string(param);
}

std::string TCommandLine::GetCmdLineSwitchValue(std::string_view name, char separator, std::string_view switchChars,
                                                bool trimValue) const {
  const std::string wanted = UpperAscii(Trim(name));
  for (int i = 1; i <= ParamCount(); ++i)
    if (UpperAscii(GetParamSwitchName(i, separator, switchChars, true)) == wanted)
      return GetParamSwitchValue(i, separator, trimValue);
  return {};
}

int32_t TCommandLine::IntSwitch(std::string_view name, int32_t fallback) const {
  return StrToIntDef(GetCmdLineSwitchValue(name, '=', "-/", true), fallback);
}

}  // namespace lv
