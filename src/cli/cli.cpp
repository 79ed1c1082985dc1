/*
 * Turns one command line into an exit status. Global options are read up to the command's name,
 * the command's table row then splits the remaining words, and its parse function binds them to an
 * operation that runs on a control panel. Both entry points share Run, which opens a back end or
 * uses the caller's board. Checks that need just the words come before a back end is opened, so a
 * mistyped command or an output that would overwrite an input touches no board. Bad arguments
 * travel as UsageError and become the usage exit status in Run.
 */
#include "cli/cli.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "cli/cli_internal.h"
#include "cli/panel_commands.h"
#include "core/app/backend.h"
#include "core/app/panel_texts.h"
#include "core/platform/clock.h"
#include "version/version.h"

namespace vexlo::cli {

namespace {

// An empty optional means the option was not given, except that a bare --sim leaves `sim` empty
// too; simAsked tells those two apart.
struct Options {
  bool simAsked = false;                    // --sim, with or without FILE
  std::optional<std::filesystem::path> sim;  // its FILE
  std::optional<std::filesystem::path> sdk;
  std::optional<std::string> sdkAbi;
  std::optional<std::filesystem::path> wire;
  std::uint32_t board = 0;
  bool json = false;
  bool help = false;
  bool version = false;
  std::string command;
  std::vector<std::string> rest;  // the command's arguments and flags
};

// Declared early because ParseOptions needs it to tell --sim's optional FILE from a command.
const Command* FindCommand(const std::string& name);

// Stops at the first word that is not a global option, so in "getver --json" the --json goes to
// the command. A word with a single dash other than -h also ends the loop and is taken as the
// command's name.
Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::size_t i = 0;
  // Moves i onto the value, and the loop's own step then passes it. The next word is taken
  // whatever it looks like: "--board --json" hands "--json" to ParseUnsigned, which refuses it.
  auto value = [&](const std::string& flag) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sim") {
      // FILE is optional: what follows is FILE unless it is an option or a
      // command's name.
      o.simAsked = true;
      // "--sim getver" leaves `sim` empty and runs getver; "--sim a.json getver" takes the file. A
      // file that shares a command's name can be given as "./getver".
      if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0 && FindCommand(args[i + 1]) == nullptr) {
        o.sim = PathArgument(args[++i]);
      }
    } else if (a == "--sdk") {
      o.sdk = PathArgument(value(a));
    } else if (a == "--sdk-abi") {
      o.sdkAbi = value(a);
    } else if (a == "--wire") {
      o.wire = PathArgument(value(a));
    } else if (a == "--board") {
      o.board = ParseUnsigned(value(a), "--board");
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + a);
    } else {
      break;
    }
  }
  // Help and version need no command, so they return before that check. An unknown option in the
  // same line has already thrown.
  if (o.help || o.version) return o;
  if (i >= args.size()) throw UsageError("no command given");
  o.command = args[i];
  o.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return o;
}

// The name must match exactly; null when there is none. The pointer leads into the table
// Commands() returns, which must outlive the run.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Splits a command's arguments into positional ones and its own flags.
Arguments SplitArguments(const Command& command, const std::vector<std::string>& rest) {
  const std::string name = command.name;
  Arguments split;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // Two dashes make a flag, so a word such as "-5" counts as positional.
    if (a.rfind("--", 0) != 0) {
      split.args.push_back(a);
      continue;
    }
    const FlagRow* flag = nullptr;
    for (const FlagRow& f : command.flags) {
      if (a == f.name) flag = &f;
    }
    if (flag == nullptr) throw UsageError(name + ": unknown option " + a);
    if (flag->value != nullptr) {
      if (i + 1 >= rest.size()) throw UsageError(a + " needs a value");
      // A repeated flag keeps its last value.
      split.flags[a] = rest[++i];
    } else {
      // The entry's presence marks the switch as given; its empty value carries nothing.
      split.flags[a] = "";
    }
  }
  // The count must match exactly, which lets the parse functions index args without checking.
  if (split.args.size() != command.args.size()) {
    throw UsageError(name + " takes " + std::to_string(command.args.size()) + " argument(s)");
  }
  return split;
}

// Refuses (UsageError) an output that is the same file as an input or as
// another output: files that exist are compared as files (links and other
// names for one file included), others by their absolute, normalised path.
void RefuseSameFiles(const Options& o, const Command& command, const Arguments& split) {
  struct Named {
    std::string what;  // "--junit", or the argument's name
    std::filesystem::path path;
  };
  std::vector<Named> inputs, outputs;
  if (o.sim) inputs.push_back({"--sim", *o.sim});
  if (o.sdk) inputs.push_back({"--sdk", *o.sdk});
  if (o.wire) outputs.push_back({"--wire", *o.wire});
  // argRoles may be shorter than the arguments; those past its end are not treated as files.
  for (std::size_t i = 0; i < split.args.size() && i < command.argRoles.size(); ++i) {
    const Named named{command.args[i], PathArgument(split.args[i])};
    if (command.argRoles[i] == FileRole::kInput) inputs.push_back(named);
    if (command.argRoles[i] == FileRole::kOutput) outputs.push_back(named);
  }
  for (const FlagRow& f : command.flags) {
    const std::string* value = split.Flag(f.name);
    if (value == nullptr || f.role == FileRole::kNone) continue;
    (f.role == FileRole::kInput ? inputs : outputs).push_back({f.name, PathArgument(*value)});
  }
  // Two existing files are compared by identity. If one is missing or that comparison fails, the
  // paths decide: "out.wav" and "./out.wav" resolve to the same absolute path and count as one
  // file.
  const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
      const bool equivalent = std::filesystem::equivalent(a, b, ec);
      if (!ec) return equivalent;
    }
    return std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  };
  // Each output is held against the inputs and the outputs before it, so a pair of outputs is
  // compared once. Two inputs may be the same file.
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const Named& out = outputs[k];
    for (const Named& in : inputs) {
      if (same(out.path, in.path)) {
        throw UsageError(out.what + ": '" + PathText(out.path) + "' is the input " + in.what +
                         " itself: it would be overwritten");
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      if (same(out.path, outputs[j].path)) {
        throw UsageError(out.what + ": '" + PathText(out.path) + "' is also the output " + outputs[j].what);
      }
    }
  }
}

}  // namespace

// Accepts decimal digits alone, from 0 to 4294967295. A sign, a blank, trailing text as in "12a"
// and a larger number all give the same message.
std::uint32_t ParseUnsigned(const std::string& text, const char* what) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) {
    throw UsageError(std::string(what) + ": " + app::text::kEnterPositiveInteger);
  }
  return value;
}

// Reads the bytes as UTF-8. A path built from a plain std::string would be read in the system's
// code page on Windows, which breaks names outside it.
std::filesystem::path PathArgument(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The reverse of PathArgument. u8string() yields char8_t, hence the copy into plain characters.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

namespace {

// One run; on `kept` when given, else on the board the options describe.
int Run(const std::vector<std::string>& args, sdk::CaptureSdk* kept, std::ostream& out, std::ostream& err) {
  // The panel pointer stays null until a board is open, so a command that needs no board runs
  // without one.
  Invocation inv{false, nullptr, out, err};
  const Command* command = nullptr;
  Arguments arguments;
  Options options;
  app::BackendOptions backendOptions;
  auto usage = [&](const std::exception& e) {
    err << "vexlo-cli: " << e.what() << "\n(vexlo-cli --help lists the commands)\n";
    return kExitUsage;
  };
  try {
    options = ParseOptions(args);
    if (options.help) {
      out << UsageText();
      return kExitOk;
    }
    if (options.version) {
      out << "vexlo-cli " << version::Text() << '\n';
      return kExitOk;
    }
    if (kept != nullptr && (options.simAsked || options.wire)) {
      throw UsageError("--sim and --wire start a board of their own; this run has one already");
    }
    if (kept != nullptr && (options.sdk || options.sdkAbi)) {
      throw UsageError("--sdk and --sdk-abi start a board of their own; this run has one already");
    }
    backendOptions = {options.sim, options.wire, options.board, options.simAsked, options.sdk, options.sdkAbi};
    if (kept == nullptr) app::CheckBackendOptions(backendOptions);
    command = FindCommand(options.command);
    if (command == nullptr) throw UsageError("unknown command " + options.command);
    arguments = SplitArguments(*command, options.rest);
    RefuseSameFiles(options, *command, arguments);
    inv.json = options.json;
  } catch (const UsageError& e) {
    return usage(e);
  } catch (const app::BackendOptionError& e) {
    return usage(e);
  }

  // Parsed and run in one go. A false result gives status 3 when the operation set notMeasured,
  // otherwise 1.
  if (!command->needsBoard) {
    try {
      return command->parse(arguments).run(inv) ? kExitOk : inv.notMeasured ? kExitNotMeasured : kExitFailed;
    } catch (const UsageError& e) {
      return usage(e);
    }
  }

  // A board or library out of reach: for a measurement, the station's fault.
  const int unreachable = command->measures ? kExitNotMeasured : kExitFailed;
  // Declared outside the branch, and before the panel, because the panel uses its sdk and must be
  // destroyed first. It stays empty when the caller keeps the board.
  app::Backend backend;
  if (kept == nullptr) {
    try {
      backend = app::OpenBackend(backendOptions);
    } catch (const app::BackendFatalError& e) {
      err << e.what() << '\n';  // the start-up's fatal message
      return unreachable;
    } catch (const std::exception& e) {
      err << "vexlo-cli: " << e.what() << '\n';
      return kExitUsage;
    }
  }

  // Parsed once the back end has started, so that a usage error leaves a
  // wire recording behind as it always did.
  BoundCommand bound;
  try {
    bound = command->parse(arguments);
  } catch (const UsageError& e) {
    return usage(e);
  }
  HeadlessPanelView view(err);
  app::ControlPanel panel(kept != nullptr ? *kept : *backend.sdk, view, platform::CounterFrequency());
  inv.panel = &panel;
  // The one chance to act on the panel before OnInitDialog runs the discovery.
  if (bound.beforeDiscovery) bound.beforeDiscovery(panel);
  panel.OnInitDialog();
  if (view.Cancelled()) return unreachable;  // the fatal message is already on stderr

  // The status for a board number that does not exist; a run that takes place replaces it.
  int status = command->measures ? kExitNotMeasured : kExitUsage;
  // Board numbers start at 0: with 2 devices found, 0 and 1 are valid.
  if (options.board >= static_cast<std::uint32_t>(panel.DeviceCount())) {
    err << "vexlo-cli: --board " << options.board << ": no such board (found " << panel.DeviceCount()
        << " devices)\n";
  } else {
    // Must be set before the operation runs: WithEval, for one, looks up its device by this field.
    panel.Fields().boardIndex = static_cast<std::int32_t>(options.board);
    // Some arguments can only be checked against what the board has.
    try {
      status = bound.run(inv) ? kExitOk : inv.notMeasured ? kExitNotMeasured : kExitFailed;
    } catch (const UsageError& e) {
      // Stored instead of returned, so that the panel is still closed below.
      status = usage(e);
    }
  }
  panel.OnCancel();
  return status;
}

}  // namespace

// The null pointer makes Run open a back end, which lasts for this one run.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, nullptr, out, err);
}

int RunCli(const std::vector<std::string>& args, sdk::CaptureSdk& board, std::ostream& out, std::ostream& err) {
  return Run(args, &board, out, err);
}

}  // namespace vexlo::cli
