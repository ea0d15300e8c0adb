#pragma once
// What /proc says about a process: arguments, environment, memory, descriptors and TCP sockets.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lv::e2e {

std::vector<std::string> ArgumentsOf(pid_t APid);
// The value of AName in the process's environment, or nullopt.
std::optional<std::string> EnvironmentOf(pid_t APid, const std::string& AName);
// A "Name:  value kB" line of /proc/<pid>/status as a number (VmRSS in kB, Threads, ...).
std::optional<long> StatusNumber(pid_t APid, const std::string& AName);
size_t OpenDescriptors(pid_t APid);

// Inodes of the TCP sockets (IPv4 and IPv6) in LISTEN state in the process's network namespace.
std::set<uint64_t> ListeningTcpInodes(pid_t APid);
// Inodes of every socket the process holds a descriptor of.
std::set<uint64_t> SocketInodes(pid_t APid);

// Bytes queued on every TCP connection with APort at either end, as the process's namespace
// shows them: unsent (tx) plus unread (rx).
uint64_t QueuedTcpBytes(pid_t APid, uint16_t APort);

}  // namespace lv::e2e
