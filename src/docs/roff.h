#pragma once
// A manual page in roff (man macros), written from plain texts: escaping and
// the fonts of synopses are done here, so the generators pass the same texts
// that --help prints.

#include <string>
#include <string_view>
#include <vector>

namespace vexlo::docs {

// TEXT as roff text: backslashes escaped, every '-' a minus sign (options and
// file names are typed as shown), and a line that starts with '.' or '\''
// kept from being read as a request.
std::string Escape(std::string_view text);

// A synopsis ("leds GREEN RED", "--sim [FILE]", "gain CH 0|1") in the fonts
// of a manual page: options, the command's name and fixed alternatives
// ("cdecl|stdcall") bold, placeholders (words that start with a capital)
// italic, brackets and other words roman.
std::string Synopsis(std::string_view synopsis, bool firstWordLiteral);

// Help lines joined into one paragraph's text.
std::string Joined(const std::vector<const char*>& lines);

class ManPage {
 public:
  // .TH NAME SECTION "" SOURCE MANUAL, e.g. ("vexlo-cli", 1, "vexlo 1.0", "User Commands").
  ManPage(std::string_view name, int section, std::string_view source, std::string_view manual);

  void Section(std::string_view heading);     // .SH, upper case
  void Subsection(std::string_view heading);  // .SS
  void Paragraph(std::string_view text);      // .PP and the text
  // .TP: a tagged entry, TERM already in roff (Synopsis), TEXT plain.
  void Entry(std::string_view term, std::string_view text);
  // Literal lines (.nf ... .fi), indented.
  void Literal(const std::vector<std::string>& lines);
  // A line of roff as it is.
  void Raw(std::string_view roff);

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vexlo::docs
