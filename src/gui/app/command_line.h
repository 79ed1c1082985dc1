#pragma once
// vexlo's command line: the parser with its options, shared by the program
// and by the generator of its manual page, so that the page says what --help
// says.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace vexlo::gui {

// The exit statuses other than 0.
inline constexpr int kExitCancelled = 1;  // start-up was fatal or cancelled
inline constexpr int kExitUsage = 2;      // bad options or an unusable scenario file

struct CommandLine {
  CommandLine();

  QCommandLineParser parser;
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption sim;
  QCommandLineOption sdk;
  QCommandLineOption sdkAbi;
  QCommandLineOption wire;
  QCommandLineOption board;

  // Every option, in --help's order.
  QList<QCommandLineOption> Options() const { return {help, version, sim, sdk, sdkAbi, wire, board}; }
  // Whether OPTION's value may be left out ("--sim" alone).
  bool ValueOptional(const QCommandLineOption& option) const { return option.names() == sim.names(); }
};

// --sim takes its FILE optionally: a --sim that has no value after it (the
// end, or another option) is given an empty one.
QStringList WithOptionalSimValue(QStringList args);

}  // namespace vexlo::gui
