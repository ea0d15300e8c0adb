#pragma once
// One way to say that something failed, for the whole platform layer: a code that callers branch
// on (the exit code, a fallback) and the text that a person reads. A function that can fail
// returns TResult<T>, which holds either its value or the error.
#include <iosfwd>
#include <string>
#include <utility>
#include <variant>

namespace lv {

enum class TErrorCode {
  NoError = 0,  // (Xlib takes the name Success for a macro)
  NotFound,      // a program or file that is needed is not there
  SpawnFailed,   // a child process could not be started
  ServerFailed,  // the private X server did not start or did not say its display
  DisplayFailed, // an X display refused the connection or a request
  FileFailed,    // a file or folder could not be made, read or written
  SystemFailed,  // a system call failed (pipes, random numbers, wake-up descriptors, poll)
  ProfileTaken,  // every profile slot is held by another instance
  SubProcess,    // the process is one of the engine's own: there is nothing to start
};

struct TError {
  TErrorCode Code = TErrorCode::NoError;
  // What a person reads, complete; empty when the code says it all.
  std::string Message;
};

// The code's own words, and what a person reads of an error: its message, or failing that the
// code's words.
std::string ToString(TErrorCode code);
std::string ToString(const TError& error);
std::ostream& operator<<(std::ostream& out, const TError& error);

template <typename T = void>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : F(std::in_place_index<0>, std::move(value)) {}
  TResult(TError error) : F(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return F.index() == 0; }
  T& Value() { return std::get<0>(F); }
  const T& Value() const { return std::get<0>(F); }
  const TError& Error() const { return std::get<1>(F); }

 private:
  std::variant<T, TError> F;
};

template <>
class [[nodiscard]] TResult<void> {
 public:
  TResult() = default;
  TResult(TError error) : FError(std::move(error)) {}

  explicit operator bool() const { return FError.Code == TErrorCode::NoError; }
  const TError& Error() const { return FError; }

 private:
  TError FError;
};

}  // namespace lv
