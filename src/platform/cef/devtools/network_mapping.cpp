// Network errors by name, the extra request headers the browser takes, and the cookies kept over a
// restart.
#include "platform/cef/devtools/protocol_mapping.h"

#include <algorithm>
#include <vector>

#include "platform/text/markup.h"

namespace lv {

nlohmann::json SessionCookiesToKeep(const nlohmann::json& cookies) {
  // Cookie fields that Storage.setCookies takes back; the rest (size, expires, session) describe
  // the stored cookie only.
  static const char* const kParamFields[] = {"name",     "value",        "domain",     "path",
                                             "secure",   "httpOnly",     "sameSite",   "priority",
                                             "sourceScheme", "sourcePort", "partitionKey"};
  nlohmann::json kept = nlohmann::json::array();
  if (!cookies.is_array()) return kept;
  for (const auto& cookie : cookies) {
    if (!cookie.is_object() || !cookie.value("session", false)) continue;
    nlohmann::json param = nlohmann::json::object();
    for (const char* field : kParamFields) {
      if (cookie.contains(field)) param[field] = cookie[field];
    }
    kept.push_back(std::move(param));
  }
  return kept;
}

namespace {

struct TNetError {
  const char* Name;
  int Code;
};

// Chromium's net error numbers (net/base/net_error_list.h) of the errors a page load can end with.
constexpr TNetError kNetErrors[] = {
    {"ERR_IO_PENDING", -1},
    {"ERR_FAILED", -2},
    {"ERR_ABORTED", -3},
    {"ERR_INVALID_ARGUMENT", -4},
    {"ERR_INVALID_HANDLE", -5},
    {"ERR_FILE_NOT_FOUND", -6},
    {"ERR_TIMED_OUT", -7},
    {"ERR_FILE_TOO_BIG", -8},
    {"ERR_UNEXPECTED", -9},
    {"ERR_ACCESS_DENIED", -10},
    {"ERR_NOT_IMPLEMENTED", -11},
    {"ERR_INSUFFICIENT_RESOURCES", -12},
    {"ERR_OUT_OF_MEMORY", -13},
    {"ERR_UPLOAD_FILE_CHANGED", -14},
    {"ERR_SOCKET_NOT_CONNECTED", -15},
    {"ERR_FILE_EXISTS", -16},
    {"ERR_FILE_PATH_TOO_LONG", -17},
    {"ERR_FILE_NO_SPACE", -18},
    {"ERR_FILE_VIRUS_INFECTED", -19},
    {"ERR_BLOCKED_BY_CLIENT", -20},
    {"ERR_NETWORK_CHANGED", -21},
    {"ERR_BLOCKED_BY_ADMINISTRATOR", -22},
    {"ERR_SOCKET_IS_CONNECTED", -23},
    {"ERR_UPLOAD_STREAM_REWIND_NOT_SUPPORTED", -25},
    {"ERR_CONTEXT_SHUT_DOWN", -26},
    {"ERR_BLOCKED_BY_RESPONSE", -27},
    {"ERR_CLEARTEXT_NOT_PERMITTED", -29},
    {"ERR_BLOCKED_BY_CSP", -30},
    {"ERR_H2_OR_QUIC_REQUIRED", -31},
    {"ERR_BLOCKED_BY_ORB", -32},
    {"ERR_CONNECTION_CLOSED", -100},
    {"ERR_CONNECTION_RESET", -101},
    {"ERR_CONNECTION_REFUSED", -102},
    {"ERR_CONNECTION_ABORTED", -103},
    {"ERR_CONNECTION_FAILED", -104},
    {"ERR_NAME_NOT_RESOLVED", -105},
    {"ERR_INTERNET_DISCONNECTED", -106},
    {"ERR_SSL_PROTOCOL_ERROR", -107},
    {"ERR_ADDRESS_INVALID", -108},
    {"ERR_ADDRESS_UNREACHABLE", -109},
    {"ERR_SSL_CLIENT_AUTH_CERT_NEEDED", -110},
    {"ERR_TUNNEL_CONNECTION_FAILED", -111},
    {"ERR_NO_SSL_VERSIONS_ENABLED", -112},
    {"ERR_SSL_VERSION_OR_CIPHER_MISMATCH", -113},
    {"ERR_SSL_RENEGOTIATION_REQUESTED", -114},
    {"ERR_PROXY_AUTH_UNSUPPORTED", -115},
    {"ERR_BAD_SSL_CLIENT_AUTH_CERT", -117},
    {"ERR_CONNECTION_TIMED_OUT", -118},
    {"ERR_HOST_RESOLVER_QUEUE_TOO_LARGE", -119},
    {"ERR_SOCKS_CONNECTION_FAILED", -120},
    {"ERR_SOCKS_CONNECTION_HOST_UNREACHABLE", -121},
    {"ERR_ALPN_NEGOTIATION_FAILED", -122},
    {"ERR_SSL_NO_RENEGOTIATION", -123},
    {"ERR_PROXY_CONNECTION_FAILED", -130},
    {"ERR_MANDATORY_PROXY_CONFIGURATION_FAILED", -131},
    {"ERR_NAME_RESOLUTION_FAILED", -137},
    {"ERR_NETWORK_ACCESS_DENIED", -138},
    {"ERR_CERT_COMMON_NAME_INVALID", -200},
    {"ERR_CERT_DATE_INVALID", -201},
    {"ERR_CERT_AUTHORITY_INVALID", -202},
    {"ERR_CERT_CONTAINS_ERRORS", -203},
    {"ERR_CERT_NO_REVOCATION_MECHANISM", -204},
    {"ERR_CERT_UNABLE_TO_CHECK_REVOCATION", -205},
    {"ERR_CERT_REVOKED", -206},
    {"ERR_CERT_INVALID", -207},
    {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", -208},
    {"ERR_CERT_NON_UNIQUE_NAME", -210},
    {"ERR_CERT_WEAK_KEY", -211},
    {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", -212},
    {"ERR_CERT_VALIDITY_TOO_LONG", -213},
    {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", -214},
    {"ERR_INVALID_URL", -300},
    {"ERR_DISALLOWED_URL_SCHEME", -301},
    {"ERR_UNKNOWN_URL_SCHEME", -302},
    {"ERR_INVALID_REDIRECT", -303},
    {"ERR_TOO_MANY_REDIRECTS", -310},
    {"ERR_UNSAFE_REDIRECT", -311},
    {"ERR_UNSAFE_PORT", -312},
    {"ERR_INVALID_RESPONSE", -320},
    {"ERR_INVALID_CHUNKED_ENCODING", -321},
    {"ERR_METHOD_NOT_SUPPORTED", -322},
    {"ERR_UNEXPECTED_PROXY_AUTH", -323},
    {"ERR_EMPTY_RESPONSE", -324},
    {"ERR_RESPONSE_HEADERS_TOO_BIG", -325},
    {"ERR_CONTENT_DECODING_FAILED", -330},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -346},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION", -349},
    {"ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION", -350},
    {"ERR_INSECURE_RESPONSE", -501},
    {"ERR_DNS_MALFORMED_RESPONSE", -800},
    {"ERR_DNS_SERVER_REQUIRES_TCP", -801},
    {"ERR_DNS_SERVER_FAILED", -802},
    {"ERR_DNS_TIMED_OUT", -803},
    {"ERR_DNS_CACHE_MISS", -804},
    {"ERR_DNS_SEARCH_EMPTY", -805},
    {"ERR_DNS_SORT_ERROR", -806},
};

constexpr std::string_view kNetPrefix = "net::";

// ASCII only, whatever the locale; and strchr would count the terminating NUL as found.
bool IsTokenCharacter(unsigned char c) {
  constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string NetErrorName(std::string_view errorText) {
  if (errorText.substr(0, kNetPrefix.size()) == kNetPrefix) errorText.remove_prefix(kNetPrefix.size());
  return std::string(errorText);
}

int NetErrorCode(std::string_view name) {
  const std::string bare = NetErrorName(name);
  for (const auto& error : kNetErrors) {
    if (bare == error.Name) return error.Code;
  }
  return -2;
}

bool IsValidHeaderName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsTokenCharacter(static_cast<unsigned char>(c)); });
}

bool IsValidHeaderValue(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool IsForbiddenExtraHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"connection", "content-length", "cookie2",           "host",
                                                "keep-alive", "origin",         "te",                "trailer",
                                                "transfer-encoding", "upgrade"};
  const std::string lower = AsciiLower(name);
  if (lower.starts_with("proxy-") || lower.starts_with("sec-")) return true;
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

nlohmann::json ExtraHeadersObject(const TCefHeaderList& headers) {
  // Keyed by the lower-case name, so a later spelling of the same header replaces an earlier one.
  std::vector<std::pair<std::string, const std::pair<std::string, std::string>*>> kept;
  for (const auto& header : headers) {
    if (!IsValidHeaderName(header.first) || !IsValidHeaderValue(header.second) || IsForbiddenExtraHeader(header.first))
      continue;
    const std::string key = AsciiLower(header.first);
    std::erase_if(kept, [&](const auto& entry) { return entry.first == key; });
    kept.emplace_back(key, &header);
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& entry : kept) object[entry.second->first] = entry.second->second;
  return object;
}

}  // namespace lv
