#pragma once
// Where the real engine is in its life, as one value that every thread reads the same way.
#include <atomic>

namespace lv {

enum class TEngineState {
  Idle,       // not started
  Attaching,  // the children run; waiting for the page, its window and the first navigation
  Ready,      // the context is initialised; no browser yet
  Browsing,   // the client's browser exists
  Closing,    // the browser was asked to close and has not ended yet
  Closed,     // the browser ended after it was asked to
  Lost,       // a child ended or broke unasked; reported once
  Stopping,   // Shutdown runs: cookies are saved, then the children are ended
  Stopped,    // the browser is gone while Shutdown finishes
};

const char* StateName(TEngineState state);
bool IsLegalMove(TEngineState from, TEngineState to);

class TEngineLifecycle {
 public:
  TEngineState State() const { return FState.load(); }
  bool Is(TEngineState state) const { return FState.load() == state; }
  // Moves to `to` when that is legal from the state at that moment (another thread may move it
  // meanwhile); false, unchanged, otherwise.
  bool MoveTo(TEngineState to);

  // What the backend's callers ask from other threads.
  bool ContextInitialized() const;
  bool BrowserExists() const;
  // Started, and Shutdown has not begun.
  bool Running() const;
  // The engine watches its children for loss: not once they are lost or being stopped.
  bool Watching() const;

 private:
  std::atomic<TEngineState> FState{TEngineState::Idle};
};

}  // namespace lv
