// What the host's extra headers cost a page load: a page of 200 images from a loopback server,
// loaded through the real engine with and without five headers set, alternating, in one run. The
// load time is the page's own (performance.now() at its load event) and the engine's round trip
// (LoadURL to the console line the load event writes); the ratio of the medians should stay
// at or below 1.10.
//
//   lv_bench_header_overhead [repetitions per kind, default 10]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_test_server.h"
#include "platform/cef/real/real_engine.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kImages = 200;

// Records the console lines the page writes; nothing else matters here.
class TClient : public lv::IEngineClient {
 public:
  void EnginePaint(lv::TCefPaintElementType, std::span<const lv::TCefRect>, const void*, int, int) override {
    std::lock_guard lock(FMutex);
    FPainted = true;
    FChanged.notify_all();
  }
  lv::TCefRect EngineGetViewRect() override { return {0, 0, 1280, 720}; }
  bool EngineGetScreenInfo(lv::TCefScreenInfo&) override { return false; }
  void EnginePopupShow(bool) override {}
  void EnginePopupSize(const lv::TCefRect&) override {}
  bool EngineConsoleMessage(int, const std::string& message, const std::string&, int) override {
    std::lock_guard lock(FMutex);
    FLines.push_back(message);
    FChanged.notify_all();
    return true;
  }
  void EngineBeforeClose() override {}

  bool WaitForPaint() {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, 60s, [&] { return FPainted; });
  }
  // The text after APrefix of the first line that starts with it.
  std::optional<std::string> WaitForLine(const std::string& APrefix) {
    std::unique_lock lock(FMutex);
    std::optional<std::string> found;
    FChanged.wait_for(lock, 60s, [&] {
      for (const auto& line : FLines)
        if (line.starts_with(APrefix)) {
          found = line.substr(APrefix.size());
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  bool FPainted = false;
};

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  lv::e2e::THttpTestServer server("127.0.0.1");
  if (!server.Ok()) {
    std::fprintf(stderr, "no loopback server\n");
    return 1;
  }
  server.Serve("/page", [](const lv::e2e::THttpRequest& ARequest) {
    const std::string run = ARequest.Path.substr(ARequest.Path.find('?') + 1);
    std::string body = "<!DOCTYPE html><body>";
    for (int i = 0; i < kImages; ++i)
      body += "<img width=4 height=4 src='/img?" + run + "&i=" + std::to_string(i) + "'>";
    body += "<script>addEventListener('load', () => console.log('loaded " + run +
            " ' + performance.now().toFixed(2)))</script></body>";
    return lv::e2e::THttpResponse{200, "text/html", body, {}};
  });
  // The smallest GIF: one transparent pixel.
  static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00,
                                       0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                       0x44, 0x01, 0x00, 0x3b};
  server.Serve("/img", lv::e2e::THttpResponse{200, "image/gif", std::string(std::begin(kGif), std::end(kGif)), {}});

  char folder[] = "/tmp/lv-header-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  lv::TEngineSettings settings;
  settings.Cache = std::string(folder) + "/profile";
  auto engine = lv::CreateRealEngine();
  if (const auto started = engine->Start(settings); !started) {
    std::fprintf(stderr, "%s\n", lv::ToString(started.Error()).c_str());
    return 1;
  }
  TClient client;
  const auto readyBy = TClock::now() + 60s;
  while (!engine->CreateBrowser(&client, {}) && TClock::now() < readyBy) std::this_thread::sleep_for(50ms);
  if (!engine->BrowserExists() || !client.WaitForPaint()) {
    std::fprintf(stderr, "the browser did not start\n");
    return 1;
  }

  const lv::TCefHeaderList headers = {{"X-Lv-Token", "0123456789abcdef0123456789abcdef"},
                                      {"X-Lv-Client", "header overhead bench"},
                                      {"X-Lv-Session", "42"},
                                      {"X-Lv-Locale", "en-GB"},
                                      {"Accept-Language", "en-GB,en;q=0.8"}};
  std::vector<double> page[2], roundTrip[2];
  // One load of each kind first, untimed: the first load of a fresh profile is slow either way.
  // Each pair runs back to back, in turns first one kind first, then the other, so that a
  // machine busy with something else weighs on both alike.
  for (int run = -1; run < repetitions; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const int withHeaders = (turn + run) % 2 != 0;
      engine->SetExtraHeaders(withHeaders ? headers : lv::TCefHeaderList{});
      const std::string tag = "r" + std::to_string(run + 1) + (withHeaders ? "h" : "n");
      const auto start = TClock::now();
      engine->LoadURL(server.Url("/page?" + tag));
      const auto line = client.WaitForLine("loaded " + tag + " ");
      const double elapsed = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
      if (!line) {
        std::fprintf(stderr, "run %s did not load\n", tag.c_str());
        engine->Shutdown();
        std::filesystem::remove_all(folder);
        return 1;
      }
      if (run < 0) continue;
      page[withHeaders].push_back(std::atof(line->c_str()));
      roundTrip[withHeaders].push_back(elapsed);
    }
  }
  engine->Shutdown();
  std::filesystem::remove_all(folder);

  // Check that the headers did reach the server, so the comparison is about something.
  size_t carried = 0, images = 0;
  for (const auto& request : server.Requests()) {
    if (request.Route() != "/img" || request.Path.find("h&") == std::string::npos) continue;
    ++images;
    carried += request.Header("X-Lv-Token").has_value();
  }
  const auto pairRatio = [](const std::vector<double>* AKinds) {
    std::vector<double> ratios;
    for (size_t i = 0; i < AKinds[0].size(); ++i) ratios.push_back(AKinds[1][i] / AKinds[0][i]);
    return Median(ratios);
  };
  std::printf("page of %d images, %d loads of each kind, medians in ms\n", kImages, repetitions);
  std::printf("%-28s %10s %10s %14s %14s\n", "", "without", "with", "ratio", "pair ratio");
  const double pageRatio = Median(page[1]) / Median(page[0]);
  const double tripRatio = Median(roundTrip[1]) / Median(roundTrip[0]);
  std::printf("%-28s %10.1f %10.1f %14.3f %14.3f\n", "page load (performance.now)", Median(page[0]), Median(page[1]),
              pageRatio, pairRatio(page));
  std::printf("%-28s %10.1f %10.1f %14.3f %14.3f\n", "LoadURL to load event", Median(roundTrip[0]),
              Median(roundTrip[1]), tripRatio, pairRatio(roundTrip));
  std::printf("image requests with headers: %zu of %zu carried them\n", carried, images);
  std::printf("target: ratio <= 1.10: %s\n", pageRatio <= 1.10 && tripRatio <= 1.10 ? "met" : "NOT met");
  return 0;
}
