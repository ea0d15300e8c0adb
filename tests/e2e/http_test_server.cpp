/*
 * Answers HTTP/1.1 requests over blocking sockets, with one thread that accepts and one more for
 * each connection. The constructor binds, learns its port and starts Accept; Accept registers each
 * socket and hands it to Talk, which parses a request, logs it, looks up its route and writes the
 * answer before it reads the next one. Routes, request log, open sockets and the stop flag are
 * shared with the test's thread under FMutex, and FChanged wakes WaitFor. Destruction shuts the
 * sockets down first, because the threads can only be joined once their blocking calls return.
 */
#include "e2e/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace lv::e2e {

namespace {

const char* Reason(int AStatus) {
  switch (AStatus) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

bool WriteAll(int AFd, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection the
    // browser has closed into an error here; a SIGPIPE would end the whole test process.
    const ssize_t n = ::send(AFd, AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Trim(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t");
  // A blank value has no first character to keep, and substr with npos would throw.
  if (first == std::string::npos) return {};
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::string> THttpRequest::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers) {
    if (::strcasecmp(name.c_str(), AName.c_str()) == 0) return value;
  }
  return std::nullopt;
}

std::string THttpRequest::Route() const { return Path.substr(0, Path.find('?')); }

THttpTestServer::THttpTestServer(const std::string& AAddress) : FAddress(AAddress) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Each early return leaves FPort at 0, which Ok() reports, and no accept thread to join.
  if (FListen < 0 || ::inet_pton(AF_INET, AAddress.c_str(), &address.sin_addr) != 1) return;
  socklen_t length = sizeof address;
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(FListen, 128) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  FPort = ntohs(address.sin_port);
  FAcceptThread = std::thread([this] { Accept(); });
}

THttpTestServer::~THttpTestServer() {
  {
    std::lock_guard lock(FMutex);
    // Accept checks this flag under the same lock before it registers a socket, so a late
    // connection is either in FClients for the loop below or closed by Accept itself.
    FStopping = true;
    // Ends the reads of every connection; their threads close their own sockets.
    for (const int client : FClients) ::shutdown(client, SHUT_RDWR);
  }
  if (FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  // With the accept thread joined, no more threads are added. They are joined outside the lock
  // because Talk takes FMutex on its way out.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(FMutex);
    threads.swap(FClientThreads);
  }
  for (auto& thread : threads) thread.join();
  if (FListen >= 0) ::close(FListen);
}

std::string THttpTestServer::Origin() const { return "http://" + FAddress + ":" + std::to_string(FPort); }

std::string THttpTestServer::Url(const std::string& APath) const { return Origin() + APath; }

void THttpTestServer::Serve(const std::string& APath, THttpResponse AResponse) {
  Serve(APath, [AResponse](const THttpRequest&) { return AResponse; });
}

void THttpTestServer::Serve(const std::string& APath, THandler AHandler) {
  std::lock_guard lock(FMutex);
  FRoutes[APath] = std::move(AHandler);
}

std::vector<THttpRequest> THttpTestServer::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

void THttpTestServer::ClearRequests() {
  std::lock_guard lock(FMutex);
  FRequests.clear();
}

size_t THttpTestServer::Connections() const {
  std::lock_guard lock(FMutex);
  return FConnections;
}

bool THttpTestServer::WaitFor(const std::function<bool(const std::vector<THttpRequest>&)>& APredicate,
                              std::chrono::milliseconds ATimeout) const {
  std::unique_lock lock(FMutex);
  // APredicate runs with FMutex held, so it must look only at its argument: calling Requests() or
  // Connections() from it would deadlock.
  return FChanged.wait_for(lock, ATimeout, [&] { return APredicate(FRequests); });
}

void THttpTestServer::Accept() {
  for (;;) {
    const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(FMutex);
    if (FStopping) {
      ::close(client);
      return;
    }
    ++FConnections;
    FClients.insert(client);
    FClientThreads.emplace_back([this, client] { Talk(client); });
    FChanged.notify_all();
  }
}

void THttpTestServer::Talk(int AClient) {
  std::string buffer;
  const auto readMore = [&] {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::recv(AClient, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  };
  // One request after the other on a kept-alive connection, until the browser closes it.
  for (bool open = true; open;) {
    size_t end;
    // Bytes past the blank line stay in the buffer: they belong to the body or the next request. A
    // head already buffered needs no read.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos && (open = readMore())) {
    }
    if (!open) break;
    THttpRequest request;
    const std::string head = buffer.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t space1 = first.find(' ');
    const size_t space2 = first.find(' ', space1 + 1);
    request.Method = first.substr(0, space1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // 4.
    request.Path = first.substr(space1 + 1, space2 - space1 - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
      // lineEnd is the break before the header, hence the 2 skipped. The head was cut ahead of its
      // final break, so the last header finds no next one and ends the loop.
      const size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line =
          head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) request.Headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
      lineEnd = next;
    }
    buffer.erase(0, end + 4);
    const size_t length = std::stoul(request.Header("Content-Length").value_or("0"));
    while (buffer.size() < length && (open = readMore())) {
    }
    if (!open) break;
    request.Body = buffer.substr(0, length);
    buffer.erase(0, length);

    // The handler is copied out and called without the lock, so it may be slow or use the server's
    // own methods. Logging comes before the answer, so a test that sees the page finds its
    // request.
    THandler handler;
    {
      std::lock_guard lock(FMutex);
      FRequests.push_back(request);
      const auto route = FRoutes.find(request.Route());
      if (route != FRoutes.end()) handler = route->second;
    }
    FChanged.notify_all();
    THttpResponse response;
    if (handler) {
      response = handler(request);
    } else {
      response.Status = 404;
      response.ContentType = "text/plain";
      response.Body = "not found";
    }
    std::string text = "HTTP/1.1 " + std::to_string(response.Status) + " " + Reason(response.Status) +
                       "\r\nContent-Type: " + response.ContentType +
                       "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(response.Body.size()) +
                       "\r\n";
    for (const auto& [name, value] : response.Headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    // A HEAD answer states the body's length but leaves the body out; the client would read those
    // bytes as the start of the next answer.
    if (request.Method != "HEAD") text += response.Body;
    open = WriteAll(AClient, text);
  }
  // Erasing and closing under one lock keeps the destructor from shutting down a descriptor number
  // that has been closed and reused.
  std::lock_guard lock(FMutex);
  FClients.erase(AClient);
  ::close(AClient);
}

}  // namespace lv::e2e
