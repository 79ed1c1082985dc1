#pragma once
// vexlo-cli's manual page and bash completion, made from the command table
// at build time, so that neither drifts from --help.

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_internal.h"

namespace vexlo::cli {

// What a word of the command line completes to.
struct Completion {
  enum class Kind { kNothing, kWords, kFiles };
  Kind kind = Kind::kNothing;
  // kWords: the words, space-separated; kFiles: the files' pattern
  // ("*.hex"), empty for any file. Directories are always offered with
  // files.
  std::string what;
};

// A file named on the command line whose kind is not known: the table got
// a value that names a file this list does not know. Thrown so that the
// build stops rather than install a completion that offers the wrong files.
class UnknownFileKind : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The completion of VALUE (a synopsis' value: "FILE", "FILE.wav",
// "cdecl|stdcall", "N"), taken by OPTION (a global option or a command's
// flag, "--sim"), or positional (OPTION empty) in COMMAND (nullptr for a
// global option).
Completion CompletionOf(const Command* command, const std::string& option, const std::string& value);

// The examples of the manual page, as the words after "vexlo-cli"; $DOCDIR
// stands for the folder the example scenarios are installed in.
const std::vector<std::vector<std::string>>& ManualExamples();

// The page vexlo-cli(1). VERSION for its footer ("1.0"); DOCDIR the
// installed documentation folder (its scenarios/ holds the examples).
std::string ManualPage(const std::string& version, const std::string& docDir);

// A bash completion script: complete -F _vexlo_cli vexlo-cli.
std::string BashCompletion();

}  // namespace vexlo::cli
