// The control panel program: parses the command line, starts the back end
// the options call for and shows the panel until it is closed.

#include <QCommandLineParser>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "gui/app/cvexlo_app.h"
#include "gui/app/cvexlo_dlg.h"
#include "gui/app/qt_convert.h"
#include "core/app/backend.h"
#include "core/app/panel_texts.h"

namespace {

constexpr int kExitCancelled = 1;
constexpr int kExitUsage = 2;

int Fail(const QString& message) {
  std::fprintf(stderr, "vexlo: %s\n", qPrintable(message));
  return kExitUsage;
}

// --sim takes its FILE optionally: a --sim that has no value after it (the
// end, or another option) is given an empty one.
QStringList WithOptionalSimValue(QStringList args) {
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--sim") && (i + 1 == args.size() || args[i + 1].startsWith(QLatin1Char('-')))) {
      args[i] = QStringLiteral("--sim=");
    }
  }
  return args;
}

}  // namespace

using vexlo::gui::ToPath;
using vexlo::gui::ToQt;

int main(int argc, char* argv[]) {
  CvexloApp app(argc, argv);  // raises the priority first
  QApplication::setApplicationName(QStringLiteral("vexlo"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Control panel for the capture board's MCU."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption simOption(
      QStringLiteral("sim"),
      QStringLiteral("Simulated board, described by a scenario file (JSON) when one is given; the default except on "
                     "Windows."),
      QStringLiteral("FILE"));
  const QCommandLineOption sdkOption(
      QStringLiteral("sdk"),
      QStringLiteral("Windows: the capture SDK library to load instead of the TW68XX.DLL beside the program."),
      QStringLiteral("PATH"));
  const QCommandLineOption sdkAbiOption(
      QStringLiteral("sdk-abi"),
      QStringLiteral("Windows: the SDK library's calling convention on 32-bit x86 (default stdcall)."),
      QStringLiteral("cdecl|stdcall"));
  const QCommandLineOption wireOption(QStringLiteral("wire"),
                                      QStringLiteral("Record the link lines of the selected board to a VCD file."),
                                      QStringLiteral("FILE.vcd"));
  const QCommandLineOption boardOption(QStringLiteral("board"),
                                       QStringLiteral("Board selected at start (default 0)."),
                                       QStringLiteral("N"), QStringLiteral("0"));
  parser.addOption(simOption);
  parser.addOption(sdkOption);
  parser.addOption(sdkAbiOption);
  parser.addOption(wireOption);
  parser.addOption(boardOption);

  if (!parser.parse(WithOptionalSimValue(QApplication::arguments()))) return Fail(parser.errorText());
  if (parser.isSet(helpOption)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return Fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
  }

  const QString boardText = parser.value(boardOption);
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
  if (!digits.match(boardText).hasMatch()) {
    return Fail(QStringLiteral("--board: '%1' is not a board number").arg(boardText));
  }
  const int board = boardText.toInt();

  vexlo::app::BackendOptions options;
  options.sim = parser.isSet(simOption);
  if (options.sim && !parser.value(simOption).isEmpty()) options.scenario = ToPath(parser.value(simOption));
  if (parser.isSet(sdkOption)) options.sdkFile = ToPath(parser.value(sdkOption));
  if (parser.isSet(sdkAbiOption)) options.sdkAbi = vexlo::gui::FromQt(parser.value(sdkAbiOption));
  if (parser.isSet(wireOption)) options.wireFile = ToPath(parser.value(wireOption));
  options.board = static_cast<std::size_t>(board);

  vexlo::app::Backend backend;
  try {
    backend = vexlo::app::OpenBackend(options);
  } catch (const vexlo::app::BackendFatalError& e) {
    // The start-up's fatal message, as discovery shows it, with the reason.
    QMessageBox box(QMessageBox::Warning, ToQt(vexlo::app::text::kCaption), ToQt(e.what()), QMessageBox::Ok);
    box.exec();
    return kExitCancelled;
  } catch (const std::exception& e) {  // ScenarioError and runtime_error carry the user's message
    return Fail(QString::fromStdString(e.what()));
  }
  // Board 0 on a board without devices is left to discovery, which says so.
  if (board != 0 && backend.devices && static_cast<std::size_t>(board) >= *backend.devices) {
    return Fail(QStringLiteral("--board: board %1 is not present; the board has %2 devices")
                    .arg(board)
                    .arg(*backend.devices));
  }

  CvexloDlg dlg(*backend.sdk, backend.captionSuffix);
  if (!dlg.Start(board)) return kExitCancelled;
  dlg.exec();
  return 0;
}
