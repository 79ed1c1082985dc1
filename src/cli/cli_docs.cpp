#include "cli/cli_docs.h"

#include <cctype>
#include <string_view>

#include "docs/roff.h"

namespace vexlo::cli {

namespace {

// The file a value named FILE, OUT or PATH stands for, by the option that
// takes it; a positional FILE is a firmware command's HEX file.
struct FileKind {
  const char* option;
  const char* pattern;  // empty: any file
};
constexpr FileKind kFileKinds[] = {
    {"--sim", "*.json"}, {"--sdk", ""}, {"--bin", ""}, {"--wav", "*.wav"}, {"--limits", "*.json"}, {"--junit", "*.xml"},
};
constexpr const char* kFirmwareFile = "*.hex";

bool NamesAFile(const std::string& value) { return value == "FILE" || value == "OUT" || value == "PATH"; }

// "--sim [FILE]" -> "--sim" and "FILE"; optional when bracketed.
struct OptionSyntax {
  std::string name;
  std::string value;
  bool optional = false;
};

OptionSyntax ParseOption(std::string_view synopsis) {
  OptionSyntax o;
  const std::size_t space = synopsis.find(' ');
  o.name = std::string(synopsis.substr(0, space));
  if (space == std::string_view::npos) return o;
  std::string_view value = synopsis.substr(space + 1);
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    o.optional = true;
    value = value.substr(1, value.size() - 2);
  }
  o.value = std::string(value);
  return o;
}

std::string Where(const Command* command, const std::string& option, const std::string& value) {
  std::string where = command != nullptr ? std::string(command->name) + "'s " : std::string("the global ");
  return where + (option.empty() ? "argument " : option + " ") + value;
}

// A bash word list: "'a' 'b'".
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// The bash that completes $cur as C says, then returns.
std::string CompleteAs(const Completion& c) {
  switch (c.kind) {
    case Completion::Kind::kWords:
      return "_vexlo_cli_words " + Quoted(c.what) + "; return";
    case Completion::Kind::kFiles:
      return "_vexlo_cli_files " + Quoted(c.what) + "; return";
    case Completion::Kind::kNothing:
      break;
  }
  return "return";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ':')) text.pop_back();
  return text;
}

constexpr const char* kCompletionHead = R"(# bash completion for vexlo-cli: its options, its commands and their flags,
# and the files they take (scenarios for --sim, HEX files for the firmware
# commands, WAV files for audio). Generated from vexlo-cli's command table at
# build time: do not edit.

# _vexlo_cli_words WORDS: the words of WORDS that $cur begins.
_vexlo_cli_words() {
  local IFS=$' \t\n'
  COMPREPLY+=($(compgen -W "$1" -- "$cur"))
}

# _vexlo_cli_files PATTERN: the files that match PATTERN ("*.hex", in either
# case) or any file when it is empty, and directories.
_vexlo_cli_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  if [[ -z $1 ]]; then
    COMPREPLY+=($(compgen -f -- "$cur"))
  else
    COMPREPLY+=($(compgen -d -- "$cur"))
    COMPREPLY+=($(compgen -f -X "!$1" -- "$cur"))
    [[ ${1^^} == "$1" ]] || COMPREPLY+=($(compgen -f -X "!${1^^}" -- "$cur"))
  fi
}

_vexlo_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} word command="" pending="" args=0 i
  COMPREPLY=()
  # The words before the one completed: options, the command, its arguments
  # and flags. PENDING is the option or flag whose value comes next.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $pending ]]; then
      local optional=$pending
      pending=""
      case $optional in
)";

}  // namespace

Completion CompletionOf(const Command* command, const std::string& option, const std::string& value) {
  if (value.empty()) return {};
  if (value.find('|') != std::string::npos) {
    std::string words = value;
    for (char& c : words) {
      if (c == '|') c = ' ';
    }
    return {Completion::Kind::kWords, words};
  }
  const std::size_t dot = value.find('.');
  if (std::isupper(static_cast<unsigned char>(value.front())) != 0 && dot != std::string::npos) {
    return {Completion::Kind::kFiles, std::string("*").append(value, dot)};
  }
  if (!NamesAFile(value)) return {};
  if (!option.empty()) {
    for (const FileKind& k : kFileKinds) {
      if (option == k.option) return {Completion::Kind::kFiles, k.pattern};
    }
  } else if (command != nullptr && command->group == Group::kFirmware) {
    return {Completion::Kind::kFiles, kFirmwareFile};
  }
  std::string message = "no completion known for ";
  message += Where(command, option, value);
  message += ": add the files it names to the completion's list";
  throw UnknownFileKind(message);
}

const std::vector<std::vector<std::string>>& ManualExamples() {
  static const std::vector<std::vector<std::string>> examples = {
      {"discover"},
      {"--sim", "$DOCDIR/scenarios/silent-mcu.json", "getver"},
      {"--json", "leds", "FastB", "On"},
      {"hex", "$DOCDIR/scenarios/demo-firmware.hex"},
      {"program", "$DOCDIR/scenarios/demo-firmware.hex", "--verify"},
      {"--sim", "$DOCDIR/scenarios/fast-audio.json", "capture", "0", "--limit", "10", "--wav", "out.wav"},
  };
  return examples;
}

std::string ManualPage(const std::string& version, const std::string& docDir) {
  docs::ManPage page("vexlo-cli", 1, "vexlo " + version, "User Commands");
  page.Section("name");
  page.Raw("vexlo\\-cli \\- the capture board's control panel without a window");

  page.Section("synopsis");
  std::string usage = "vexlo-cli";
  for (const OptionRow& o : GlobalOptions()) {
    if (o.inUsageLine) usage += std::string(" [") + o.synopsis + "]";
  }
  page.Raw(docs::Synopsis(usage + " COMMAND [ARGS]", true));
  page.Raw(".br");
  page.Raw(docs::Synopsis("vexlo-cli --help", true));
  page.Raw(".br");
  page.Raw(docs::Synopsis("vexlo-cli --version", true));

  page.Section("description");
  std::string intro = Trimmed(kUsageIntro);
  for (char& c : intro) {
    if (c == '\n') c = ' ';
  }
  page.Paragraph(intro);
  page.Paragraph("The example scenarios for --sim and an example firmware file are installed with the "
                 "documentation (see FILES).");

  page.Section("options");
  for (const OptionRow& o : GlobalOptions()) {
    const std::string name = ParseOption(o.synopsis).name;
    // --help's line says "this text"; here it is the usage text.
    page.Entry(docs::Synopsis(o.synopsis, false),
               name == "--help" ? "print the usage text: the options and the commands" : docs::Joined(o.help));
  }

  page.Section("commands");
  for (const GroupRow& g : Groups()) {
    page.Subsection(Trimmed(g.heading));
    for (const Command& c : Commands()) {
      if (c.group == g.group) page.Entry(docs::Synopsis(c.synopsis, true), docs::Joined(c.help));
    }
  }

  page.Section("exit status");
  std::string status = Trimmed(kExitStatusText);
  const std::string prefix = "exit status: ";
  if (status.rfind(prefix, 0) == 0) status.erase(0, prefix.size());
  page.Paragraph(status);

  page.Section("files");
  page.Entry("\\fI" + docs::Escape(docDir + "/scenarios") + "\\fR",
             "example scenario files for --sim, and demo-firmware.hex for the firmware commands");

  page.Section("examples");
  std::vector<std::string> lines;
  for (const std::vector<std::string>& example : ManualExamples()) {
    std::string line = "vexlo-cli";
    for (std::string word : example) {
      const std::string var = "$DOCDIR";
      if (word.rfind(var, 0) == 0) word.replace(0, var.size(), docDir);
      line += " " + word;
    }
    lines.push_back(line);
  }
  page.Literal(lines);

  page.Section("see also");
  page.Raw(".BR vexlo (1)");
  return page.Text();
}

std::string BashCompletion() {
  std::string script = kCompletionHead;
  std::vector<std::string> commandNames;
  for (const Command& c : Commands()) commandNames.push_back(c.name);
  std::string commandWords;
  for (const std::string& n : commandNames) commandWords += (commandWords.empty() ? "" : " ") + n;

  // Options with a value: an optional one ("--sim [FILE]") takes the next
  // word unless it is an option or a command's name.
  std::string optionWords;
  std::string takesValue;   // case patterns of the options with a value
  std::string valueOf;      // case arms completing their values
  std::string optionalOnes;  // case patterns of the optional values
  for (const OptionRow& option : GlobalOptions()) {
    const OptionSyntax o = ParseOption(option.synopsis);
    optionWords += (optionWords.empty() ? "" : " ") + o.name;
    if (o.value.empty()) continue;
    takesValue += (takesValue.empty() ? "" : "|") + o.name;
    if (o.optional) optionalOnes += (optionalOnes.empty() ? "" : "|") + o.name;
    const Completion c = CompletionOf(nullptr, o.name, o.value);
    // An optional value's place may hold the command instead.
    const std::string also = o.optional ? "_vexlo_cli_words " + Quoted(commandWords) + "; " : "";
    valueOf += "        " + o.name + ") " + also + CompleteAs(c) + " ;;\n";
  }

  std::string flagValues;   // "command --flag" patterns of flags with a value
  std::string flagValueOf;  // their completions
  std::string flagsOf;      // each command's flags
  std::string positional;   // "command N" arms
  for (const Command& c : Commands()) {
    std::string flags;
    for (const FlagRow& f : c.flags) {
      if (!flags.empty()) flags += ' ';
      flags += f.name;
      if (f.value == nullptr) continue;
      const std::string pattern = Quoted(std::string(c.name) + " " + f.name);
      flagValues += (flagValues.empty() ? "" : "|") + pattern;
      flagValueOf += "        " + pattern + ") " + CompleteAs(CompletionOf(&c, f.name, f.value)) + " ;;\n";
    }
    if (!flags.empty()) flagsOf += "    " + Quoted(c.name) + ") _vexlo_cli_words " + Quoted(flags) + " ;;\n";
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const Completion completion = CompletionOf(&c, "", c.args[i]);
      if (completion.kind == Completion::Kind::kNothing) continue;
      positional += "    " + Quoted(std::string(c.name) + " " + std::to_string(i)) + ") " + CompleteAs(completion) +
                    " ;;\n";
    }
  }

  script += "        " + (optionalOnes.empty() ? std::string("''") : optionalOnes) + ")\n";
  script += R"(          # an optional value: the word is a command or an option instead
          [[ $word == -* || " )" + commandWords + R"( " == *" $word "* ]] || continue ;;
        *) continue ;;
      esac
    fi
    if [[ -z $command ]]; then
      case $word in
        )" + takesValue + R"() pending=$word ;;
        -*) ;;
        *) command=$word ;;
      esac
    else
      case "$command $word" in
        )" + (flagValues.empty() ? std::string("''") : flagValues) + R"() pending=$word ;;
        -*) ;;
        *) args=$((args + 1)) ;;
      esac
    fi
  done

  if [[ -n $pending && $cur != -* ]]; then
    if [[ -z $command ]]; then
      case $pending in
)" + valueOf + R"(      esac
    else
      case "$command $pending" in
)" + flagValueOf + R"(      esac
    fi
    return
  fi
  if [[ -n $pending && -n $command ]]; then
    return
  fi

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _vexlo_cli_words ')" + optionWords + R"('
    else
      _vexlo_cli_words ')" + commandWords + R"('
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    case $command in
)" + flagsOf + R"(    esac
    return
  fi
  case "$command $args" in
)" + positional + R"(  esac
}

complete -F _vexlo_cli vexlo-cli
)";
  return script;
}

}  // namespace vexlo::cli
