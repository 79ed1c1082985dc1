// The control panel program: parses the command line, starts the back end
// the options call for and shows the panel until it is closed.

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "gui/app/cvexlo_app.h"
#include "gui/app/cvexlo_dlg.h"
#include "gui/app/qt_convert.h"
#include "core/app/backend.h"

namespace {

constexpr int kExitCancelled = 1;
constexpr int kExitUsage = 2;

int Fail(const QString& message) {
  std::fprintf(stderr, "vexlo: %s\n", qPrintable(message));
  return kExitUsage;
}

}  // namespace

using vexlo::gui::ToPath;

int main(int argc, char* argv[]) {
  CvexloApp app(argc, argv);  // raises the priority first
  QApplication::setApplicationName(QStringLiteral("vexlo"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Control panel for the capture board's MCU."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption simOption(QStringLiteral("sim"),
                                     QStringLiteral("Scenario file (JSON) for the simulated board."),
                                     QStringLiteral("FILE"));
  const QCommandLineOption wireOption(QStringLiteral("wire"),
                                      QStringLiteral("Record the link lines of the selected board to a VCD file."),
                                      QStringLiteral("FILE.vcd"));
  const QCommandLineOption boardOption(QStringLiteral("board"),
                                       QStringLiteral("Board selected at start (default 0)."),
                                       QStringLiteral("N"), QStringLiteral("0"));
  parser.addOption(simOption);
  parser.addOption(wireOption);
  parser.addOption(boardOption);

  if (!parser.parse(QApplication::arguments())) return Fail(parser.errorText());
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
  if (parser.isSet(simOption)) options.scenario = ToPath(parser.value(simOption));
  if (parser.isSet(wireOption)) options.wireFile = ToPath(parser.value(wireOption));
  options.board = static_cast<std::size_t>(board);

  vexlo::app::Backend backend;
  try {
    backend = vexlo::app::OpenBackend(options);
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
