// The control panel program: parses the command line, starts the back end
// the options call for and shows the panel until it is closed.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "gui/app/cvexlo_app.h"
#include "gui/app/command_line.h"
#include "gui/app/cvexlo_dlg.h"
#include "gui/app/qt_convert.h"
#include "core/app/backend.h"
#include "core/app/panel_texts.h"
#include "version/version.h"

namespace {

using vexlo::gui::kExitCancelled;
using vexlo::gui::kExitUsage;

int Fail(const QString& message) {
  std::fprintf(stderr, "vexlo: %s\n", qPrintable(message));
  return kExitUsage;
}

// Prints the text --help or --version asks for; nothing when the command
// line asks for neither.
std::optional<int> AnswerWithText(const vexlo::gui::CommandLine& commandLine) {
  if (commandLine.parser.isSet(commandLine.help)) {
    std::fputs(qPrintable(commandLine.parser.helpText()), stdout);
    return 0;
  }
  if (commandLine.parser.isSet(commandLine.version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    return 0;
  }
  return std::nullopt;
}

// --help and --version need no display: a command line that parses as it is
// and asks for one of them is answered under a core application, before the
// window's application exists. (One with Qt's own options, such as
// -platform, is parsed once the window's application has taken those.)
std::optional<int> AnswerWithoutDisplay(int argc, char* argv[]) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  vexlo::gui::CommandLine commandLine;
  if (!commandLine.parser.parse(vexlo::gui::WithOptionalSimValue(args))) return std::nullopt;
  if (!commandLine.parser.isSet(commandLine.help) && !commandLine.parser.isSet(commandLine.version)) {
    return std::nullopt;
  }
  QCoreApplication app(argc, argv);  // the help text names the program as it was started
  return AnswerWithText(commandLine);
}

}  // namespace

using vexlo::gui::ToPath;
using vexlo::gui::ToQt;

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("vexlo"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(vexlo::version::Text()));
  if (const std::optional<int> status = AnswerWithoutDisplay(argc, argv)) return *status;
#ifdef _WIN32
  // Fonts through Qt's FreeType engine: Qt's GDI engine, the other one this
  // build has, drew no text in line edits where it was tried (under Wine).
  // A -platform option or QT_QPA_PLATFORM still chooses otherwise.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif

  CvexloApp app(argc, argv);  // raises the priority first
  QApplication::setApplicationName(QStringLiteral("vexlo"));

  vexlo::gui::CommandLine commandLine;
  QCommandLineParser& parser = commandLine.parser;
  if (!parser.parse(vexlo::gui::WithOptionalSimValue(QApplication::arguments()))) return Fail(parser.errorText());
  if (const std::optional<int> status = AnswerWithText(commandLine)) return *status;
  if (!parser.positionalArguments().isEmpty()) {
    return Fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
  }

  const QString boardText = parser.value(commandLine.board);
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
  if (!digits.match(boardText).hasMatch()) {
    return Fail(QStringLiteral("--board: '%1' is not a board number").arg(boardText));
  }
  const int board = boardText.toInt();

  vexlo::app::BackendOptions options;
  options.sim = parser.isSet(commandLine.sim);
  if (options.sim && !parser.value(commandLine.sim).isEmpty()) options.scenario = ToPath(parser.value(commandLine.sim));
  if (parser.isSet(commandLine.sdk)) options.sdkFile = ToPath(parser.value(commandLine.sdk));
  if (parser.isSet(commandLine.sdkAbi)) options.sdkAbi = vexlo::gui::FromQt(parser.value(commandLine.sdkAbi));
  if (parser.isSet(commandLine.wire)) options.wireFile = ToPath(parser.value(commandLine.wire));
  options.board = static_cast<std::size_t>(board);

  vexlo::app::Backend backend;
  try {
    backend = vexlo::app::OpenBackend(options);
  } catch (const vexlo::app::BackendFatalError& e) {
    // The start-up's fatal message, as discovery shows it, with the reason;
    // on stderr too, for a console or a log that started the program.
    std::fprintf(stderr, "vexlo: %s\n", e.what());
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
