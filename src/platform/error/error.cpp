/*
 * Puts errors into words: the stream operator prints what ToString gives for the error, which is
 * its message or, when that is empty, the fixed words for its code.
 */
#include "platform/error/error.h"

#include <ostream>

namespace lv {

std::string ToString(TErrorCode code) {
  // Without a default case, the compiler can warn when a new code has no words here; the return
  // after the switch catches values outside the enumerators.
  switch (code) {
    case TErrorCode::NoError: return "no error";
    case TErrorCode::NotFound: return "not found";
    case TErrorCode::SpawnFailed: return "a process could not be started";
    case TErrorCode::ServerFailed: return "the X server did not start";
    case TErrorCode::DisplayFailed: return "the X display refused";
    case TErrorCode::FileFailed: return "a file could not be written";
    case TErrorCode::SystemFailed: return "a system call failed";
    case TErrorCode::ProfileTaken: return "every profile slot is taken";
    case TErrorCode::SubProcess: return "an engine sub-process";
  }
  return "unknown error";
}

std::string ToString(const TError& error) { return error.Message.empty() ? ToString(error.Code) : error.Message; }

std::ostream& operator<<(std::ostream& out, const TError& error) { return out << ToString(error); }

}  // namespace lv
