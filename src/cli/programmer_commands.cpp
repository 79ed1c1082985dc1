// The firmware commands: load a HEX file, and compare or program the MCU's
// flash as the programmer dialog does.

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
  // Whether to show progress is settled once, here, so that a redirected error stream gets the
  // messages without the carriage returns.
  explicit HeadlessProgrammerView(std::ostream& err) : m_err(err), m_show(platform::StderrIsTerminal()) {}
  ~HeadlessProgrammerView() override { EndProgress(); }

  void ShowMessage(const std::string& text) override { m_err << text << '\n'; }
  // Closes the line of an earlier pass first; otherwise the new counter would overwrite its last
  // position.
  void SetProgressRange(std::int32_t maximum) override {
    EndProgress();
    m_maximum = maximum;
  }
  void SetProgress(std::int32_t position) override {
    if (!m_show) return;
    // The carriage return rewrites the same line, as in "4096/8192 bytes". No newline follows, so
    // the flush is what makes it appear.
    m_err << "\r" << position << "/" << m_maximum << " bytes" << std::flush;
    m_open = true;
  }

  // Writes a newline only while a progress line is open, so it can be called repeatedly: by the
  // destructor, before a new range and after an operation.
  void EndProgress() {
    if (m_open) m_err << '\n';
    m_open = false;
  }

 private:
  std::ostream& m_err;
  bool m_show;
  bool m_open = false;
  std::int32_t m_maximum = 0;
};

struct HexArgs {
  std::filesystem::path file;
  std::optional<std::string> bin;  // as typed, for the message
};

// Never touches inv.panel, which is why its row can run without a board.
bool Hex(Invocation& inv, const HexArgs& a) {
  programmer::HexImage hex;
  const HexLoadResult result = programmer::LoadFile(a.file, hex);
  const bool loaded = result == HexLoadResult::Loaded;
  const std::string text = loaded ? programmer::SummaryText(hex) : programmer::OutcomeText(result);
  bool ok = loaded;
  if (loaded && a.bin) {
    const std::string& bin = *a.bin;
    // Binary mode keeps Windows from turning each 0A byte of the image into 0D 0A. If the file
    // cannot be opened the stream is already in a failed state and the write does nothing, so the
    // test below catches that too.
    std::ofstream out(PathArgument(bin), std::ios::binary);
    out.write(reinterpret_cast<const char*>(hex.image.data()), static_cast<std::streamsize>(hex.image.size()));
    if (!out) {
      inv.err << "vexlo-cli: " << bin << ": cannot write the image\n";
      // Only the outcome changes: the JSON then says "loaded" true and "ok" false, which tells a
      // good HEX file from an image that was not written.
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

// Opens the programmer on the selected board, runs `operation` and closes
// it again; prints each info text the dialog would show, in order.
template <typename Operation>
bool WithProgrammer(Invocation& inv, Operation operation) {
  app::ControlPanel& panel = *inv.panel;
  // Declared before the programmer panel, which uses it, so that it is destroyed after it.
  HeadlessProgrammerView view(inv.err);
  std::vector<std::string> shown;
  bool ok = false;
  // Copies of what the output needs, since the programmer panel is gone by the time it is printed.
  std::string filePath;
  bool loaded = false;
  bool pgmOk = false;
  {
    const std::int32_t board = panel.Fields().boardIndex;
    ProgrammerPanel prog(panel, panel.Sdk().TwGetDeviceHandle(static_cast<std::uint32_t>(board)), board, view);
    // When the start fails, the operation is skipped and ok stays false, but the info text is
    // still kept. Either way `shown` has at least one entry, which shown.back() below depends on.
    if (prog.OnInitDialog()) {
      shown.push_back(prog.Fields().info);
      ok = operation(prog, shown, view);
    } else {
      shown.push_back(prog.Fields().info);
    }
    // Ends an open progress line before anything else is printed, whatever way the operation
    // returned.
    view.EndProgress();
    filePath = PathText(prog.Fields().filePath);
    loaded = prog.Hex().loaded;
    pgmOk = prog.ProgModeOk();
    // Called after a failed start as well, and only once the state above has been read, so the
    // output tells how things stood before closing.
    prog.OnCancel();
  }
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
  return ok;
}

// Loads the file as a file selection does; false (with the reason on the
// error stream) when compare and programming stay unavailable.
bool LoadForUse(Invocation& inv, const char* name, const std::filesystem::path& file, ProgrammerPanel& prog,
                std::vector<std::string>& shown) {
  const HexLoadResult result = prog.LoadHex(file);
  // Kept before the result is tested, so that the reason for a failed load is printed as well.
  shown.push_back(prog.Fields().info);
  if (result != HexLoadResult::Loaded) return false;
  // The file is good but the buttons are still off, so the cause lies with the MCU. An okFlag of 0
  // gives the GPIO message; otherwise the echo is shown in hex, so 0xFF reads "answered FF, not
  // 53".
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
  HexArgs hex{PathArgument(a.args[0]), std::nullopt};
  // Flag() points into the Arguments' map, so the text is copied for the later run.
  if (const std::string* bin = a.Flag("--bin")) hex.bin = *bin;
  return {{}, [hex](Invocation& inv) { return Hex(inv, hex); }};
}

BoundCommand ParseProgInfo(const Arguments&) {
  return {{}, [](Invocation& inv) {
            // Opening the programmer does the work and puts its info text in `shown`; what is left
            // is to report whether programming mode was reached.
            return WithProgrammer(inv, [](ProgrammerPanel& prog, auto&, auto&) { return prog.ProgModeOk(); });
          }};
}

BoundCommand ParseCompare(const Arguments& a) {
  // The file is held by value because this lambda outlives the parsing. The inner one may take
  // references, as WithProgrammer calls it before returning.
  return {{}, [file = PathArgument(a.args[0])](Invocation& inv) {
            return WithProgrammer(inv, [&](ProgrammerPanel& prog, auto& shown, auto&) {
              if (!LoadForUse(inv, "compare", file, prog, shown)) return false;
              const bool ok = prog.OnFileCompare();
              shown.push_back(prog.Fields().info);
              return ok;
            });
          }};
}

BoundCommand ParseProgram(const Arguments& a) {
  return {{}, [file = PathArgument(a.args[0]), verify = a.Has("--verify")](Invocation& inv) {
            return WithProgrammer(inv, [&](ProgrammerPanel& prog, auto& shown, auto& view) {
              if (!LoadForUse(inv, "program", file, prog, shown)) return false;
              bool ok = prog.OnProgram();
              // Closes programming's progress line, so that what the compare writes to the error
              // stream starts on a fresh one.
              view.EndProgress();
              shown.push_back(prog.Fields().info);
              if (verify) {
                // The compare stands left of && so that it runs even after programming failed. Its
                // match cannot hide that failure: true && false is still false.
                ok = prog.OnFileCompare() && ok;
                shown.push_back(prog.Fields().info);
              }
              return ok;
            });
          }};
}

}  // namespace

// A flag with nullptr takes no value, so ParseProgram asks for --verify with Has(), while --bin is
// read with Flag(). Only `hex` has needsBoard false.
void AddProgrammerCommands(std::vector<Command>& commands) {
  constexpr Group g = Group::kFirmware;
  commands.insert(
      commands.end(),
      {
          {"hex", g, "hex FILE [--bin OUT]",
           {"load an Intel HEX file and print its summary (no board needed);",
            "--bin writes the 8192-byte flash image"},
           {"FILE"}, {{"--bin", "OUT"}}, false, ParseHex},
          {"prog-info", g, "prog-info",
           {"enter programming mode, print the fuses and lock, release the MCU"}, {}, {}, true, ParseProgInfo},
          {"compare", g, "compare FILE", {"compare the MCU's flash with the file (FileCompare)"}, {"FILE"}, {},
           true, ParseCompare},
          {"program", g, "program FILE [--verify]",
           {"erase, program and set the fuses (ProgMCU); --verify compares after"}, {"FILE"},
           {{"--verify", nullptr}}, true, ParseProgram},
      });
}

}  // namespace vexlo::cli
