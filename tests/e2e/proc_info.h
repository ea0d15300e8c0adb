#pragma once
// What /proc says about a process: arguments, environment, memory, descriptors and TCP sockets.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lv::e2e {

// How long a process that is meant to end (its parent gone, its pipe closed, a signal sent) may
// take: such ends take well under a second, and this is the margin a sanitizer build needs on a
// loaded two-core machine. A process that escaped its end runs on far longer.
inline constexpr std::chrono::seconds kProcessEndTimeout{10};

// One line of the process table: what /proc/<pid>/stat says of a process.
struct TProcStat {
  pid_t Pid = 0;
  char State = 0;  // 'Z' for a zombie
  pid_t Parent = 0;
  pid_t Group = 0;
  std::string Name;  // the kernel's command name
};
// Every process in /proc with its state, parent and group.
std::vector<TProcStat> ProcessTable();
// Every running (not zombie) process below APid.
std::vector<pid_t> Descendants(pid_t APid);
// Its command line, arguments joined by blanks.
std::string CommandOf(pid_t APid);
// True when the process ended within ATimeout (a zombie counts as ended).
bool EndsWithin(pid_t APid, std::chrono::milliseconds ATimeout);

std::vector<std::string> ArgumentsOf(pid_t APid);
// The value of AName in the process's environment, or nullopt.
std::optional<std::string> EnvironmentOf(pid_t APid, const std::string& AName);
// A "Name:  value kB" line of /proc/<pid>/status as a number (VmRSS in kB, Threads, ...).
std::optional<long> StatusNumber(pid_t APid, const std::string& AName);
// Every number of such a line ("Uid:" gives the real, effective, saved and file system ids);
// empty when the process or the line is missing.
std::vector<long> StatusNumbers(pid_t APid, const std::string& AName);
size_t OpenDescriptors(pid_t APid);
// The path of a file the process holds open whose path starts and ends as given.
std::optional<std::string> OpenFileLike(pid_t APid, const std::string& AStart, const std::string& AEnd);

// Inodes of the TCP sockets (IPv4 and IPv6) in LISTEN state in the process's network namespace.
std::set<uint64_t> ListeningTcpInodes(pid_t APid);
// Inodes of every socket the process holds a descriptor of.
std::set<uint64_t> SocketInodes(pid_t APid);

// Bytes queued on every TCP connection with APort at either end, as the process's namespace
// shows them: unsent (tx) plus unread (rx).
uint64_t QueuedTcpBytes(pid_t APid, uint16_t APort);

}  // namespace lv::e2e
