// Writes the manual page vexlo(1) at build time, from the program's own
// command line (gui/app/command_line), so that it says what --help says:
//
//   vexlo-manual OUT VERSION DOCDIR

#include <QString>
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>

#include "docs/roff.h"
#include "gui/app/command_line.h"

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// "\fB\-s\fR, \fB\-\-sim\fR [\fIFILE\fR]"
std::string Term(const vexlo::gui::CommandLine& commandLine, const QCommandLineOption& option) {
  std::string term;
  for (const QString& name : option.names()) {
    if (!term.empty()) term += ", ";
    // The dashes go through Escape with the name, while the font codes are added outside it so
    // that they stay markup. A one-letter name gets one dash, a longer one two.
    term += "\\fB" + vexlo::docs::Escape((name.size() == 1 ? "-" : "--") + Utf8(name)) + "\\fR";
  }
  if (!option.valueName().isEmpty()) {
    const std::string value = vexlo::docs::Synopsis(Utf8(option.valueName()), false);
    term += commandLine.ValueOptional(option) ? " [" + value + "]" : " " + value;
  }
  return term;
}

// "--sim [FILE]" as the synopsis writes it.
std::string Usage(const vexlo::gui::CommandLine& commandLine, const QCommandLineOption& option) {
  // Takes the last name and puts two dashes before it whatever its length, so an option has to
  // list its long name last: names "s", "sim" give "--sim".
  std::string usage = "--" + Utf8(option.names().constLast());
  if (!option.valueName().isEmpty()) {
    const std::string value = Utf8(option.valueName());
    // Plain text without markup: ManualPage passes the finished line through Synopsis as a whole.
    usage += commandLine.ValueOptional(option) ? " [" + value + "]" : " " + value;
  }
  return usage;
}

std::string ManualPage(const std::string& version, const std::string& docDir) {
  const vexlo::gui::CommandLine commandLine;
  vexlo::docs::ManPage page("vexlo", 1, "vexlo " + version, "User Commands");

  std::string description = Utf8(commandLine.parser.applicationDescription());
  // The full stop has to go because the description section carries on after this text with a
  // colon.
  if (!description.empty() && description.back() == '.') description.pop_back();
  std::string summary = description;
  // Only the copy for the name section loses its capital. The cast is needed because tolower is
  // undefined for a negative char, which a UTF-8 byte can be.
  if (!summary.empty()) summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
  page.Section("name");
  page.Raw("vexlo \\- " + vexlo::docs::Escape(summary));

  page.Section("synopsis");
  std::string usage = "vexlo";
  for (const QCommandLineOption& option : commandLine.Options()) {
    // These two get synopsis lines of their own below; the options section still lists them. Names
    // are compared because QCommandLineOption has no equality operator.
    if (option.names() == commandLine.help.names() || option.names() == commandLine.version.names()) continue;
    usage += " [" + Usage(commandLine, option) + "]";
  }
  page.Raw(vexlo::docs::Synopsis(usage, true));
  // Without the break, roff would fill the three usages into one paragraph.
  page.Raw(".br");
  page.Raw(vexlo::docs::Synopsis("vexlo --help", true));
  page.Raw(".br");
  page.Raw(vexlo::docs::Synopsis("vexlo --version", true));

  page.Section("description");
  page.Paragraph(description +
                 ": the window drives the board's microcontroller over the serial link on the capture "
                 "device's GPIO lines, programs its flash from Intel HEX files and evaluates the board's audio "
                 "channels.");
  page.Paragraph(
      "Without hardware it runs on the simulated board, whose behaviour a scenario file sets; the window's title "
      "then says \"(simulated board)\". vexlo-cli runs the same operations without a window.");
  page.Paragraph("It also takes the options every Qt program takes, such as -platform offscreen.");

  page.Section("options");
  for (const QCommandLineOption& option : commandLine.Options()) {
    page.Entry(Term(commandLine, option), Utf8(option.description()));
  }

  page.Section("exit status");
  page.Paragraph("0 the window was closed, " + std::to_string(vexlo::gui::kExitCancelled) +
                 " start-up was fatal or was cancelled, " + std::to_string(vexlo::gui::kExitUsage) +
                 " bad options or an unusable scenario file.");

  page.Section("files");
  page.Entry("\\fI" + vexlo::docs::Escape(docDir + "/scenarios") + "\\fR",
             "example scenario files for --sim, and demo-firmware.hex for the programmer");

  page.Section("see also");
  // BR sets its arguments alternately bold and roman and joins them without a space, giving
  // vexlo-cli(1).
  page.Raw(".BR vexlo\\-cli (1)");
  return page.Text();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vexlo-manual OUT VERSION DOCDIR\n";
    return 2;
  }
  // Binary mode keeps line ends as written on every platform.
  std::ofstream out(argv[1], std::ios::binary);
  out << ManualPage(argv[2], argv[3]);
  // Closing flushes the buffer, so the check below also catches a write that fails only then, such
  // as on a full disk. A failed open ends up there too, since the stream stays in its failed
  // state.
  out.close();
  if (!out) {
    std::cerr << "vexlo-manual: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
