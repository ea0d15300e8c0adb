/*
 * Guards the engine's state with one table of legal moves: MoveTo asks IsLegalMove and swaps in
 * the new value only if no other thread has changed the old one meanwhile. The questions below
 * each load the state once and test that copy, so an answer is consistent in itself but may be
 * outdated when the caller acts on it.
 */
#include "platform/cef/real/lifecycle.h"

namespace lv {

const char* StateName(TEngineState state) {
  switch (state) {
    case TEngineState::Idle:
      return "idle";
    case TEngineState::Attaching:
      return "attaching";
    case TEngineState::Ready:
      return "ready";
    case TEngineState::Browsing:
      return "browsing";
    case TEngineState::Closing:
      return "closing";
    case TEngineState::Closed:
      return "closed";
    case TEngineState::Lost:
      return "lost";
    case TEngineState::Stopping:
      return "stopping";
    case TEngineState::Stopped:
      return "stopped";
  }
  return "?";
}

// Each case lists the states its target may be entered from. No state may move to itself, so when
// two threads attempt the same move, one gets false.
bool IsLegalMove(TEngineState from, TEngineState to) {
  using S = TEngineState;
  switch (to) {
    case S::Idle:
      return false;
    case S::Attaching:
      return from == S::Idle;
    case S::Ready:
      return from == S::Attaching;
    case S::Browsing:
      return from == S::Ready;
    case S::Closing:
      return from == S::Browsing;
    case S::Closed:
      return from == S::Closing;
    case S::Lost:
      // Loss is reported once, and not while stopping: that end was asked for.
      return from == S::Attaching || from == S::Ready || from == S::Browsing || from == S::Closing ||
             from == S::Closed;
    case S::Stopping:
      // Lost may still be stopped; Idle may not.
      return from != S::Idle && from != S::Stopping && from != S::Stopped;
    case S::Stopped:
      return from == S::Stopping;
  }
  return false;
}

bool TEngineLifecycle::MoveTo(TEngineState to) {
  TEngineState from = FState.load();
  do {
    // A failed exchange reloads `from`, so legality is judged again: if Browsing turns Lost during
    // a move to Closing, the second pass refuses it.
    if (!IsLegalMove(from, to)) return false;
  } while (!FState.compare_exchange_weak(from, to));
  return true;
}

bool TEngineLifecycle::ContextInitialized() const {
  const TEngineState state = FState.load();
  return state == TEngineState::Ready || state == TEngineState::Browsing || state == TEngineState::Closing;
}

bool TEngineLifecycle::BrowserExists() const {
  const TEngineState state = FState.load();
  return state == TEngineState::Browsing || state == TEngineState::Closing;
}

bool TEngineLifecycle::Running() const {
  const TEngineState state = FState.load();
  return state != TEngineState::Idle && state != TEngineState::Stopping && state != TEngineState::Stopped;
}

// Differs from Running only in Lost; a Closed engine is still watched.
bool TEngineLifecycle::Watching() const {
  const TEngineState state = FState.load();
  return state != TEngineState::Idle && state != TEngineState::Lost && state != TEngineState::Stopping &&
         state != TEngineState::Stopped;
}

}  // namespace lv
