/*
 * Builds a manual page as one growing string: the constructor writes the title line and each later
 * call appends its request and text, so the page follows the order of the calls. Plain text passes
 * through Escape, but Entry's term and Raw's input are appended as they are and must already be
 * roff. Synopsis splits its text at spaces and leaves the font of each piece to Word.
 */
#include "docs/roff.h"

#include <cctype>

namespace vexlo::docs {

namespace {

// One word of a synopsis in its font; brackets stay roman around it.
std::string Word(std::string_view word, bool literal) {
  std::string text;
  std::size_t begin = 0;
  while (begin < word.size() && (word[begin] == '[' || word[begin] == ']')) text += word[begin++];
  // Brackets come off the two ends only, so "[FILE]" has the core "FILE". A word made of nothing
  // but brackets has an empty core and goes out unchanged.
  std::size_t end = word.size();
  while (end > begin && (word[end - 1] == '[' || word[end - 1] == ']')) --end;
  const std::string_view core = word.substr(begin, end - begin);
  if (!core.empty()) {
    const bool option = core.front() == '-';
    const bool alternatives = core.find('|') != std::string_view::npos;
    const bool placeholder = std::isupper(static_cast<unsigned char>(core.front())) != 0;
    // A capital first letter outranks '|': "0|1" turns bold, "FILE|DIR" italic, unless literal is
    // set.
    if (literal || option || (alternatives && !placeholder)) {
      text += "\\fB" + Escape(core) + "\\fR";
    } else if (placeholder) {
      text += "\\fI" + Escape(core) + "\\fR";
    } else {
      text += Escape(core);
    }
  }
  text += word.substr(end);
  return text;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      // "\&" prints nothing but takes the first place on the line, so the dot or quote after it is
      // ordinary text.
      if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
      out += c;
    }
  }
  return out;
}

std::string Synopsis(std::string_view synopsis, bool firstWordLiteral) {
  std::string text;
  bool first = true;
  std::size_t at = 0;
  while (at < synopsis.size()) {
    const std::size_t space = synopsis.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? synopsis.size() : space;
    if (end > at) {
      if (!text.empty()) text += ' ';
      text += Word(synopsis.substr(at, end - at), first && firstWordLiteral);
      first = false;
    }
    // Past the last word this exceeds the size and ends the loop. Doubled spaces give an empty
    // piece, skipped above.
    at = end + 1;
  }
  return text;
}

std::string Joined(const std::vector<const char*>& lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

ManPage::ManPage(std::string_view name, int section, std::string_view source, std::string_view manual) {
  std::string upper;
  // toupper is undefined for negative values, which a plain char may hold, hence the unsigned
  // char.
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text_ = ".TH " + Escape(upper) + " " + std::to_string(section) + " \"\" \"" + Escape(source) + "\" \"" +
          Escape(manual) + "\"\n";
}

void ManPage::Section(std::string_view heading) {
  std::string upper;
  for (char c : heading) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text_ += ".SH " + Escape(upper) + "\n";
}

void ManPage::Subsection(std::string_view heading) { text_ += ".SS " + Escape(heading) + "\n"; }

void ManPage::Paragraph(std::string_view text) { text_ += ".PP\n" + Escape(text) + "\n"; }

void ManPage::Entry(std::string_view term, std::string_view text) {
  text_ += ".TP\n";
  text_ += term;
  text_ += '\n';
  text_ += Escape(text);
  text_ += '\n';
}

void ManPage::Literal(const std::vector<std::string>& lines) {
  text_ += ".PP\n.RS\n.nf\n";
  for (const std::string& line : lines) text_ += Escape(line) + "\n";
  text_ += ".fi\n.RE\n";
}

void ManPage::Raw(std::string_view roff) {
  text_ += roff;
  text_ += "\n";
}

}  // namespace vexlo::docs
