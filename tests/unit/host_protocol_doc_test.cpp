// The host protocol reference (docs/host-protocol.md) carries its examples in fenced blocks whose
// info string names the check ("hex frame:4x2", "xml command", ...). These tests take every such
// block from the document and compare it with what the code writes or does, so a change on either
// side that the other does not follow fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "commands/navigation_policy.h"
#include "commands/xml_commands.h"
#include "host/frame.h"
#include "host/frame_socket.h"
#include "hostlink/bmp.h"
#include "hostlink/command_link.h"
#include "hostlink/draw_link.h"
#include "hostlink/frame_wire.h"
#include "hostlink/framing.h"
#include "platform/cef/devtools/protocol_mapping.h"
#include "unit/fake_engine_fixture.h"

#ifndef LV_SOURCE_DIR
#error "LV_SOURCE_DIR must name the source tree"
#endif

namespace lv {
namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<uint8_t>;
using TStrings = std::vector<std::string>;

struct TDocBlock {
  int Line = 0;           // of the opening fence
  std::string Language;   // first word of the info string
  std::string Check;      // second word: what the example is checked as, e.g. "frame:4x2"
  std::string Body;       // without the fences, lines joined by '\n', no final newline
  TStrings Result;        // the code spans of a "Result:" line right after the block
  bool HasResult = false;

  std::string Where() const { return "docs/host-protocol.md:" + std::to_string(Line) + " (" + Check + ")"; }
  // The part of Check after the colon.
  std::string Argument() const {
    const size_t colon = Check.find(':');
    return colon == std::string::npos ? std::string() : Check.substr(colon + 1);
  }
  bool Is(std::string_view language, std::string_view kind) const {
    return Language == language && (Check == kind || Check.starts_with(std::string(kind) + ":"));
  }
};

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Every fenced block of the document. A fence left open is an error, not a block.
std::vector<TDocBlock> ReadDocBlocks() {
  std::ifstream in(LV_SOURCE_DIR "/docs/host-protocol.md");
  if (!in) throw std::runtime_error("cannot read " LV_SOURCE_DIR "/docs/host-protocol.md");
  TStrings lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::vector<TDocBlock> blocks;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```")) continue;
    TDocBlock block;
    block.Line = static_cast<int>(i + 1);
    std::istringstream info(lines[i].substr(3));
    info >> block.Language >> block.Check;
    size_t end = i + 1;
    while (end < lines.size() && Trimmed(lines[end]) != "```") ++end;
    if (end == lines.size()) throw std::runtime_error("fence at line " + std::to_string(block.Line) + " never closes");
    for (size_t j = i + 1; j < end; ++j) block.Body += lines[j] + (j + 1 < end ? "\n" : "");
    size_t next = end + 1;
    while (next < lines.size() && Trimmed(lines[next]).empty()) ++next;
    if (next < lines.size() && lines[next].starts_with("Result:")) {
      block.HasResult = true;
      static const std::regex kCodeSpan("`([^`]*)`");
      for (std::sregex_iterator it(lines[next].begin(), lines[next].end(), kCodeSpan), stop; it != stop; ++it)
        block.Result.push_back((*it)[1].str());
    }
    blocks.push_back(std::move(block));
    i = end;
  }
  return blocks;
}

// Hexadecimal byte pairs separated by blanks; "#" starts a comment to the end of the line.
TBytes HexBytes(const std::string& body) {
  TBytes bytes;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    for (std::string word; words >> word;) {
      if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
          !std::isxdigit(static_cast<unsigned char>(word[1])))
        throw std::runtime_error("not a hex byte: \"" + word + "\"");
      bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
  }
  return bytes;
}

// A "pixels" block: one line per row, top row first, each pixel RRGGBB.
std::vector<std::vector<host::TRgb>> PixelRows(const std::string& body) {
  std::vector<std::vector<host::TRgb>> rows;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    std::vector<host::TRgb> row;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.size() != 6 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("not an RRGGBB colour: \"" + word + "\"");
      const auto value = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
      row.push_back({static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::string Hex(const TBytes& bytes) {
  std::string text;
  char pair[4];
  for (const uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    text += pair;
  }
  return text;
}

const std::vector<TDocBlock>& DocBlocks() {
  static const std::vector<TDocBlock> blocks = ReadDocBlocks();
  return blocks;
}

std::vector<const TDocBlock*> BlocksOf(std::string_view language, std::string_view kind) {
  std::vector<const TDocBlock*> found;
  for (const TDocBlock& block : DocBlocks())
    if (block.Is(language, kind)) found.push_back(&block);
  return found;
}

const TDocBlock* FindBlock(std::string_view language, std::string_view check) {
  for (const TDocBlock& block : DocBlocks())
    if (block.Language == language && block.Check == check) return &block;
  return nullptr;
}

// --- what a command did, in the words of the document's "Result:" lines ---

// The commands' target: its own effects and the engine's calls on one timeline.
class TRecordingTarget : public ICommandTarget {
 public:
  explicit TRecordingTarget(TFakeEngine& engine) : FEngine(engine), FChromium(engine) {}

  TChromium& Browser() override { return FChromium; }
  void SetDrawSize(int32_t width, int32_t height) override {
    Note("SetDrawSize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void SetHeaders(const std::string& headers) override { Note("SetHeaders " + headers); }
  void Quit() override { Note("Quit"); }

  void Clear() {
    FEngine.ClearCalls();
    FNotes.clear();
  }
  // Everything since Clear, in order.
  TStrings Timeline() const {
    const TStrings calls = FEngine.Calls();
    TStrings timeline;
    size_t call = 0;
    for (const auto& [callsBefore, note] : FNotes) {
      while (call < callsBefore && call < calls.size()) timeline.push_back(calls[call++]);
      timeline.push_back(note);
    }
    while (call < calls.size()) timeline.push_back(calls[call++]);
    return timeline;
  }

 private:
  void Note(std::string note) { FNotes.emplace_back(FEngine.Calls().size(), std::move(note)); }

  TFakeEngine& FEngine;
  TChromium FChromium;
  std::vector<std::pair<size_t, std::string>> FNotes;
};

// Turns the recorded calls into the document's effect words; a call that does not fit a known
// effect stays as it is, so a mismatch shows what really happened.
TStrings Effects(const TStrings& timeline) {
  static const std::regex kDown(R"(MouseClick (-?\d+),(-?\d+) mod 16 button 0 down count 1)");
  static const std::regex kUp(R"(MouseClick (-?\d+),(-?\d+) mod 0 button 0 up count 1)");
  static const std::regex kSize(R"(SetDrawSize (-?\d+)x(-?\d+))");
  static const std::regex kKey(R"(Key kind (\d) code (-?\d+) char 0 mod (\d+) sys (-?\d+))");
  static const std::regex kWheel(R"(MouseWheel (-?\d+),(-?\d+) mod 0 delta (-?\d+),(-?\d+))");
  static const char* const kKeyTypes[] = {"rawkeydown", "keydown", "keyup", "char"};
  const std::string kScriptEnd = " @about:blank:0";

  TStrings effects;
  std::smatch m, up;
  for (size_t i = 0; i < timeline.size(); ++i) {
    const std::string& call = timeline[i];
    const std::string* next = i + 1 < timeline.size() ? &timeline[i + 1] : nullptr;
    if (std::regex_match(call, m, kDown) && next && std::regex_match(*next, up, kUp) && up[1] == m[1] &&
        up[2] == m[2]) {
      effects.push_back("click x=" + m[1].str() + " y=" + m[2].str());
      ++i;
    } else if (std::regex_match(call, m, kSize) && next && *next == "WasResized") {
      effects.push_back("size width=" + m[1].str() + " height=" + m[2].str());
      ++i;
    } else if (call.starts_with("SetHeaders ")) {
      effects.push_back("headers text=\"" + call.substr(11) + "\"");
    } else if (call.starts_with("LoadURL ")) {
      effects.push_back("load url=\"" + call.substr(8) + "\"");
    } else if (std::regex_match(call, m, kKey)) {
      // The engine takes any non-zero value as a system key.
      effects.push_back(std::string("key type=") + kKeyTypes[std::stoi(m[1].str()) & 3] + " key=" + m[2].str() +
                        " modifiers=" + m[3].str() + " system=" + (m[4] == "0" ? "no" : "yes"));
    } else if (call.starts_with("ExecuteJavaScript ") && call.ends_with(kScriptEnd)) {
      effects.push_back("script code=\"" + call.substr(18, call.size() - 18 - kScriptEnd.size()) + "\"");
    } else if (std::regex_match(call, m, kWheel)) {
      effects.push_back("wheel x=" + m[1].str() + " y=" + m[2].str() + " dx=" + m[3].str() + " dy=" + m[4].str());
    } else if (call == "Quit") {
      effects.push_back("quit");
    } else {
      effects.push_back(call);
    }
  }
  if (effects.empty()) effects.push_back("nothing");
  return effects;
}

class HostProtocolDocTest : public TFakeEngineTest {
 protected:
  void SetUp() override {
    TFakeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    FTarget = std::make_unique<TRecordingTarget>(*FEngine);
    ASSERT_TRUE(FTarget->Browser().CreateBrowser());
    FTarget->Clear();
  }

  // Parses and runs a document as the command link does; "refused" ends what it did when it
  // threw, so a failing command that had an effect shows it.
  TStrings Run(const std::string& xml) {
    FTarget->Clear();
    bool terminate = false;
    bool refused = false;
    try {
      HandleXmlCommand(*FTarget, TXmlDocument::Parse(xml), terminate);
    } catch (const std::exception&) {
      refused = true;
    }
    TStrings effects = Effects(FTarget->Timeline());
    if (refused) {
      if (effects == TStrings{"nothing"}) effects.clear();
      effects.push_back("refused");
    }
    const bool quits = std::find(effects.begin(), effects.end(), "quit") != effects.end();
    EXPECT_EQ(terminate, quits) << "\"Destroy\" must also stop the command link's reader";
    return effects;
  }

  std::unique_ptr<TRecordingTarget> FTarget;  // made once the fake engine exists
};

// --- the document as a whole ---

TEST(HostProtocolDoc, EveryFencedBlockIsACheckedExampleAndEveryPartOfTheProtocolHasOne) {
  const std::vector<TDocBlock>& blocks = DocBlocks();
  ASSERT_FALSE(blocks.empty()) << "no fenced blocks found: nothing of the document is checked";

  // An unknown check would be skipped silently, so every block must name one this file knows.
  const std::set<std::pair<std::string, std::string>> known = {
      {"hex", "link"}, {"hex", "length"}, {"hex", "frame"}, {"pixels", "frame"},
      {"hex", "console"}, {"hex", "command"}, {"xml", "command"}, {"text", "headers"}, {"hex", "shm"}};
  for (const TDocBlock& block : blocks) {
    const std::string kind = block.Check.substr(0, block.Check.find(':'));
    EXPECT_TRUE(known.count({block.Language, kind})) << block.Where() << ": unknown check \"" << block.Language
                                                     << " " << block.Check << "\"";
    if (block.Check == "command" || block.Check == "headers" || block.Check == "shm") {
      EXPECT_FALSE(block.Result.empty()) << block.Where() << ": no \"Result:\" line with a `code span` under it";
    }
  }

  // A whole message's prefix counts the bytes after it: the reader trusts the prefix, not the
  // example, so a stray byte at the end would otherwise go unnoticed.
  for (const TDocBlock& block : blocks) {
    // The frame socket's messages have no prefix: the socket keeps their boundaries.
    if (block.Language != "hex" || block.Is("hex", "length") || block.Is("hex", "shm")) continue;
    const TBytes bytes = HexBytes(block.Body);
    ASSERT_GE(bytes.size(), 4u) << block.Where();
    const uint32_t length = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    EXPECT_EQ(length, bytes.size() - 4) << block.Where() << ": the prefix does not count the example's payload";
  }

  for (const char* check : {"link:DRAW", "link:ACTN", "frame:4x2", "frame:empty"})
    EXPECT_TRUE(FindBlock("hex", check)) << "no example \"hex " << check << "\"";
  std::set<std::string> frameSocketTags;
  for (const TDocBlock* block : BlocksOf("hex", "shm")) frameSocketTags.insert(block->Body.substr(0, 11));
  EXPECT_EQ(frameSocketTags, (std::set<std::string>{"44 4F 4E 45", "46 52 41 4D", "52 49 4E 47"}))
      << "an example of each of DONE, FRAM and RING";
  for (const auto& [language, kind] : known)
    EXPECT_FALSE(BlocksOf(language, kind).empty()) << "no example \"" << language << " " << kind << "\"";

  // Every command has an example document that runs.
  std::set<std::string> shown;
  for (const TDocBlock* block : BlocksOf("xml", "command")) {
    try {
      shown.insert(TXmlDocument::Parse(block->Body).Root().NodeName());
    } catch (const TXmlError&) {
    }
  }
  for (const char* command : {"MouseClick", "WindowSize", "LoadWEBURL", "KeyPress", "JavaScript", "Destroy", "MouseWheel"})
    EXPECT_TRUE(shown.count(command)) << "no example document of \"" << command << "\"";
}

// --- bytes ---

TEST(HostProtocolDoc, LengthExamplesAreThePrefixesTheLinkWrites) {
  for (const TDocBlock* block : BlocksOf("hex", "length")) {
    TBytes prefix;
    AppendLength(prefix, std::stoul(block->Argument()));
    EXPECT_EQ(Hex(HexBytes(block->Body)), Hex(prefix)) << block->Where();
  }
}

// Each frame example is what the encoder writes for the pixels the document gives, and the
// reference host's decoder reads those pixels back from the document's bytes.
TEST(HostProtocolDoc, FrameExamplesAreWhatTheEncoderWritesAndDecodeToTheirPixels) {
  for (const TDocBlock* block : BlocksOf("hex", "frame")) {
    SCOPED_TRACE(block->Where());
    const TBytes documented = HexBytes(block->Body);
    TBytes encoded;
    if (block->Argument() == "empty") {
      EncodeFrameMessage(nullptr, 0, 0, encoded);
      EXPECT_EQ(Hex(documented), Hex(encoded));
      continue;
    }
    const TDocBlock* pixels = FindBlock("pixels", block->Check);
    ASSERT_TRUE(pixels) << "no \"pixels " << block->Check << "\" block for it";
    const auto rows = PixelRows(pixels->Body);
    ASSERT_FALSE(rows.empty());
    const int width = static_cast<int>(rows.front().size());
    const int height = static_cast<int>(rows.size());
    ASSERT_EQ(block->Argument(), std::to_string(width) + "x" + std::to_string(height)) << "the size in its name";

    // The view buffer: 32-bit blue-green-red-unused pixels, bottom row at the lowest address.
    TBytes view;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      ASSERT_EQ(static_cast<int>(row->size()), width) << "rows of unequal length";
      for (const host::TRgb& p : *row) view.insert(view.end(), {p.B, p.G, p.R, 0xAA});
    }
    EncodeFrameMessage(view.data(), width, height, encoded);
    EXPECT_EQ(Hex(documented), Hex(encoded));

    ASSERT_GT(documented.size(), 4u);
    const host::TFrame frame = host::TFrame::Decode(std::span(documented).subspan(4));
    ASSERT_EQ(frame.Width(), width);
    ASSERT_EQ(frame.Height(), height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        EXPECT_EQ(host::ToString(frame.Pixel(x, y)), host::ToString(rows[y][x])) << "pixel " << x << "," << y;
  }
}

// The tags and a console message as the real links write them to a host, and a framed command
// document as the real command link reads it.
TEST_F(HostProtocolDocTest, LinkExamplesAreTheBytesOnTheWire) {
  std::mutex lock;
  std::condition_variable ran;
  std::optional<TStrings> commandEffects;

  TTcpListener host;
  THostLink link;
  std::shared_ptr<TXmlCommandControlThread> commands;
  link.ConnectDrawLink(host.Port(), [&](const std::string& address, uint16_t port) {
    commands = TXmlCommandControlThread::Create(
        address, port,
        [&](TXmlCommandControlThread*, const TXmlDocument& xml, bool& terminate) {
          std::lock_guard guard(lock);
          FTarget->Clear();
          HandleXmlCommand(*FTarget, xml, terminate);
          commandEffects = Effects(FTarget->Timeline());
          ran.notify_all();
        },
        TSynchronize{});
  });
  ASSERT_TRUE(commands);

  // The whole first message of each link, read as raw bytes.
  const auto readBytes = [](TTcpSocket& socket, size_t count) {
    TBytes bytes(count);
    bytes.resize(socket.ReadAll(bytes));
    return bytes;
  };
  TTcpSocket draw = host.Accept(5000);
  ASSERT_TRUE(draw.IsOpen());
  TTcpSocket command = host.Accept(5000);
  ASSERT_TRUE(command.IsOpen());
  const TDocBlock* drawTag = FindBlock("hex", "link:DRAW");
  const TDocBlock* commandTag = FindBlock("hex", "link:ACTN");
  ASSERT_TRUE(drawTag && commandTag);
  EXPECT_EQ(Hex(readBytes(draw, HexBytes(drawTag->Body).size())), Hex(HexBytes(drawTag->Body)));
  EXPECT_EQ(Hex(readBytes(command, HexBytes(commandTag->Body).size())), Hex(HexBytes(commandTag->Body)));

  for (const TDocBlock* block : BlocksOf("hex", "console")) {
    SCOPED_TRACE(block->Where());
    link.SendConsoleMessage(block->Argument());
    TTcpSocket console = host.Accept(5000);
    ASSERT_TRUE(console.IsOpen());
    TBytes wire;  // everything up to lanternview's close
    uint8_t chunk[256];
    for (size_t n; (n = console.ReadSome(chunk)) > 0;) wire.insert(wire.end(), chunk, chunk + n);
    EXPECT_EQ(Hex(wire), Hex(HexBytes(block->Body)));
  }

  for (const TDocBlock* block : BlocksOf("hex", "command")) {
    SCOPED_TRACE(block->Where());
    ASSERT_FALSE(commands->Finished()) << "an earlier example ended the command link";
    command.WriteAll(HexBytes(block->Body));
    std::unique_lock guard(lock);
    ASSERT_TRUE(ran.wait_for(guard, 5s, [&] { return commandEffects.has_value(); })) << "the command never ran";
    EXPECT_EQ(*commandEffects, block->Result);
    commandEffects.reset();
  }
  commands->Stop();
}

// Each frame-socket example, read by the host kit's decoder, has the fields stated under it; the
// kit's encoder writes those fields as exactly the documented bytes, and so does lanternview's
// (RING, FRAM), or it reads them as those fields (DONE).
TEST(HostProtocolDoc, FrameSocketExamplesAreWhatTheKitReadsAndWrites) {
  const auto n = [](auto value) { return std::to_string(value); };
  for (const TDocBlock* block : BlocksOf("hex", "shm")) {
    SCOPED_TRACE(block->Where());
    const TBytes documented = HexBytes(block->Body);
    TStrings fields;
    TBytes encoded;
    try {
      switch (host::TagOf(documented)) {
        case host::TFrameSocketTag::Ring: {
          const host::TRingMessage m = host::DecodeRing(documented);
          fields = {"RING generation=" + n(m.Generation) + " count=" + n(m.Count) + " width=" + n(m.Width) +
                    " height=" + n(m.Height) + " stride=" + n(m.Stride) + " size=" + n(m.BufferSize)};
          encoded = host::Encode(m);
          EXPECT_EQ(Hex(EncodeRingMessage({m.Generation, m.Count, m.Width, m.Height, m.Stride, m.BufferSize})),
                    Hex(documented))
              << "lanternview's encoder";
          break;
        }
        case host::TFrameSocketTag::Frame: {
          const host::TFrameMessage m = host::DecodeFrame(documented);
          fields = {"FRAM generation=" + n(m.Generation) + " index=" + n(m.Index) + " width=" + n(m.Width) +
                    " height=" + n(m.Height)};
          for (const host::TRect& r : m.Rects)
            fields.push_back("rect x=" + n(r.X) + " y=" + n(r.Y) + " width=" + n(r.Width) + " height=" + n(r.Height));
          encoded = host::Encode(m);
          TFrameNotice notice{m.Generation, m.Index, m.Width, m.Height, {}};
          for (const host::TRect& r : m.Rects) notice.Rects.push_back({r.X, r.Y, r.Width, r.Height});
          EXPECT_EQ(Hex(EncodeFrameNotice(notice)), Hex(documented)) << "lanternview's encoder";
          break;
        }
        case host::TFrameSocketTag::Done: {
          const host::TDoneMessage m = host::DecodeDone(documented);
          fields = {"DONE generation=" + n(m.Generation) + " index=" + n(m.Index)};
          encoded = host::Encode(m);
          EXPECT_EQ(ParseDoneMessage(documented), (TDoneNotice{m.Generation, m.Index})) << "lanternview's reader";
          break;
        }
        case host::TFrameSocketTag::Unknown:
          ADD_FAILURE() << "no tag of the frame socket";
          continue;
      }
    } catch (const host::TFrameSocketError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(fields, block->Result);
    EXPECT_EQ(Hex(encoded), Hex(documented));
  }
}

// --- commands and header text ---

TEST_F(HostProtocolDocTest, CommandDocumentsHaveTheResultsStatedUnderThem) {
  for (const TDocBlock* block : BlocksOf("xml", "command")) EXPECT_EQ(Run(block->Body), block->Result) << block->Where();
}

// What reaches every request: the header text split into headers, less those the browser refuses.
TEST(HostProtocolDoc, HeaderTextExamplesGiveTheStatedHeaders) {
  for (const TDocBlock* block : BlocksOf("text", "headers")) {
    TStrings headers;
    const nlohmann::json sent = ExtraHeadersObject(ExtraRequestHeaders(block->Body));
    for (const auto& [name, value] : sent.items())
      headers.push_back(name + "=" + value.get<std::string>());
    TStrings expected = block->Result;
    std::sort(headers.begin(), headers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(headers, expected) << block->Where();
  }
}

}  // namespace
}  // namespace lv
