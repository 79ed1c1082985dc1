// The firmware commands: load a HEX file, and compare or program the MCU's
// flash as the programmer dialog does.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "cli/cli_internal.h"
#include "core/app/null_views.h"
#include "core/platform/terminal.h"
#include "core/programmer/programmer_panel.h"
#include "core/util/strfmt.h"

namespace vexlo::cli {

namespace {

using programmer::HexLoadResult;
using programmer::ProgrammerPanel;

// No window: messages go to the error stream, and so does the progress
// while that is a terminal.
class HeadlessProgrammerView final : public app::NullProgrammerView {
 public:
  // `force`: the answer to the programmer's questions (--force).
  HeadlessProgrammerView(std::ostream& err, bool force = false)
      : m_err(err), m_show(platform::StderrIsTerminal()), m_force(force) {}
  // Ends a progress line still open when the view goes away, for instance when an exception leaves
  // WithProgrammer early, so that the next message starts on a line of its own.
  ~HeadlessProgrammerView() override { EndProgress(); }

  void ShowMessage(const std::string& text) override { m_err << text << '\n'; }
  // The question itself is not printed. Without --force each question is declined, so an
  // unattended run cannot agree to something nobody saw.
  bool Confirm(const std::string&) override { return m_force; }
  // A new range means a new count, so the line of the count before is ended first. Its last figure
  // stays on the terminal instead of being overwritten.
  void SetProgressRange(std::int32_t maximum) override {
    EndProgress();
    m_maximum = maximum;
  }
  // The carriage return rewrites the same line, and the flush is needed because no newline
  // follows. With a maximum of 8192 and position 256 the line reads "256/8192 bytes". m_open
  // records that a newline is still owed.
  void SetProgress(std::int32_t position) override {
    if (!m_show) return;
    m_err << "\r" << position << "/" << m_maximum << " bytes" << std::flush;
    m_open = true;
  }

  // May be called at any time and repeatedly: clearing m_open makes a second call print nothing.
  // The destructor, SetProgressRange and WithProgrammer rely on that.
  void EndProgress() {
    if (m_open) m_err << '\n';
    m_open = false;
  }

 private:
  std::ostream& m_err;
  bool m_show;
  bool m_force;
  bool m_open = false;
  std::int32_t m_maximum = 0;
};

struct HexArgs {
  std::filesystem::path file;
  std::optional<std::string> bin;  // as typed, for the message
};

// "loaded" and "ok" in the JSON are separate answers: a good HEX file whose image cannot be
// written gives loaded true, ok false. The text stays the summary in that case, and the reason
// goes to the error stream.
bool Hex(Invocation& inv, const HexArgs& a) {
  programmer::HexImage hex;
  const HexLoadResult result = programmer::LoadFile(a.file, hex);
  const bool loaded = result == HexLoadResult::Loaded;
  const std::string text = loaded ? programmer::SummaryText(hex) : programmer::OutcomeText(result);
  bool ok = loaded;
  if (loaded && a.bin) {
    const std::string& bin = *a.bin;
    // Opening truncates OUT, so it is done only after the HEX file has loaded; a bad input leaves
    // an existing OUT as it was. Binary mode keeps bytes that look like line ends from being
    // translated on Windows.
    std::ofstream out(PathArgument(bin), std::ios::binary);
    out.write(reinterpret_cast<const char*>(hex.image.data()), static_cast<std::streamsize>(hex.image.size()));
    if (!out) {
      inv.err << "vexlo-cli: " << bin << ": cannot write the image\n";
      ok = false;
    }
  }
  if (inv.json) {
    inv.out << nlohmann::json{{"info", text},
                              {"loaded", hex.loaded},
                              {"lineCount", hex.lineCount},
                              {"byteCount", hex.byteCount},
                              {"startAddr", hex.startAddr},
                              {"endAddr", hex.endAddr},
                              {"ok", ok}}
                   .dump(2)
            << '\n';
  } else {
    inv.out << text << '\n';
  }
  return ok;
}

// What a firmware command shows: each info text the dialog would show, in
// order, or the JSON of them.
void PrintShown(Invocation& inv, const std::vector<std::string>& shown, const std::string& filePath, bool loaded,
                bool pgmOk, bool ok) {
  // `shown` must not be empty, since back() is taken as the final info text. CheckedFile passes
  // one text, and WithProgrammer pushes one whether or not the dialog opened.
  if (inv.json) {
    inv.out << nlohmann::json{{"info", shown.back()},
                              {"shown", shown},
                              {"filePath", filePath},
                              {"fileLoadOk", loaded},
                              {"pgmOk", pgmOk},
                              {"ok", ok}}
                   .dump(2)
            << '\n';
  } else {
    for (const std::string& text : shown) inv.out << text << '\n';
  }
}

// The file a firmware command uses, loaded before the board is touched
// (entering programming mode resets the MCU): false, with what the dialog
// would show and the reason on the error stream, when it cannot be used.
// `program` also refuses a file with no data (programming erases the flash
// first) and, unless `force`, one with no end-of-file record.
bool CheckedFile(Invocation& inv, const char* name, const std::filesystem::path& file, bool programs, bool force) {
  // This image serves the checks only. LoadForUse loads the file again into the programmer, which
  // works from its own copy.
  programmer::HexImage hex;
  const HexLoadResult result = programmer::LoadFile(file, hex);
  std::string reason;
  if (result == HexLoadResult::OpenFailed) {
    // The file is opened once more just to get a fresh errno, as LoadFile may have changed it
    // since its own failure. It is saved at once because the calls that build the message can
    // overwrite it. A folder is tested separately, since opening one for reading can succeed on
    // Linux and leave no useful error.
    std::ifstream probe(file, std::ios::binary);
    const int error = errno;
    reason = "cannot open " + PathText(file) + ": " +
             (std::filesystem::is_directory(file) ? std::string("it is a folder") : std::string(std::strerror(error)));
  } else if (result == HexLoadResult::BadFile) {
    reason = PathText(file) + " is not a HEX file the programmer takes (line " + std::to_string(hex.lineCount) + ")";
  } else if (programs && hex.byteCount == 0) {
    // --force does not lift this refusal, unlike the next one. Compare passes `programs` as false
    // and so accepts both kinds of file.
    reason = PathText(file) + " holds no data: nothing to program (the flash is left as it is)";
  } else if (programs && !hex.endRecord && !force) {
    reason = PathText(file) + " has no end-of-file record: it may be cut off (--force programs it anyway)";
  } else {
    return true;
  }
  inv.err << "vexlo-cli: " << name << ": " << reason << '\n';
  // A file that loaded but was refused still shows its summary, and its JSON has fileLoadOk true
  // with ok false.
  const std::string text = result == HexLoadResult::Loaded ? programmer::SummaryText(hex) : programmer::OutcomeText(result);
  PrintShown(inv, {text}, PathText(file), result == HexLoadResult::Loaded, false, false);
  return false;
}

// Opens the programmer on the selected board, runs `operation` and closes
// it again; prints each info text the dialog would show, in order.
template <typename Operation>
bool WithProgrammer(Invocation& inv, Operation operation, bool force = false) {
  // Needs inv.panel to be set, so a row whose command gets here must keep needsBoard true.
  app::ControlPanel& panel = *inv.panel;
  HeadlessProgrammerView view(inv.err, force);
  std::vector<std::string> shown;
  bool ok = false;
  std::string filePath;
  bool loaded = false;
  bool pgmOk = false;
  {
    // The inner scope destroys the programmer before anything is printed. The view is declared
    // outside it because the programmer refers to it and must not outlive it.
    const std::int32_t board = panel.Fields().boardIndex;
    ProgrammerPanel prog(panel, panel.Sdk().TwGetDeviceHandle(static_cast<std::uint32_t>(board)), board, view);
    // When the dialog cannot start, the operation is skipped and ok stays false, but its info text
    // is still shown.
    if (prog.OnInitDialog()) {
      shown.push_back(prog.Fields().info);
      ok = operation(prog, shown, view);
    } else {
      shown.push_back(prog.Fields().info);
    }
    view.EndProgress();
    // These are read before OnCancel, so they describe the state the operation left rather than
    // the one after closing.
    filePath = PathText(prog.Fields().filePath);
    loaded = prog.Hex().loaded;
    pgmOk = prog.ProgModeOk();
    prog.OnCancel();
  }
  PrintShown(inv, shown, filePath, loaded, pgmOk, ok);
  return ok;
}

// Loads the file as a file selection does; false (with the reason on the
// error stream) when compare and programming stay unavailable.
bool LoadForUse(Invocation& inv, const char* name, const std::filesystem::path& file, ProgrammerPanel& prog,
                std::vector<std::string>& shown) {
  const HexLoadResult result = prog.LoadHex(file);
  // Pushed before the result is tested, so that a failed load shows its outcome too.
  shown.push_back(prog.Fields().info);
  if (result != HexLoadResult::Loaded) return false;
  // A loaded file is not enough: the MCU must also have entered programming mode. A zero okFlag is
  // reported as the GPIO error; otherwise the echoed byte is shown, so an echo of 0xFF reads
  // "answered FF, not 53".
  if (!prog.FileButtonsEnabled()) {
    const programmer::McuIsp* isp = prog.Isp();
    inv.err << "vexlo-cli: " << name << ": the MCU is not in programming mode ("
            << (isp->okFlag == 0 ? std::string(programmer::kGpioError)
                                 : StrFormat("Programming Enable answered %02X, not 53", isp->progEcho))
            << ")\n";
    return false;
  }
  return true;
}

BoundCommand ParseHex(const Arguments& a) {
  // args[0] is read without a check here, as in the other parsers, so the row's "FILE" entry must
  // be enforced before parse is called.
  HexArgs hex{PathArgument(a.args[0]), std::nullopt};
  if (const std::string* bin = a.Flag("--bin")) hex.bin = *bin;
  return {{}, [hex](Invocation& inv) { return Hex(inv, hex); }};
}

BoundCommand ParseProgInfo(const Arguments&) {
  // Opening the dialog does the work; the operation only turns its programming mode result into
  // success or failure.
  return {{}, [](Invocation& inv) {
            return WithProgrammer(inv, [](ProgrammerPanel& prog, auto&, auto&) { return prog.ProgModeOk(); });
          }};
}

BoundCommand ParseCompare(const Arguments& a) {
  // The path is captured by value because the run happens after the parsed arguments may be gone.
  // The inner lambda can capture by reference, as WithProgrammer calls it before returning.
  return {{}, [file = PathArgument(a.args[0])](Invocation& inv) {
            if (!CheckedFile(inv, "compare", file, false, false)) return false;
            return WithProgrammer(inv, [&](ProgrammerPanel& prog, auto& shown, auto&) {
              if (!LoadForUse(inv, "compare", file, prog, shown)) return false;
              const bool ok = prog.OnFileCompare();
              shown.push_back(prog.Fields().info);
              return ok;
            });
          }};
}

BoundCommand ParseProgram(const Arguments& a) {
  return {{}, [file = PathArgument(a.args[0]), verify = a.Has("--verify"), force = a.Has("--force")](Invocation& inv) {
            if (!CheckedFile(inv, "program", file, true, force)) return false;
            return WithProgrammer(inv, [&](ProgrammerPanel& prog, auto& shown, auto& view) {
              if (!LoadForUse(inv, "program", file, prog, shown)) return false;
              bool ok = prog.OnProgram();
              view.EndProgress();
              shown.push_back(prog.Fields().info);
              if (verify) {
                // The compare stands on the left of && so that it runs even after programming
                // failed; the other way round it would be skipped. A failed program step followed
                // by a matching compare still gives false. With --verify a full run shows four
                // texts: opening, load, program, compare.
                ok = prog.OnFileCompare() && ok;
                shown.push_back(prog.Fields().info);
              }
              return ok;
            }, force);
          }};
}

}  // namespace

void AddProgrammerCommands(std::vector<Command>& commands) {
  constexpr Group g = Group::kFirmware;
  // The trailing fields are positional, so a row that lists argRoles must spell out `measures`
  // before them. The roles let "hex a.hex --bin a.hex" be refused as overwriting its own input.
  commands.insert(
      commands.end(),
      {
          {"hex", g, "hex FILE [--bin OUT]",
           {"load an Intel HEX file and print its summary (no board needed);",
            "--bin writes the 8192-byte flash image"},
           {"FILE"}, {{"--bin", "OUT", FileRole::kOutput}}, false, ParseHex, false, {FileRole::kInput}},
          {"prog-info", g, "prog-info",
           {"enter programming mode, print the fuses and lock, release the MCU"}, {}, {}, true, ParseProgInfo},
          {"compare", g, "compare FILE", {"compare the MCU's flash with the file (FileCompare)"}, {"FILE"}, {},
           true, ParseCompare, false, {FileRole::kInput}},
          {"program", g, "program FILE [--verify] [--force]",
           {"erase, program and set the fuses (ProgMCU); --verify compares after;",
            "a file with no data is refused, and one with no end-of-file",
            "record (it may be cut off) unless --force"}, {"FILE"},
           {{"--verify", nullptr}, {"--force", nullptr}}, true, ParseProgram, false, {FileRole::kInput}},
      });
}

}  // namespace vexlo::cli
