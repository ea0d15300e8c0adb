// Commands per second through the command link: a loopback connection feeding the reader thread
// with small "MouseClick" documents, each handed to a main thread that runs HandleXmlCommand
// against the fake engine. Every iteration sends a batch and waits until all of it has run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "commands/xml_commands.h"
#include "hostlink/command_link.h"
#include "hostlink/framing.h"
#include "platform/cef/cef_application.h"
#include "platform/cef/fake/fake_engine.h"
#include "platform/ui/application.h"

namespace {

constexpr int kBatch = 100;

lv::TFakeEngine* GEngine = nullptr;

class TBenchTarget final : public lv::ICommandTarget {
 public:
  explicit TBenchTarget(lv::IEngineBackend& backend) : FChromium(backend) {}
  lv::TChromium& Browser() override { return FChromium; }
  void SetDrawSize(int32_t, int32_t) override {}
  void SetHeaders(const std::string&) override {}
  void Quit() override {}

 private:
  lv::TChromium FChromium;
};

TBenchTarget* GTarget = nullptr;

std::vector<uint8_t> ClickBatch() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kBatch; ++i) {
    const std::string xml = "<MouseClick><MouseX>" + std::to_string(10 + i) + "</MouseX><MouseY>" +
                            std::to_string(20 + i) + "</MouseY></MouseClick>";
    lv::AppendLength(bytes, xml.size());
    bytes.insert(bytes.end(), xml.begin(), xml.end());
  }
  return bytes;
}

// Arg 1: the main thread runs each command (Qt's blocking hand-off, as lanternview does it).
// Arg 0: the reader runs it itself, to show what the hand-off costs.
void CommandsThroughLink(benchmark::State& state) {
  const bool mainThread = state.range(0) == 1;
  QObject context;
  std::mutex mutex;
  std::condition_variable ran;
  std::atomic<uint64_t> handled{0};
  lv::TTcpListener listener;
  auto reader = lv::TXmlCommandControlThread::Create(
      "127.0.0.1", listener.Port(),
      [&](lv::TXmlCommandControlThread*, const lv::TXmlDocument& xml, bool& terminate) {
        lv::HandleXmlCommand(*GTarget, xml, terminate);
        handled.fetch_add(1);
        if (!mainThread) {
          std::lock_guard lock(mutex);
          ran.notify_all();
        }
      },
      lv::TSynchronize{[&](const std::function<void()>& work) {
                         if (mainThread) {
                           lv::RunOnMainThread(&context, work);
                         } else {
                           work();
                         }
                       },
                       nullptr});
  lv::TTcpSocket link = listener.Accept(5000);
  if (!link.IsOpen() || lv::ReadMessage(link, 16).Payload != std::vector<uint8_t>{'A', 'C', 'T', 'N'}) {
    state.SkipWithError("no command link");
    return;
  }
  const std::vector<uint8_t> batch = ClickBatch();
  uint64_t target = 0;
  for (auto _ : state) {
    link.WriteAll(batch);
    target += kBatch;
    if (mainThread) {
      while (handled.load() < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
      std::unique_lock lock(mutex);
      ran.wait(lock, [&] { return handled.load() >= target; });
    }
    state.PauseTiming();
    GEngine->ClearCalls();  // the fake engine keeps every call; keep its memory flat
    state.ResumeTiming();
  }
  reader->Stop();
  while (!reader->Finished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(CommandsThroughLink)->ArgName("main_thread")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  lv::TApplication application(argc, argv);
  auto engine = std::make_unique<lv::TFakeEngine>();
  GEngine = engine.get();
  lv::TCefApplication cefApp(std::move(engine));
  if (!cefApp.StartMainProcess({"lanternview"})) return 1;
  TBenchTarget target(cefApp.Backend());
  GTarget = &target;
  if (!target.Browser().CreateBrowser()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
