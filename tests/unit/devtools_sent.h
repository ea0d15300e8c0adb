#pragma once
// What a DevTools connection has queued for the browser, read back through a pipe and parsed, so a
// test can check the messages a component sent.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/devtools_connection.h"

namespace lv {

class TSentMessages {
 public:
  TSentMessages() {
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) FPipe[0] = FPipe[1] = -1;
  }
  ~TSentMessages() {
    for (const int fd : FPipe)
      if (fd >= 0) ::close(fd);
  }
  TSentMessages(const TSentMessages&) = delete;
  TSentMessages& operator=(const TSentMessages&) = delete;

  bool IsOpen() const { return FPipe[0] >= 0; }

  // Every message the connection queued since the last call, in order.
  std::vector<nlohmann::json> Drain(TDevToolsConnection& AConnection) {
    std::string bytes;
    char buffer[65536];
    while (AConnection.Writer().HasPending()) {
      AConnection.Writer().WriteTo(FPipe[1]);
      for (ssize_t n; (n = ::read(FPipe[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    }
    std::vector<nlohmann::json> messages;
    for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
      messages.push_back(nlohmann::json::parse(bytes.substr(start, end - start)));
    return messages;
  }

 private:
  int FPipe[2] = {-1, -1};
};

}  // namespace lv
