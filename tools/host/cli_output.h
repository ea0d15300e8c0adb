#pragma once
// What lanternview-host prints: whole lines, one writer at a time (the draw link's reader thread
// prints too).
#include <cstdint>
#include <cstdio>
#include <string>

namespace lv::host {

void Print(const std::string& ALine, std::FILE* AStream = stdout);
std::string Megabytes(uint64_t ABytes);
std::string SecondsText(double ASeconds);

}  // namespace lv::host
