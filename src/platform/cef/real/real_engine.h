#pragma once
// The real engine: Debian's Chromium on a private Xvfb, steered over the DevTools pipe.
#include <memory>
#include <string>

#include "platform/cef/engine_backend.h"

namespace lv {

// Where the binaries are looked for when the framework folder has none.
struct TEngineSearchPaths {
  std::string Browser = "/usr/lib/chromium/chromium";
  std::string Xvfb = "/usr/bin/Xvfb";
};

std::unique_ptr<IEngineBackend> CreateRealEngine();
std::unique_ptr<IEngineBackend> CreateRealEngine(const TEngineSearchPaths& fallbacks);

}  // namespace lv
