#pragma once
// A small threaded HTTP/1.1 server on a loopback address and port 0 that serves fixed pages and
// logs every request it gets, path and headers, for tests that check what the browser asked for.
// Two servers on 127.0.0.1 and 127.0.0.2 are two sites to the browser.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lv::e2e {

struct THttpRequest {
  std::string Method;
  std::string Path;  // with its query
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // The value of the first header of that name (any case), if there is one.
  std::optional<std::string> Header(const std::string& AName) const;
  // The path without its query.
  std::string Route() const;
};

struct THttpResponse {
  int Status = 200;
  std::string ContentType = "text/html; charset=utf-8";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

class THttpTestServer {
 public:
  using THandler = std::function<THttpResponse(const THttpRequest&)>;

  // Listens on AAddress, port 0; Ok() tells whether that worked.
  explicit THttpTestServer(const std::string& AAddress = "127.0.0.1");
  // Closes every connection and joins every thread.
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  bool Ok() const { return FPort != 0; }
  int Port() const { return FPort; }
  std::string Origin() const;
  std::string Url(const std::string& APath) const;

  // Serves APath (without query) with a fixed response or a handler; anything else is a 404.
  void Serve(const std::string& APath, THttpResponse AResponse);
  void Serve(const std::string& APath, THandler AHandler);

  std::vector<THttpRequest> Requests() const;
  void ClearRequests();
  // Waits until APredicate holds for the requests logged so far.
  bool WaitFor(const std::function<bool(const std::vector<THttpRequest>&)>& APredicate,
               std::chrono::milliseconds ATimeout) const;
  // Connections accepted so far, whether or not a request came on them.
  size_t Connections() const;

 private:
  void Accept();
  void Talk(int AClient);

  std::string FAddress;
  int FListen = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::map<std::string, THandler> FRoutes;
  std::vector<THttpRequest> FRequests;
  std::set<int> FClients;
  std::vector<std::thread> FClientThreads;
  size_t FConnections = 0;
  bool FStopping = false;
};

// A loopback port with nothing listening on it: connections to it are refused.
inline int RefusedPort(const std::string& AAddress = "127.0.0.1") { return THttpTestServer(AAddress).Port(); }

}  // namespace lv::e2e
