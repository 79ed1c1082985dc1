// vexlo(1), as built, against the program's command line: every option with
// its value and its help text, as --help shows them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "docs/roff.h"
#include "gui/app/command_line.h"

namespace vexlo::gui {
namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

TEST(GuiManual, EveryOptionWithItsValueAndHelp) {
  std::ifstream in(VEXLO_GUI_MANUAL, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  ASSERT_FALSE(page.empty()) << VEXLO_GUI_MANUAL;

  const CommandLine commandLine;
  for (const QCommandLineOption& option : commandLine.Options()) {
    const std::string longName = "--" + Utf8(option.names().constLast());
    std::string term = "\\fB" + docs::Escape(longName) + "\\fR";
    if (!option.valueName().isEmpty()) {
      const std::string value = docs::Synopsis(Utf8(option.valueName()), false);
      term += commandLine.ValueOptional(option) ? " [" + value + "]" : " " + value;
    }
    const std::size_t at = page.find(term + "\n" + docs::Escape(Utf8(option.description())) + "\n");
    ASSERT_NE(at, std::string::npos) << longName;
    // An entry of its own: the line before the option's is ".TP".
    const std::size_t line = page.rfind('\n', at) + 1;
    EXPECT_EQ(page.substr(line - 4, 4), ".TP\n") << longName;
  }
  // --sim's value may be left out; --board's may not.
  EXPECT_NE(page.find("\\fB\\-\\-sim\\fR [\\fIFILE\\fR]"), std::string::npos);
  EXPECT_NE(page.find("\\fB\\-\\-board\\fR \\fIN\\fR"), std::string::npos);
  for (const char* section : {".SH NAME\nvexlo \\- ", ".SH SYNOPSIS\n", ".SH OPTIONS\n", ".SH EXIT STATUS\n",
                              ".SH SEE ALSO\n.BR vexlo\\-cli (1)"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace vexlo::gui
