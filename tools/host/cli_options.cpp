/*
 * Reads the command line into a TCliOptions. ParseOptions steps through the arguments with a TArgs
 * and offers each one first to ParseSetting, then to TCommandOptions, which appends command
 * documents in the order given. Both fetch an option's value through the same TArgs, which moves
 * past it, so the main loop never sees values as options. Whatever follows "--" is kept unread for
 * lanternview. Errors leave as TUsageError.
 */
#include "host/cli_options.h"

#include <algorithm>

#include "host/cli_commands.h"
#include "host/commands.h"

namespace lv::host {

const char* const kUsage =
    "usage: lanternview-host [options] [-- lanternview arguments]\n"
    "\n"
    "Starts lanternview as its host, keeps the latest frame it draws, prints its console messages\n"
    "and sends it commands, given as options and read from standard input (one per line).\n"
    "\n"
    "options:\n"
    "  --lanternview PATH   the executable (default: lanternview beside this program)\n"
    "  --out DIR            where pictures go (default: ./frames): latest.bmp and latest.png\n"
    "  --keep-all           also keep every frame as frame-NNNNNN.bmp\n"
    "  --png-all            also save every frame as frame-NNNNNN.png\n"
    "  --log FILE           lanternview's output (default: this terminal)\n"
    "  --show               let lanternview show its window (-showSelf=1)\n"
    "  --transport bmp|shm  frames as BMP on the draw link (default), or in shared memory\n"
    "  --frames N           stop after N pictures\n"
    "  --seconds S          stop after S seconds\n"
    "  --connect-timeout S  give up when no draw link comes within S seconds (default 60)\n"
    "  --exit-timeout S     how long lanternview may take to quit when stopped (default 15)\n"
    "  --quiet              no progress lines\n"
    "  --help               this text\n"
    "commands, sent in the order given once lanternview has drawn its first picture:\n"
    "  --load URL [--headers TEXT]   --js CODE   --size WxH   --click X,Y\n"
    "  --wheel X,Y,DY | X,Y,DX,DY    --key CODE  --type TEXT  --raw XML   --destroy\n"
    "It runs until --frames or --seconds is reached, \"quit\" is read, Ctrl-C, or lanternview\n"
    "ends; the end of standard input does not stop it. Standard input commands:\n";

namespace {

double ParseSeconds(const std::string& AText) {
  size_t used = 0;
  double value = -1;
  try {
    value = std::stod(AText, &used);
  } catch (const std::exception&) {
  }
  // When std::stod throws, value is still -1 and fails the test. Comparing used with the size
  // refuses "5s", where only one of two characters was read, and !(value > 0) also refuses NaN,
  // which value <= 0 would let through.
  if (used != AText.size() || !(value > 0)) throw TUsageError("not a positive number of seconds: " + AText);
  return value;
}

// The command-line arguments, one at a time.
class TArgs {
 public:
  TArgs(int AArgc, char** AArgv) : FArgc(AArgc), FArgv(AArgv) {}
  // FIndex starts on the program name, so the first call moves to the first real argument. Current
  // is valid only after this returned true.
  bool Next() { return ++FIndex < FArgc; }
  std::string Current() const { return FArgv[FIndex]; }
  // Takes the next argument whatever it looks like, so values may start with a dash, as in
  // "--click -5,10".
  std::string Value() {
    if (FIndex + 1 >= FArgc) throw TUsageError(std::string(FArgv[FIndex]) + " needs a value");
    return FArgv[++FIndex];
  }
  // What follows the current argument; empty when "--" comes last.
  std::vector<std::string> Rest() const { return {FArgv + FIndex + 1, FArgv + FArgc}; }

 private:
  int FArgc;
  char** FArgv;
  int FIndex = 0;
};

// The options that set how the host runs; false when AArg is not one of them.
bool ParseSetting(const std::string& AArg, TArgs& AArgs, TCliOptions& AOptions) {
  if (AArg == "--help" || AArg == "-h") {
    // Parsing goes on after this, so a bad option later on the line still throws.
    AOptions.Help = true;
  } else if (AArg == "--lanternview") {
    AOptions.Lanternview = AArgs.Value();
  } else if (AArg == "--out") {
    AOptions.Out = AArgs.Value();
  } else if (AArg == "--keep-all") {
    AOptions.KeepAll = true;
  } else if (AArg == "--png-all") {
    AOptions.PngAll = true;
  } else if (AArg == "--log") {
    AOptions.Log = AArgs.Value();
  } else if (AArg == "--show") {
    AOptions.Show = true;
  } else if (AArg == "--transport") {
    const std::string transport = AArgs.Value();
    // Checked here because the result is kept as a bool, in which a misspelt name would silently
    // mean bmp.
    if (transport != "bmp" && transport != "shm") throw TUsageError("--transport is bmp or shm, not " + transport);
    AOptions.SharedMemory = transport == "shm";
  } else if (AArg == "--quiet") {
    AOptions.Quiet = true;
  } else if (AArg == "--frames") {
    const int n = ParseInteger(AArgs.Value());
    // Also keeps the cast below from turning a negative count into a huge one.
    if (n <= 0) throw TUsageError("--frames needs a positive count");
    AOptions.Frames = static_cast<size_t>(n);
  } else if (AArg == "--seconds") {
    AOptions.Seconds = ParseSeconds(AArgs.Value());
  } else if (AArg == "--connect-timeout") {
    AOptions.ConnectTimeout = ParseSeconds(AArgs.Value());
  } else if (AArg == "--exit-timeout") {
    AOptions.ExitTimeout = ParseSeconds(AArgs.Value());
  } else {
    return false;
  }
  return true;
}

// The options that stand for commands; false when AArg is not one of them.
class TCommandOptions {
 public:
  // Keeps the last URL and its position between calls, because --headers changes a document that
  // an earlier call added.
  bool Parse(const std::string& AArg, TArgs& AArgs, std::vector<std::string>& ADocuments) {
    if (AArg == "--load") {
      FLastUrl = AArgs.Value();
      // The index the document is about to get. It stays right while the vector grows, since
      // documents are only appended or replaced in place.
      FLastLoad = ADocuments.size();
      ADocuments.push_back(LoadWebUrlCommand(*FLastUrl));
    } else if (AArg == "--headers") {
      if (!FLastUrl) throw TUsageError("--headers belongs after a --load");
      // The load is rebuilt in its old place, so the sending order holds even with other commands
      // in between: in "--load U --js C --headers H" document 0 is replaced. A second --headers
      // replaces the first one's text.
      ADocuments[FLastLoad] = LoadWebUrlCommand(*FLastUrl, AArgs.Value());
    } else if (AArg == "--js") {
      ADocuments.push_back(JavaScriptCommand(AArgs.Value()));
    } else if (AArg == "--size") {
      const auto v = ParseIntegers(AArgs.Value(), "xX", 2);
      ADocuments.push_back(WindowSizeCommand(v[0], v[1]));
    } else if (AArg == "--click") {
      const auto v = ParseIntegers(AArgs.Value(), ",", 2);
      ADocuments.push_back(MouseClickCommand(v[0], v[1]));
    } else if (AArg == "--wheel") {
      const std::string text = AArgs.Value();
      // Two commas mean three numbers, with DX left out: "10,20,-120" turns by 0,-120. Any other
      // number of commas is held to four numbers, and ParseIntegers throws if they aren't there.
      const auto v = ParseIntegers(text, ",", std::ranges::count(text, ',') == 2 ? 3 : 4);
      ADocuments.push_back(v.size() == 3 ? MouseWheelCommand(v[0], v[1], 0, v[2])
                                         : MouseWheelCommand(v[0], v[1], v[2], v[3]));
    } else if (AArg == "--key" || AArg == "--type") {
      // Without its dashes the option is a line of the standard input language: "--key 13" becomes
      // "key 13". That yields a key down and a key up, hence the insertion of a whole range.
      const TParsedCommand parsed = ParseCommand(AArg.substr(2) + " " + AArgs.Value());
      ADocuments.insert(ADocuments.end(), parsed.Documents.begin(), parsed.Documents.end());
    } else if (AArg == "--raw") {
      // Added as given, without a check that it is well-formed XML.
      ADocuments.push_back(AArgs.Value());
    } else if (AArg == "--destroy") {
      ADocuments.push_back(DestroyCommand());
    } else {
      return false;
    }
    return true;
  }

 private:
  std::optional<std::string> FLastUrl;
  size_t FLastLoad = 0;
};

}  // namespace

TCliOptions ParseOptions(int AArgc, char** AArgv) {
  TCliOptions options;
  TCommandOptions commands;
  TArgs args(AArgc, AArgv);
  while (args.Next()) {
    const std::string arg = args.Current();
    if (arg == "--") {
      options.ExtraArgs = args.Rest();
      break;
    }
    try {
      // The second parser is asked only when the first returned false, so an argument is handled
      // once.
      if (!ParseSetting(arg, args, options) && !commands.Parse(arg, args, options.Documents))
        throw TUsageError("unknown option " + arg);
    } catch (const std::invalid_argument& e) {
      // The number parsers don't know which option they served, so its name is added here.
      // TUsageError isn't a std::invalid_argument and passes this handler unchanged.
      throw TUsageError(arg + ": " + e.what());
    }
  }
  return options;
}

}  // namespace lv::host
