#pragma once
// One DevTools client over the pipe: numbered commands with continuations for their replies, and
// events routed by the flat session they come from ("" = the browser itself).
#include <deque>
#include <functional>
#include <map>
#include <span>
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
  // Bytes read from the browser: complete messages are dispatched at once, after those read ahead.
  void Feed(std::string_view bytes);

  // Bytes read out of turn (during a capture, which must not handle anything): framed and parsed
  // now, dispatched by the next Feed or DispatchReadAhead.
  void ReadAhead(std::string_view bytes);
  // Whether a message read ahead and not dispatched yet is one of `events`; by its method, never
  // by what a text inside it says.
  bool ReadAheadHolds(std::span<const std::string_view> events) const;
  // Bytes read ahead since the last dispatch: they count toward the reader's bound for a turn.
  size_t ReadAheadBytes() const { return FReadAheadBytes; }
  void DispatchReadAhead();
  // The connection is gone: every waiting handler gets an error.
  void FailAll(const std::string& why);

  void SetEventHandler(TEventHandler handler) { FOnEvent = std::move(handler); }
  TPipeWriter& Writer() { return FWriter; }
  size_t WaitingReplies() const { return FWaiting.size(); }

 private:
  void Dispatch(const nlohmann::json& message);

  struct TReadAheadMessage {
    std::string Method;  // empty for a reply
    nlohmann::json Message;
  };
  std::deque<TReadAheadMessage> FReadAhead;
  size_t FReadAheadBytes = 0;

  TPipeReader FReader;
  TPipeWriter FWriter;
  int FNextId = 1;
  std::map<int, TReplyHandler> FWaiting;
  TEventHandler FOnEvent;
};

}  // namespace lv
