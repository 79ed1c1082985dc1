// vexlo-cli's manual page and bash completion, as built, against the
// command table they are made from: every command, option and flag in the
// page, and the completion run by bash on a folder of files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_docs.h"
#include "docs/roff.h"
#include "support/temp_dir.h"

namespace vexlo::cli {
namespace {

// Compares the built page and completion script with expectations worked out from the command
// table at run time, so a new table row is covered without editing a test. The page tests search
// the page's text for exact roff fragments made by Synopsis and Escape. The CompletionOf tests
// call the generator's rule directly, on made-up commands. The completion tests fill a folder with
// files, have bash run the script there on a given command line, and compare the sorted offers.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cuts the synopsis at its first space: "--board N" gives "--board". Without a space, find gives
// npos and substr keeps the whole text.
std::string OptionName(const char* synopsis) {
  const std::string s = synopsis;
  return s.substr(0, s.find(' '));
}

// ---- The manual page ----

class CliManual : public ::testing::Test {
 protected:
  const std::string page_ = ReadFile(VEXLO_CLI_MANUAL);
};

TEST_F(CliManual, EveryCommandWithItsHelpAndFlags) {
  ASSERT_FALSE(page_.empty()) << VEXLO_CLI_MANUAL;
  for (const Command& c : Commands()) {
    // The leading .TP and the newline after the synopsis pin a whole entry, so a synopsis that
    // merely begins another one does not match. The joined help must follow directly, on one line.
    EXPECT_NE(page_.find(".TP\n" + docs::Synopsis(c.synopsis, true) + "\n" + docs::Escape(docs::Joined(c.help)) + "\n"),
              std::string::npos)
        << c.name;
    for (const FlagRow& f : c.flags) {
      // The closing \fR ends the name, so --limits in the page does not pass for --limit.
      EXPECT_NE(page_.find("\\fB" + docs::Escape(f.name) + "\\fR"), std::string::npos) << c.name << " " << f.name;
    }
  }
  // Under the group the usage text lists it in: each group's commands
  // follow its heading, before the next one.
  for (const GroupRow& g : Groups()) {
    std::string heading = g.heading;
    heading.pop_back();  // its colon
    const std::size_t at = page_.find(".SS " + docs::Escape(heading) + "\n");
    ASSERT_NE(at, std::string::npos) << heading;
    // "\n.S" finds the next .SS or .SH, whichever comes first. After the last heading it gives
    // npos, the largest value, so an entry found anywhere after that heading counts as under it.
    const std::size_t next = page_.find("\n.S", at + 1);
    for (const Command& c : Commands()) {
      if (c.group != g.group) continue;
      // The search starts at the heading, so an entry standing only before it gives npos, which is
      // never less than next, and the check fails.
      const std::size_t entry = page_.find(".TP\n" + docs::Synopsis(c.synopsis, true) + "\n", at);
      EXPECT_LT(entry, next) << c.name << " is not under " << heading;
    }
  }
}

TEST_F(CliManual, EveryOptionAndTheSections) {
  for (const OptionRow& o : GlobalOptions()) {
    EXPECT_NE(page_.find(".TP\n" + docs::Synopsis(o.synopsis, false) + "\n"), std::string::npos) << o.synopsis;
  }
  // Positions may equal last, because .TH can stand at offset 0, where last starts. From then on
  // each section's first occurrence must come after the one before.
  std::size_t last = 0;
  for (const char* section : {".TH VEXLO\\-CLI 1 ", ".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                              ".SH COMMANDS\n", ".SH EXIT STATUS\n", ".SH FILES\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"}) {
    const std::size_t at = page_.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GE(at, last) << section << " out of order";
    last = at;
  }
  // The directory goes through Escape as well, since a '-' in the configured path is written \- in
  // the page.
  EXPECT_NE(page_.find(docs::Escape(std::string(VEXLO_DOCDIR) + "/scenarios")), std::string::npos);
}

// Roff reads a line that starts with '.' as a request: only the page's own
// macros start one; and every '-' is a minus sign, as typed.
TEST_F(CliManual, IsCleanRoff) {
  const std::set<std::string> requests = {".TH", ".SH", ".SS", ".PP", ".TP", ".RS", ".RE", ".nf", ".fi", ".br", ".BR"};
  std::istringstream lines(page_);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      // The text up to the first space is the request: ".SH NAME" gives ".SH", a bare ".TP" stays
      // whole. No request in the set starts with a quote, so a line starting with one fails;
      // escaped text starts with \& and is not looked up.
      EXPECT_EQ(requests.count(line.substr(0, line.find(' '))), 1u) << "line " << number << ": " << line;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '-') {
        EXPECT_TRUE(i > 0 && line[i - 1] == '\\') << "line " << number << ": " << line;
      }
    }
  }
}

// The examples name commands of the table and files that are installed.
TEST(CliManualExamples, NameCommandsAndInstalledFiles) {
  for (const std::vector<std::string>& example : ManualExamples()) {
    std::string command;
    for (const std::string& word : example) {
      const std::string var = "$DOCDIR/";
      if (word.rfind(var, 0) == 0) {
        // An example writes $DOCDIR for the documentation directory; here the parent of
        // VEXLO_SCENARIOS takes its place. "$DOCDIR/scenarios/x.json" is looked up as
        // scenarios/x.json in that parent.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VEXLO_SCENARIOS).parent_path() / word.substr(var.size())))
            << word;
      }
      const bool isCommand = std::any_of(Commands().begin(), Commands().end(),
                                         [&](const Command& c) { return word == c.name; });
      // Keeps the first word that names a command; options and file names ahead of it are passed
      // over.
      if (command.empty() && isCommand) command = word;
    }
    EXPECT_FALSE(command.empty()) << "an example without a command: " << example.front();
  }
}

// ---- What the completion offers, by the kind of value ----

Command FakeCommand(Group group) { return Command{"fake", group, "fake FILE", {"x"}, {"FILE"}, {}, false, nullptr}; }

TEST(CliCompletionOf, ValuesByTheirNameAndPlace) {
  const Command firmware = FakeCommand(Group::kFirmware);
  const Command audio = FakeCommand(Group::kAudio);
  using K = Completion::Kind;
  // A null command means a global option, and an empty option means a positional argument. For
  // kFiles, what is the pattern, with "" for any file; for kWords it is the choices split at '|',
  // so "0|1" becomes "0 1". A bare FILE is *.hex for the firmware group, while the audio group
  // needs the extension or the option's name to tell.
  const struct {
    const Command* command;
    const char* option;
    const char* value;
    K kind;
    const char* what;
  } cases[] = {
      {nullptr, "--sim", "FILE", K::kFiles, "*.json"},
      {nullptr, "--sdk", "PATH", K::kFiles, ""},
      {nullptr, "--wire", "FILE.vcd", K::kFiles, "*.vcd"},
      {nullptr, "--sdk-abi", "cdecl|stdcall", K::kWords, "cdecl stdcall"},
      {nullptr, "--board", "N", K::kNothing, ""},
      {&firmware, "", "FILE", K::kFiles, "*.hex"},
      {&audio, "", "FILE.wav", K::kFiles, "*.wav"},
      {&audio, "--wav", "FILE", K::kFiles, "*.wav"},
      {&audio, "--junit", "FILE", K::kFiles, "*.xml"},
      {&audio, "--limit", "S", K::kNothing, ""},
      {&audio, "", "0|1", K::kWords, "0 1"},
  };
  for (const auto& c : cases) {
    const Completion got = CompletionOf(c.command, c.option, c.value);
    EXPECT_EQ(got.kind, c.kind) << c.option << " " << c.value;
    EXPECT_EQ(got.what, c.what) << c.option << " " << c.value;
  }
}

// A file whose kind is not known stops the generator, and so the build.
TEST(CliCompletionOf, UnknownFilesAreRefused) {
  const Command audio = FakeCommand(Group::kAudio);
  // The audio group does not settle what a bare FILE is, though "FILE.wav" in the same place is
  // accepted.
  EXPECT_THROW(CompletionOf(&audio, "", "FILE"), UnknownFileKind);
  EXPECT_THROW(CompletionOf(&audio, "--out", "OUT"), UnknownFileKind);
  EXPECT_THROW(CompletionOf(nullptr, "--log", "PATH"), UnknownFileKind);
}

// ---- The completion script, run by bash ----

class CliCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Upper-case names show that patterns ignore case, and notes.txt fits none of the typed
    // patterns, so it shows up only where any file will do.
    for (const char* name : {"scenario.json", "UPPER.JSON", "firmware.hex", "OLD.HEX", "take.wav", "link.vcd",
                             "report.xml", "notes.txt"}) {
      std::ofstream(dir_.Path() / name) << "x";
    }
    // A folder is offered beside the matching files, so that the user can go on into it.
    std::filesystem::create_directory(dir_.Path() / "sub");
  }

  // What bash offers for the last of WORDS (the words after "vexlo-cli"),
  // sorted.
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    // Each word goes in single quotes, so it must not contain one itself. An empty word becomes
    // '', the state after a typed space.
    std::string script = "source '" + std::string(VEXLO_CLI_COMPLETION) + "'\nCOMP_WORDS=(vexlo-cli";
    for (const std::string& w : words) script += " '" + w + "'";
    // Word 0 is vexlo-cli, so the index of the last word equals words.size(): {"--sim", "sc"}
    // gives COMP_CWORD=2, which is 'sc'.
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n_vexlo_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The script lies in the folder being completed, so complete.sh is among the offers where any
    // file is taken.
    std::ofstream(dir_.Path() / "complete.sh") << script;
    // Without startup files the user's own bash settings stay out of the result. Error messages
    // join the output, so they turn up as unexpected offers.
    const std::string command = "cd '" + dir_.Path().string() + "' && bash --norc --noprofile complete.sh 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::vector<std::string> offered;
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
    // value, hence this return.
    if (pipe == nullptr) return offered;
    char buffer[512];
    std::string out;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // With nothing to offer, printf still prints one blank line, which must not count as an
      // offer.
      if (!line.empty()) offered.push_back(line);
    }
    // Sorts by byte value, capitals first: "OLD.HEX" comes before "firmware.hex". Expected lists
    // must be in this order.
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
  }
  static std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const Command& c : Commands()) names.push_back(c.name);
    return names;
  }

  testing::TempDir dir_{"vexlo-completion-"};
};

TEST_F(CliCompletion, CommandsAndOptionsFromTheTable) {
  EXPECT_EQ(Complete({""}), Sorted(CommandNames()));
  std::vector<std::string> options;
  for (const OptionRow& o : GlobalOptions()) options.push_back(OptionName(o.synopsis));
  EXPECT_EQ(Complete({"--"}), Sorted(options));
  // --json takes no value and --board takes the 1, so no command has been given yet and the global
  // options are still offered.
  EXPECT_EQ(Complete({"--json", "--board", "1", "--"}), Sorted(options));
  EXPECT_EQ(Complete({"hold"}), std::vector<std::string>{"hold-reset"});
  // Each command's own flags, and no others.
  for (const Command& c : Commands()) {
    std::vector<std::string> flags;
    for (const FlagRow& f : c.flags) flags.push_back(f.name);
    std::vector<std::string> words = {c.name};
    // One dummy word for each positional argument puts "--" after them all. A command without
    // flags must then offer nothing.
    for (std::size_t i = 0; i < c.args.size(); ++i) words.push_back("1");
    words.push_back("--");
    EXPECT_EQ(Complete(words), Sorted(flags)) << c.name;
  }
}

TEST_F(CliCompletion, FilesAndValuesWhereTheyGo) {
  const std::vector<std::string> none;
  // The last word is the one being completed; the earlier ones decide what fits. After --sim, "s"
  // offers files and commands together, while "hex" is taken as the command, so the next word gets
  // HEX files.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  } cases[] = {
      // --sim's FILE is optional: scenarios or the command in its place.
      {{"--sim", "sc"}, {"scenario.json"}},
      {{"--sim", "UP"}, {"UPPER.JSON"}},
      {{"--sim", "scenario.json", "getv"}, {"getver"}},
      {{"--sim", "hex", ""}, {"OLD.HEX", "firmware.hex", "sub"}},
      {{"--sim", "s"}, {"scenario.json", "send", "set-params", "sub"}},
      // The firmware commands take HEX files; --board's value is skipped.
      {{"--board", "1", "compare", ""}, {"OLD.HEX", "firmware.hex", "sub"}},
      {{"program", "f"}, {"firmware.hex"}},
      {{"hex", "firmware.hex", "--bin", ""},
       {"OLD.HEX", "UPPER.JSON", "complete.sh", "firmware.hex", "link.vcd", "notes.txt", "report.xml", "scenario.json",
        "sub", "take.wav"}},
      // Audio: WAV files, limits files, JUnit reports, fixed values.
      {{"capture", "0", "--wav", ""}, {"sub", "take.wav"}},
      {{"capture", "0", "--period", ""}, {"100ms", "10ms", "1ms"}},
      {{"capture", "0", "--limit", ""}, none},
      {{"record", "--channels", "0-3", ""}, {"sub", "take.wav"}},
      {{"analyze-file", ""}, {"sub", "take.wav"}},
      {{"analyze", "--limits", ""}, {"UPPER.JSON", "scenario.json", "sub"}},
      {{"analyze", "--json", "--junit", "r"}, {"report.xml"}},
      {{"gain", "3", ""}, {"0", "1"}},
      {{"gain", ""}, none},
      {{"getver", ""}, none},
      // The global options' values.
      {{"--sdk-abi", ""}, {"cdecl", "stdcall"}},
      {{"--wire", ""}, {"link.vcd", "sub"}},
      {{"--board", ""}, none},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += " " + w;
    EXPECT_EQ(Complete(c.words), c.offered) << "vexlo-cli" << line;
  }
}

}  // namespace
}  // namespace vexlo::cli
