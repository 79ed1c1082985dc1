/*
 * Builds the option set and adapts argument lists for QCommandLineParser, which has no optional
 * values: WithOptionalSimValue() must run on the list before it is parsed.
 */
#include "gui/app/command_line.h"

namespace vexlo::gui {

// The parser is declared first in the struct, so it already exists when the help and version
// options are taken from it.
CommandLine::CommandLine()
    : help(parser.addHelpOption()),
      version(parser.addVersionOption()),
      sim(QStringLiteral("sim"),
          QStringLiteral("Simulated board, described by a scenario file (JSON) when one is given; the default except "
                         "on Windows."),
          QStringLiteral("FILE")),
      sdk(QStringLiteral("sdk"),
          QStringLiteral("Windows: the capture SDK library to load instead of the TW68XX.DLL beside the program."),
          QStringLiteral("PATH")),
      sdkAbi(QStringLiteral("sdk-abi"),
             QStringLiteral("Windows: the SDK library's calling convention on 32-bit x86 (default stdcall)."),
             QStringLiteral("cdecl|stdcall")),
      wire(QStringLiteral("wire"), QStringLiteral("Record the link lines of the selected board to a VCD file."),
           QStringLiteral("FILE.vcd")),
      board(QStringLiteral("board"), QStringLiteral("Board selected at start (default 0)."), QStringLiteral("N"),
            QStringLiteral("0")) {
  parser.setApplicationDescription(QStringLiteral("Control panel for the capture board's MCU."));
  parser.addOption(sim);
  parser.addOption(sdk);
  parser.addOption(sdkAbi);
  parser.addOption(wire);
  parser.addOption(board);
}

QStringList WithOptionalSimValue(QStringList args) {
  for (int i = 1; i < args.size(); ++i) {
    // Starting at 1 skips the program name. "--sim --board 1" becomes "--sim= --board 1", while
    // "--sim a.json" stays as it is.
    if (args[i] == QStringLiteral("--sim") && (i + 1 == args.size() || args[i + 1].startsWith(QLatin1Char('-')))) {
      // Without the "=" the parser would take the next option as FILE, or reject a final --sim.
      args[i] = QStringLiteral("--sim=");
    }
  }
  return args;
}

}  // namespace vexlo::gui
