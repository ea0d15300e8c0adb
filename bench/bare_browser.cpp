/*
 * Starts child processes over inherited pipes and exchanges NUL-terminated JSON messages with a
 * browser through descriptors 3 and 4. A call takes a number, writes its message and sleeps until
 * the reader thread files the answer under that number; messages without a number go to the event
 * handler on the reader thread. The answers, the closed flag and the number counter share one
 * mutex, while a second one keeps writes whole. Teardown order matters: close the command pipe,
 * stop the process, join the reader, then close its descriptor. The remaining functions turn
 * screenshots into pixels and read CPU time from /proc.
 */
#include "bare_browser.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lv::bench {
namespace {

using namespace std::chrono_literals;

// Reads errno, so call it straight after the failing system call, before anything else can change
// it.
[[noreturn]] void Fail(const std::string& AWhat) { throw std::runtime_error(AWhat + ": " + std::strerror(errno)); }

// Above the numbers a child gets, so that moving one into place never overwrites another.
int MoveHigh(int AFd) {
  // Takes the lowest free number from 20 up. Suppose the pairs were 5 to 3 and 3 to 4: the first
  // dup2 would replace descriptor 3 before the second could copy it. It also keeps source and
  // target different, since dup2 onto the same number does nothing and would leave close-on-exec
  // set.
  const int moved = ::fcntl(AFd, F_DUPFD_CLOEXEC, 20);
  if (moved < 0) Fail("fcntl");
  ::close(AFd);
  return moved;
}

// True also on hang-up or error, because poll counts those as events; the read that follows then
// tells which it was. False means time-out or a failed poll.
bool WaitReadable(int AFd, std::chrono::milliseconds ATimeout) {
  pollfd p{AFd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(ATimeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

std::string ReadWhole(const std::string& APath) {
  // Read to the end of the stream, not by file size, because /proc files report size 0. A file
  // that can't be opened gives an empty string, which ReadStat takes as a process that is gone.
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent and user + system ticks from /proc/<pid>/stat; false when it is gone.
bool ReadStat(pid_t APid, pid_t& AParent, uint64_t& ATicks) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(APid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or parentheses, as in "12
  // (a) b) S 1", so fields can be counted only after the last one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state >> AParent;
  std::string skip;
  for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
  uint64_t user = 0, system = 0;
  if (!(fields >> user >> system)) return false;
  ATicks = user + system;
  return true;
}

}  // namespace

// --- TChild ---

TChild::TChild(const std::vector<std::string>& AArgv, const std::vector<std::pair<int, int>>& AFds,
               const std::vector<std::string>& AExtraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& extra : AExtraEnv) {
    // The '=' stays part of the name, so "DISPLAY=" replaces DISPLAY but leaves a variable such as
    // DISPLAY_X alone. Entries must have the form NAME=value.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  // These arrays point into argvCopy and env, which must not change or go away before execve. They
  // are built before the fork because allocating in the child could hang on a heap lock that
  // another thread held at that moment.
  std::vector<char*> argv, envp;
  std::vector<std::string> argvCopy = AArgv;
  for (std::string& a : argvCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) Fail("open /dev/null");

  // Parent and child both call setpgid, so whichever runs first, the group exists by the time the
  // constructor returns and Stop can signal it.
  FPid = ::fork();
  if (FPid < 0) Fail("fork");
  if (FPid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    for (const auto& [from, to] : AFds) ::dup2(from, to);  // dup2 clears close-on-exec on `to`
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devNull);
  ::setpgid(FPid, FPid);
}

void TChild::Stop(std::chrono::milliseconds AGrace) {
  // Makes a second Stop do nothing, as when the destructor follows an explicit call. It also
  // matters for the signals below: with FPid at -1, kill(FPid) would address every process we may
  // signal.
  if (FPid <= 0) return;
  // A pidfd turns readable when the process ends, without reaping it. The zombie keeps its number
  // reserved, so the kills below can't hit an unrelated process. If no pidfd can be had, the grace
  // period is skipped.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  if (fd >= 0) {
    WaitReadable(fd, AGrace);
    ::close(fd);
  }
  ::kill(-FPid, SIGKILL);
  ::kill(FPid, SIGKILL);
  // Reaping comes last, because it frees the number for reuse.
  while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
  }
  FPid = -1;
}

// --- TXServer ---

TXServer::TXServer(int AWidth, int AHeight, int ADpi) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
  const int readEnd = MoveHigh(fds[0]);
  const int writeEnd = MoveHigh(fds[1]);
  // Local connections only, for the few seconds of a benchmark run.
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                   std::to_string(AWidth) + "x" + std::to_string(AHeight) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  if (ADpi > 0) argv.insert(argv.end(), {"-dpi", std::to_string(ADpi)});
  // The server writes its chosen display number to descriptor 3. Our copy of the write end is
  // closed right after, so that a server that dies early shows as end of file instead of a wait
  // for the full time.
  FProcess = std::make_unique<TChild>(argv, std::vector<std::pair<int, int>>{{writeEnd, 3}}, std::vector<std::string>{});
  ::close(writeEnd);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The number may come in pieces, so only the newline marks it complete. The time left is worked
  // out anew on each pass, which keeps the whole wait within 30 seconds.
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !WaitReadable(readEnd, left)) break;
    char buffer[32];
    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(readEnd);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not report its display");
  // "97\n" becomes ":97".
  FDisplay = ":" + number.substr(0, number.find('\n'));
}

// --- TBareBrowser ---

TBareBrowser::TBareBrowser(const TBrowserOptions& AOptions, TEventHandler AOnEvent) : FOnEvent(std::move(AOnEvent)) {
  // A writable array, because mkdtemp puts the final name in place of the X's. The fresh directory
  // keeps state from earlier runs out of the measurement.
  char profile[] = "/tmp/lv-bench-browser-XXXXXX";
  if (!::mkdtemp(profile)) Fail("mkdtemp");
  FProfile = profile;
  int toBrowser[2], fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) Fail("pipe2");
  // Just the two ends handed to the child need high numbers. Ours stay where they are and close at
  // exec, so the browser doesn't hold its own command pipe open.
  const int childReads = MoveHigh(toBrowser[0]);
  const int childWrites = MoveHigh(fromBrowser[1]);
  FToBrowser = toBrowser[1];
  FFromBrowser = fromBrowser[0];

  const std::string size = std::to_string(AOptions.Width) + "," + std::to_string(AOptions.Height);
  std::vector<std::string> argv = {"/usr/lib/chromium/chromium",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + FProfile,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--window-size=" + size,
                                   "--window-position=0,0",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--mute-audio",
                                   "--no-sandbox",
                                   "--test-type"};
  if (AOptions.DisableGpu) argv.push_back("--disable-gpu");
  argv.insert(argv.end(), AOptions.ExtraArgs.begin(), AOptions.ExtraArgs.end());
  std::vector<std::string> env;
  if (AOptions.Headless) {
    argv.push_back("--headless");
    argv.push_back(AOptions.Url);
  } else {
    argv.push_back("--ozone-platform=x11");
    argv.push_back("--app=" + AOptions.Url);
    env.push_back("DISPLAY=" + AOptions.Display);
  }
  // The browser reads commands on 3 and writes answers and events on 4. Once our copies are
  // closed, the reader sees end of file when the last browser process holding the pipe is gone.
  FProcess = std::make_unique<TChild>(argv, std::vector<std::pair<int, int>>{{childReads, 3}, {childWrites, 4}}, env);
  ::close(childReads);
  ::close(childWrites);
  // Must run before the first Call, whose answer it delivers. Events can therefore reach the
  // handler before this constructor returns.
  FReader = std::thread([this] { ReadLoop(); });

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string targetId;
  // The pipe answers before the page exists, so the target list is polled every 50 ms until an
  // entry has exactly the requested URL.
  while (targetId.empty()) {
    const nlohmann::json targets = Call("Target.getTargets");
    for (const auto& info : targets["targetInfos"]) {
      const std::string type = info.value("type", "");
      if ((type == "page" || type == "app") && info.value("url", "") == AOptions.Url) targetId = info["targetId"];
    }
    if (targetId.empty()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the browser never opened the page");
      std::this_thread::sleep_for(50ms);
    }
  }
  // With "flatten", page messages travel on the same pipe and are told apart by their sessionId.
  FSession = Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}})["sessionId"];
}

TBareBrowser::~TBareBrowser() {
  // Closing the pipe ends the browser.
  ::close(FToBrowser);
  // Has to come before the join: the reader sits in a blocking read until the browser's end of the
  // pipe closes. The profile is removed last, when the browser no longer writes to it.
  FProcess->Stop(5s);
  if (FReader.joinable()) FReader.join();
  ::close(FFromBrowser);
  std::error_code ignored;
  std::filesystem::remove_all(FProfile, ignored);
}

void TBareBrowser::ReadLoop() {
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(FFromBrowser, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may hold several messages or part of one. From {"id":1}, a NUL and {"id, the first
    // is handled and the rest waits in pending for the next read.
    while ((end = pending.find('\0')) != std::string::npos) {
      nlohmann::json message =
          nlohmann::json::parse(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(end), nullptr, false);
      pending.erase(0, end + 1);
      if (message.is_discarded()) continue;
      if (message.contains("id")) {
        const uint64_t id = message["id"].get<uint64_t>();
        std::lock_guard lock(FMutex);
        FAnswers[id] = std::move(message);
        FAnswered.notify_all();
      } else if (FOnEvent && message.contains("method")) {
        // Runs without FMutex, so the handler may Post. It must not use Call, which would wait for
        // an answer that only this thread can deliver.
        FOnEvent(message["method"], message.value("params", nlohmann::json::object()), message.value("sessionId", ""));
      }
    }
  }
  std::lock_guard lock(FMutex);
  // Set under the mutex so that a waiting Call can't miss it; without it, callers would sleep
  // until their time-out.
  FClosed = true;
  FAnswered.notify_all();
}

uint64_t TBareBrowser::Send(const std::string& AMethod, const nlohmann::json& AParams, const std::string& ASessionId) {
  nlohmann::json message = {{"method", AMethod}, {"params", AParams}};
  uint64_t id;
  {
    // Held just for the number. Were it held during the write, a full pipe would also stop the
    // reader from filing answers.
    std::lock_guard lock(FMutex);
    id = FNextId++;
  }
  message["id"] = id;
  if (!ASessionId.empty()) message["sessionId"] = ASessionId;
  std::string text = message.dump();
  // NUL ends a message. It can't occur inside, since dump escapes control characters.
  text.push_back('\0');
  std::lock_guard lock(FWriteMutex);
  size_t done = 0;
  // A pipe may take part of the text at a time; FWriteMutex stays held until the rest is out, so
  // messages from two threads never mix.
  while (done < text.size()) {
    const ssize_t n = ::write(FToBrowser, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write to the browser");
    done += static_cast<size_t>(n);
  }
  return id;
}

void TBareBrowser::Post(const std::string& AMethod, const nlohmann::json& AParams, const std::string& ASessionId) {
  Send(AMethod, AParams, ASessionId);
}

nlohmann::json TBareBrowser::Call(const std::string& AMethod, const nlohmann::json& AParams,
                                  const std::string& ASessionId, std::chrono::milliseconds ATimeout) {
  const uint64_t id = Send(AMethod, AParams, ASessionId);
  std::unique_lock lock(FMutex);
  // An answer that came before this wait is already in the map, and the condition is checked
  // before sleeping, so it isn't missed.
  if (!FAnswered.wait_for(lock, ATimeout, [&] { return FClosed || FAnswers.contains(id); }))
    throw std::runtime_error(AMethod + ": no answer");
  // Looks for the answer, not at FClosed, so one that arrived just before the pipe closed still
  // counts.
  if (!FAnswers.contains(id)) throw std::runtime_error(AMethod + ": the browser closed the pipe");
  nlohmann::json answer = std::move(FAnswers[id]);
  FAnswers.erase(id);
  if (answer.contains("error")) throw std::runtime_error(AMethod + ": " + answer["error"].dump());
  return answer.value("result", nlohmann::json::object());
}

TRgb8 TBareBrowser::ScreenshotPixel(int AX, int AY, bool AWholeView) {
  nlohmann::json params = {{"format", "png"}};
  if (!AWholeView) params["clip"] = {{"x", AX}, {"y", AY}, {"width", 1}, {"height", 1}, {"scale", 1}};
  const nlohmann::json shot = PageCall("Page.captureScreenshot", params);
  // A clipped picture is a single pixel, so its colour is at (0, 0) whatever AX and AY were.
  return AWholeView ? PngPixel(Base64Decode(shot["data"]), AX, AY) : PngPixel(Base64Decode(shot["data"]), 0, 0);
}

// --- helpers ---

std::string Base64Decode(const std::string& AText) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : AText) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // padding and line breaks
    // Each character adds 6 bits, and a byte leaves as soon as 8 are there. For "TW", 19 and 22
    // give 1238 in 12 bits; shifted right by the 4 left over, that is 77, 'M'. Bits that never
    // fill a byte are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

TRgbImage PngImage(const std::string& APng) {
  png_image image;
  // libpng's simplified reader requires a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, APng.data(), APng.size()))
    throw std::runtime_error(std::string("PNG: ") + image.message);
  // Set between the two calls: the first fills in size and source format, the second converts to
  // what is asked here, three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr))
    throw std::runtime_error(std::string("PNG: ") + image.message);
  TRgbImage result;
  result.Width = static_cast<int>(image.width);
  result.Height = static_cast<int>(image.height);
  result.Pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < result.Pixels.size(); ++i) result.Pixels[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
  return result;
}

TRgb8 PngPixel(const std::string& APng, int AX, int AY) {
  const TRgbImage image = PngImage(APng);
  // At does no range check of its own, so it is done here.
  if (AX < 0 || AY < 0 || AX >= image.Width || AY >= image.Height)
    throw std::runtime_error("PNG: pixel outside the picture");
  return image.At(AX, AY);
}

double ProcessCpuSeconds(pid_t APid) {
  pid_t parent = 0;
  uint64_t ticks = 0;
  // A process that is gone counts as 0, which a caller can't tell from one that has used no time
  // yet.
  if (!ReadStat(APid, parent, ticks)) return 0;
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double DescendantsCpuSeconds(pid_t APid) {
  std::map<pid_t, std::pair<pid_t, uint64_t>> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc with numeric names are processes. One that ends between listing
    // and reading is left out.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t parent = 0;
    uint64_t ticks = 0;
    if (ReadStat(std::stoi(name), parent, ticks)) all[std::stoi(name)] = {parent, ticks};
  }
  uint64_t sum = 0;
  // Climbs from each process through its parents until APid turns up. With 130 under 120 under
  // 100, asking for 100 counts 130 after two steps and 120 after one. Process 100 starts at its
  // own parent, so it isn't counted.
  for (const auto& [pid, info] : all) {
    pid_t up = info.first;
    // The table isn't taken at one instant, so reused numbers could form a loop; the depth limit
    // ends such a walk. Reaching 1 or 0 means the top was passed without meeting APid.
    for (int depth = 0; depth < 64 && up > 1; ++depth) {
      if (up == APid) {
        sum += info.second;
        break;
      }
      const auto it = all.find(up);
      if (it == all.end()) break;
      up = it->second.first;
    }
  }
  return static_cast<double>(sum) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace lv::bench
