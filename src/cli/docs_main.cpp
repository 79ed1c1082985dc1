// Writes vexlo-cli's manual page or its bash completion, made from the
// command table, at build time:
//
//   vexlo-cli-docs manual OUT VERSION DOCDIR
//   vexlo-cli-docs completion OUT

#include <fstream>
#include <iostream>
#include <string>

#include "cli/cli_docs.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string text;
  try {
    if (what == "manual" && argc == 5) {
      text = vexlo::cli::ManualPage(argv[3], argv[4]);
    } else if (what == "completion" && argc == 3) {
      text = vexlo::cli::BashCompletion();
    } else {
      std::cerr << "usage: vexlo-cli-docs manual OUT VERSION DOCDIR | completion OUT\n";
      return 2;
    }
  } catch (const vexlo::cli::UnknownFileKind& e) {
    std::cerr << "vexlo-cli-docs: " << e.what() << '\n';
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "vexlo-cli-docs: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
