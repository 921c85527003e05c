// tools/kdr/cmd_compact.cpp
//
// kdr compact FILE
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"

namespace kdr {

namespace {

// Rewrites one key file and tells its size before and after. setup_compact binds FILE to options
// that the returned action shares; run_compact opens the file for change, leaves the whole rewrite
// to KeyFile::Compact and prints the size which that returns.
struct CompactOptions {
  std::string file;
};

int run_compact(const CompactOptions& options) {
  KeyFile file(options.file, KeyFile::kChange);
  // Taken before Compact, as this is the old size in the message.
  const size_t before = file.Bytes().size();
  const size_t after = file.Compact();
  // With standard input the new file goes to standard output, where this line would end up among
  // its bytes.
  if (!file.IsStdin()) std::cout << file.Name() << ": " << before << " -> " << after << " bytes\n";
  return kExitOk;
}

}  // namespace

Command setup_compact(CLI::App& app) {
  // Shared with the lambda, because parsing fills it only after this function has returned.
  auto options = std::make_shared<CompactOptions>();
  CLI::App* sub = app.add_subcommand("compact", "Rewrite a key file without superseded records.");
  sub->add_option("FILE", options->file, "The key file (- for stdin to stdout)")->required();
  sub->footer(R"(
Saves in place append what changed to the end of the file: a key record for
every key on the way and a record for each changed value, which the reader
lets replace the earlier record of the same name. The file grows with every
change, and an earlier record that a later one supersedes is still there
(edits to it have no effect). compact rewrites the whole file through the
library's save by replacement (a temporary file renamed over it, with its
permissions), in the form and encoding it has: what is left is what the
tree holds. Comments and indentation of a hand-written text file go too.
kdr check and kdr show tell when a file holds superseded records.

Prints "FILE: BEFORE -> AFTER bytes".

Examples:
  kdr compact device.kdr
  kdr compact - < old.kdr > new.kdr)");
  return {sub, [options] { return run_compact(*options); }};
}

}  // namespace kdr
