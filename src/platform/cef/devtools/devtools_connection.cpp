/*
 * Numbers each outgoing command, queues it as JSON text in the pipe writer and keeps its reply
 * handler under that number. Incoming bytes go through the framing reader; Dispatch then hands
 * each complete message to the handler waiting for its id, or to the event handler if it carries a
 * method. Messages read ahead wait parsed in a queue and go out before newer bytes, so arrival
 * order holds. There is no locking, so calls must not overlap between threads.
 */
#include "platform/cef/devtools/devtools_connection.h"

#include <algorithm>
#include <cstdio>

namespace lv {

int TDevToolsConnection::Send(const std::string& method, nlohmann::json params, const std::string& sessionId,
                              TReplyHandler onReply) {
  const int id = FNextId++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Text that is not valid UTF-8 would make dump throw; with this error mode the bad bytes become
  // replacement characters and the command still goes out.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const size_t size = text.size();
  if (!FWriter.Enqueue(std::move(text))) {
    std::fprintf(stderr, "lanternview: %s not sent: its %zu bytes are over the engine's limit\n", method.c_str(),
                 size);
    // The handler runs inside Send here, before the caller has the return value, so it must cope
    // with being called at once.
    if (onReply) {
      const nlohmann::json error = {{"code", -1}, {"message", "message too large"}};
      onReply(nlohmann::json::object(), &error);
    }
    return 0;
  }
  if (onReply) FWaiting.emplace(id, std::move(onReply));
  return id;
}

void TDevToolsConnection::Feed(std::string_view bytes) {
  DispatchReadAhead();
  FReader.Feed(bytes);
  while (auto text = FReader.Next()) Dispatch(nlohmann::json::parse(*text, nullptr, false));
}

void TDevToolsConnection::ReadAhead(std::string_view bytes) {
  FReadAheadBytes += bytes.size();
  FReader.Feed(bytes);
  while (auto text = FReader.Next()) {
    // With exceptions off, malformed text gives a discarded value, which Dispatch later ignores
    // because it is not an object.
    nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
    std::string method;
    if (message.is_object())
      if (const auto field = message.find("method"); field != message.end() && field->is_string())
        method = field->get<std::string>();
    FReadAhead.push_back({std::move(method), std::move(message)});
  }
}

bool TDevToolsConnection::ReadAheadHolds(std::span<const std::string_view> events) const {
  return std::any_of(FReadAhead.begin(), FReadAhead.end(), [&](const TReadAheadMessage& held) {
    return std::find(events.begin(), events.end(), held.Method) != events.end();
  });
}

void TDevToolsConnection::DispatchReadAhead() {
  FReadAheadBytes = 0;
  // A handler may feed or read ahead in turn: each message is taken off before it is handled.
  while (!FReadAhead.empty()) {
    const nlohmann::json message = std::move(FReadAhead.front().Message);
    FReadAhead.pop_front();
    Dispatch(message);
  }
}

void TDevToolsConnection::FailAll(const std::string& why) {
  // Taking the whole map first lets a handler call Send: its new entry lands in the emptied
  // FWaiting and does not disturb this loop.
  auto waiting = std::move(FWaiting);
  FWaiting.clear();
  const nlohmann::json error = {{"code", -1}, {"message", why}};
  for (auto& [id, handler] : waiting) handler(nlohmann::json::object(), &error);
}

void TDevToolsConnection::Dispatch(const nlohmann::json& message) {
  if (!message.is_object()) return;
  // A field of an unexpected type, here or in a handler's reading, drops this one message; an
  // exception out of Feed would end the engine thread and with it the process.
  try {
    const auto session = message.find("sessionId");
    const std::string sessionId = session != message.end() && session->is_string() ? session->get<std::string>() : "";
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      const auto waiting = FWaiting.find(id->get<int>());
      if (waiting == FWaiting.end()) return;
      // Moved out and erased before the call, so a handler that sends again or throws leaves no
      // stale entry.
      TReplyHandler handler = std::move(waiting->second);
      FWaiting.erase(waiting);
      if (const auto error = message.find("error"); error != message.end()) {
        handler(nlohmann::json::object(), &*error);
      } else {
        const auto result = message.find("result");
        handler(result != message.end() && result->is_object() ? *result : nlohmann::json::object(), nullptr);
      }
      return;
    }
    if (const auto method = message.find("method"); method != message.end() && method->is_string() && FOnEvent) {
      const auto params = message.find("params");
      FOnEvent(sessionId, method->get<std::string>(),
               params != message.end() && params->is_object() ? *params : nlohmann::json::object());
    }
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "lanternview: a DevTools message was dropped: %s\n", e.what());
  }
}

}  // namespace lv
