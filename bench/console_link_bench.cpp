// Console messages per second through the console links: THostLink queues each message and its
// delivery thread sends it on a loopback connection of its own to a host that accepts and reads
// every one. Each iteration queues a batch (within the queue's bound, so nothing is dropped) and
// waits until the host has read all of it. The second run measures what the engine thread pays per
// message: the queueing alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostlink/draw_link.h"
#include "hostlink/framing.h"
#include "platform/net/tcp.h"

namespace {

constexpr int kBatch = 1000;

// Accepts console connections and counts the messages read to their close.
class TCountingHost {
 public:
  TCountingHost() {
    FThread = std::thread([this] {
      for (;;) {
        lv::TTcpSocket link = FListener.Accept();
        if (!link.IsOpen() || FStop) return;
        if (!FDraw.IsOpen()) {
          FDraw = std::move(link);  // the first connection is the draw link
          continue;
        }
        lv::ReadMessage(link, 1 << 20);
        {
          std::lock_guard lock(FLock);
          ++FRead;
        }
        FChanged.notify_all();
      }
    });
  }
  ~TCountingHost() {
    FStop = true;
    FListener.Shutdown();
    FThread.join();
  }
  uint16_t Port() const { return FListener.Port(); }
  void WaitFor(long count) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FRead >= count; });
  }

 private:
  lv::TTcpListener FListener;
  lv::TTcpSocket FDraw;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  long FRead = 0;
  std::thread FThread;
};

void BM_ConsoleDelivery(benchmark::State& state) {
  TCountingHost host;
  lv::THostLink link;
  link.ConnectDrawLink(host.Port(), nullptr);
  long sent = 0;
  const std::string text = "a console line of the usual length: 42 [object Object]";
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) link.SendConsoleMessage(text);
    sent += kBatch;
    host.WaitFor(sent);
  }
  state.SetItemsProcessed(sent);
  link.Close();
}
BENCHMARK(BM_ConsoleDelivery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConsoleQueueing(benchmark::State& state) {
  lv::TConsoleQueue queue;
  const std::string text = "a console line of the usual length: 42 [object Object]";
  for (auto _ : state) {
    queue.Push(text);
    if (queue.Waiting() >= lv::kConsoleQueueMessages / 2) {
      state.PauseTiming();
      while (queue.Waiting() > 0) queue.Next();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleQueueing);

}  // namespace

BENCHMARK_MAIN();
