/*
 * Answers questions about live processes by reading /proc. Text files are read whole into a string
 * and then split by NULs, lines or blanks, while open descriptors are found by walking the links
 * in the fd folder. Nothing is kept between calls, so each answer is a snapshot that may be stale
 * once returned. A process that has gone reads as empty text, which the parsers turn into an empty
 * result or nullopt. Waiting for an end is the exception: it polls a pidfd instead of reading
 * /proc.
 */
#include "e2e/proc_info.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lv::e2e {
namespace {

// Reads to the end of the stream rather than by file size, since /proc files report a size of
// zero. A file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The NUL that ends the last entry adds no empty part, but an empty argument in the middle is
// kept: "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> SplitNul(const std::string& AText) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(AText);
  while (std::getline(in, part, '\0')) parts.push_back(part);
  return parts;
}

std::string Proc(pid_t APid, const char* AWhat) { return "/proc/" + std::to_string(APid) + "/" + AWhat; }

// Calls AEach with the fields of every socket line of /proc/<pid>/net/tcp and tcp6.
template <typename TEach>
void ForEachTcpLine(pid_t APid, TEach&& AEach) {
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::istringstream lines(Slurp(Proc(APid, table)));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> field;
      for (std::string f; fields >> f;) field.push_back(f);
      // Callers index up to field[9], the inode, so a shorter line must not reach them.
      if (field.size() >= 10) AEach(field);
    }
  }
}

// The port is the hexadecimal number after the colon: "0100007F:1F90" gives 8080. IPv6 addresses
// are written here without colons, so the first one is the separator in both tables.
uint16_t PortOf(const std::string& AAddress) {
  return static_cast<uint16_t>(std::stoul(AAddress.substr(AAddress.find(':') + 1), nullptr, 16));
}

}  // namespace

std::vector<TProcStat> ProcessTable() {
  std::vector<TProcStat> table;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = Slurp(entry.path() / "stat");
    // The command name may hold blanks and parentheses; the fields resume after the last ')'.
    const size_t open = stat.find('(');
    // For "42 (a) b) S 1 42" the first '(' and the last ')' give the name "a) b" and leave "S 1
    // 42" for the fields.
    const size_t close = stat.rfind(')');
    // A process that ended after the folder was listed has an empty stat and is left out.
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    TProcStat process;
    process.Pid = std::stoi(name);
    process.Name = stat.substr(open + 1, close - open - 1);
    if (fields >> process.State >> process.Parent >> process.Group) table.push_back(process);
  }
  return table;
}

std::vector<pid_t> Descendants(pid_t AAncestor) {
  std::vector<TProcStat> running = ProcessTable();
  std::erase_if(running, [](const TProcStat& process) { return process.State == 'Z'; });
  std::vector<pid_t> found{AAncestor};
  // The list grows while it is walked, which reaches grandchildren too, parents before their
  // children. An index is used because push_back may move the elements.
  for (size_t i = 0; i < found.size(); ++i)
    for (const TProcStat& process : running)
      if (process.Parent == found[i]) found.push_back(process.Pid);
  found.erase(found.begin());
  return found;
}

std::string CommandOf(pid_t APid) {
  std::string command = Slurp(Proc(APid, "cmdline"));
  std::replace(command.begin(), command.end(), '\0', ' ');
  return command;
}

// A pidfd becomes readable when its process terminates, even before it is reaped, and the process
// need not be our child. A poll that times out returns 0, hence false.
bool EndsWithin(pid_t APid, std::chrono::milliseconds ATimeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, APid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(ATimeout.count()));
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  return rc > 0;
}

std::vector<std::string> ArgumentsOf(pid_t APid) { return SplitNul(Slurp(Proc(APid, "cmdline"))); }

std::optional<std::string> EnvironmentOf(pid_t APid, const std::string& AName) {
  // The '=' in the prefix keeps "PATH" from matching "PATHEXT=...".
  for (const std::string& entry : SplitNul(Slurp(Proc(APid, "environ"))))
    if (entry.starts_with(AName + "=")) return entry.substr(AName.size() + 1);
  return std::nullopt;
}

std::optional<long> StatusNumber(pid_t APid, const std::string& AName) {
  std::istringstream lines(Slurp(Proc(APid, "status")));
  // stol skips the blanks before the number and stops after it, so "VmRSS:   1234 kB" gives 1234.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(AName + ":")) return std::stol(line.substr(AName.size() + 1));
  return std::nullopt;
}

std::vector<long> StatusNumbers(pid_t APid, const std::string& AName) {
  std::istringstream lines(Slurp(Proc(APid, "status")));
  std::vector<long> numbers;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(AName + ":")) continue;
    std::istringstream fields(line.substr(AName.size() + 1));
    for (long number = 0; fields >> number;) numbers.push_back(number);
    break;
  }
  return numbers;
}

// Asked about the calling process, the count includes the descriptor that the walk itself holds on
// the folder.
size_t OpenDescriptors(pid_t APid) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(Proc(APid, "fd"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

std::optional<std::string> OpenFileLike(pid_t APid, const std::string& AStart, const std::string& AEnd) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(Proc(APid, "fd"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    if (!unreadable && target.starts_with(AStart) && target.ends_with(AEnd)) return target;
  }
  return std::nullopt;
}

std::set<uint64_t> ListeningTcpInodes(pid_t APid) {
  std::set<uint64_t> inodes;
  ForEachTcpLine(APid, [&](const std::vector<std::string>& field) {
    if (field[3] == "0A") inodes.insert(std::stoull(field[9]));
  });
  return inodes;
}

std::set<uint64_t> SocketInodes(pid_t APid) {
  std::set<uint64_t> inodes;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(Proc(APid, "fd"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string target = std::filesystem::read_symlink(it->path(), error).string();
    // The prefix "socket:[" is 8 characters long, and stoull stops at the closing bracket.
    if (!error && target.starts_with("socket:[")) inodes.insert(std::stoull(target.substr(8)));
  }
  return inodes;
}

uint64_t QueuedTcpBytes(pid_t APid, uint16_t APort) {
  uint64_t total = 0;
  ForEachTcpLine(APid, [&](const std::vector<std::string>& field) {
    if (PortOf(field[1]) != APort && PortOf(field[2]) != APort) return;
    const std::string& queues = field[4];  // tx_queue:rx_queue, hexadecimal
    const size_t colon = queues.find(':');
    // Both halves are hexadecimal: "00000010:00000020" adds 16 + 32 = 48. A connection with both
    // ends in this namespace has a line for each end, and both are added.
    total += std::stoull(queues.substr(0, colon), nullptr, 16) + std::stoull(queues.substr(colon + 1), nullptr, 16);
  });
  return total;
}

}  // namespace lv::e2e
