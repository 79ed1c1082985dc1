// The roff the manual pages are written in: escaping and synopsis fonts.

#include <gtest/gtest.h>

#include <string>

#include "docs/roff.h"

namespace vexlo::docs {
namespace {

// Holds Escape, Synopsis and ManPage to roff written out by hand. The tests of the built manuals
// make their expectations with Escape and Synopsis themselves, so a change in those two shows here
// even where it alters both sides there alike.
TEST(Roff, EscapesWhatRoffWouldReadOtherwise) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--board N", "\\-\\-board N"},             // minus signs, typed as shown
      {"C:\\vexlo\\TW68XX.DLL", "C:\\evexlo\\eTW68XX.DLL"},  // backslashes
      {".hidden file", "\\&.hidden file"},        // not a request
      {"'quoted", "\\&'quoted"},                  // nor this
      {"a.b and it's", "a.b and it's"},           // inside a line: as they are
      {"one\n.two", "one\n\\&.two"},              // each line's start
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.text), c.roff) << c.text;
}

// Literal words come out bold, capitals italic, brackets and plain prose unmarked. literalFirst
// makes the first word bold where nothing in its spelling marks it, as with "leds"; a leading "--"
// or a '|' is enough by itself.
TEST(Roff, SynopsisFonts) {
  const struct {
    const char* synopsis;
    bool literalFirst;
    const char* roff;
  } cases[] = {
      {"leds GREEN RED", true, "\\fBleds\\fR \\fIGREEN\\fR \\fIRED\\fR"},
      {"gain CH 0|1", true, "\\fBgain\\fR \\fICH\\fR \\fB0|1\\fR"},
      {"--sim [FILE]", false, "\\fB\\-\\-sim\\fR [\\fIFILE\\fR]"},
      {"--sdk-abi cdecl|stdcall", false, "\\fB\\-\\-sdk\\-abi\\fR \\fBcdecl|stdcall\\fR"},
      {"[--sim [FILE]] COMMAND", false, "[\\fB\\-\\-sim\\fR [\\fIFILE\\fR]] \\fICOMMAND\\fR"},
      {"analyze-file FILE.wav [same options as analyze]", true,
       "\\fBanalyze\\-file\\fR \\fIFILE.wav\\fR [same options as analyze]"},
      {"hex FILE [--bin OUT]", true, "\\fBhex\\fR \\fIFILE\\fR [\\fB\\-\\-bin\\fR \\fIOUT\\fR]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Synopsis(c.synopsis, c.literalFirst), c.roff) << c.synopsis;
}

// The calls append in order, so Text() gives the page as built so far.
TEST(Roff, PageMacros) {
  ManPage page("vexlo-cli", 1, "vexlo 1.0", "User Commands");
  page.Section("exit status");
  page.Subsection("firmware");
  // The term is roff already and goes in unchanged, so callers escape it beforehand; the help text
  // is plain and gets escaped, "-a" becoming "\-a".
  page.Entry("\\fBhex\\fR", "load -a file");
  page.Paragraph(".dot first");
  page.Literal({"vexlo-cli discover"});
  EXPECT_EQ(page.Text(),
            ".TH VEXLO\\-CLI 1 \"\" \"vexlo 1.0\" \"User Commands\"\n"
            ".SH EXIT STATUS\n"
            ".SS firmware\n"
            ".TP\n\\fBhex\\fR\nload \\-a file\n"
            ".PP\n\\&.dot first\n"
            ".PP\n.RS\n.nf\nvexlo\\-cli discover\n.fi\n.RE\n");
}

}  // namespace
}  // namespace vexlo::docs
