#pragma once
// One DevTools client over the pipe: numbered commands with continuations for their replies, and
// events routed by the flat session they come from ("" = the browser itself).
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/cef/devtools/pipe_framing.h"

namespace lv {

class TDevToolsConnection {
 public:
  // `error` is null on success; then `result` holds the reply's result.
  using TReplyHandler = std::function<void(const nlohmann::json& result, const nlohmann::json* error)>;
  using TEventHandler =
      std::function<void(const std::string& sessionId, const std::string& method, const nlohmann::json& params)>;

  explicit TDevToolsConnection(size_t maxMessage = kMaxPipeMessage) : FWriter(maxMessage) {}

  // Queues a command; its id, or 0 when the message is too large to send (reported on stderr,
  // and the handler is called with an error).
  int Send(const std::string& method, nlohmann::json params, const std::string& sessionId = {},
           TReplyHandler onReply = {});
  // Bytes read from the browser: complete messages are dispatched at once.
  void Feed(std::string_view bytes);
  // The connection is gone: every waiting handler gets an error.
  void FailAll(const std::string& why);

  void SetEventHandler(TEventHandler handler) { FOnEvent = std::move(handler); }
  TPipeWriter& Writer() { return FWriter; }
  size_t WaitingReplies() const { return FWaiting.size(); }

 private:
  void Dispatch(const std::string& text);

  TPipeReader FReader;
  TPipeWriter FWriter;
  int FNextId = 1;
  std::map<int, TReplyHandler> FWaiting;
  TEventHandler FOnEvent;
};

}  // namespace lv
