// tools/kdr/cmd_check.cpp
//
// kdr check FILE [--comment C] [--strict]
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/health.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/tree.h"

namespace kdr {

namespace {

// Loads a key file, inspects it and sums it up in one line: sound or not, its comment, form,
// version, counts and size. setup_check ties the command line to a shared CheckOptions and returns
// the action that hands it to run_check. A file that does not load completely is reported with its
// error and goes no further; the findings of one that does load are given as warnings and change
// the exit status only under --strict.
struct CheckOptions {
  std::string file;
  std::string comment;
  bool strict = false;
};

// Adds what lies below node to the two counters, which the caller sets to 0 first. The node's own
// values count but the node itself is no key: a root with one value and one child that holds two
// values gives 1 key and 3 values.
void Count(TGenericRegistryKeyImp* node, long long& keys, long long& values) {
  values += node->GetValuesCount();
  for (TGenericRegistryKeyImp* child : KeysOf(node)) {
    ++keys;
    Count(child, keys, values);
  }
}

int run_check(const CheckOptions& options) {
  // The true is the argument that kdr convert fills from --partial: a damaged file is kept with
  // its error state, which is tested next.
  KeyFile file(options.file, KeyFile::kRead, true, options.comment);
  const TInKey& source = file.Source();
  if (source.GetErrorState() != TInKey::esOk) {
    std::cout << file.Name() << ": " << file.LoadError() << '\n';
    return kExitBadFile;
  }
  const Health health = Inspect(file);
  for (const Finding& finding : health.findings) Warning(file.Name() + ": " + finding.text);
  long long keys = 0, values = 0;
  Count(file.Root().GetRegistry(), keys, values);
  // Chooses the wording below: 0 findings print "sound", 1 prints "loads, with 1 warning" and 2
  // print "loads, with 2 warnings".
  const size_t warnings = health.findings.size();
  std::cout << file.Name()
            << (warnings ? ": loads, with " + std::to_string(warnings) + (warnings == 1 ? " warning: " : " warnings: ")
                         : std::string(": sound: "))
            << Quote(ToUtf8(source.GetFileComment())) << ", " << file.Form() << ", version "
            << Hex(source.GetVersion()) << ", " << keys << (keys == 1 ? " key, " : " keys, ") << values
            << (values == 1 ? " value" : " values") << ", " << health.size << " bytes\n";
  // The && binds tighter than the ?:, so kExitSuspect needs both --strict and at least one
  // warning.
  return options.strict && warnings ? kExitSuspect : kExitOk;
}

}  // namespace

Command setup_check(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them after this function has returned. The
  // lambda's copy of the pointer keeps them alive until then.
  auto options = std::make_shared<CheckOptions>();
  CLI::App* sub = app.add_subcommand("check", "Load a key file and tell whether it is sound.");
  sub->add_option("FILE", options->file, "The key file (- for standard input)")->required();
  sub->add_option("--comment,-c", options->comment,
                  "The comment the file must have (as a host that opens it expects)");
  sub->add_flag("--strict", options->strict, "Exit 1 when the file loads but has warnings");
  sub->footer(R"(
Prints "FILE: sound: ..." and exits 0 when the file loads completely and
nothing in it is suspect. A file that loads but is suspect prints "FILE:
loads, with N warnings: ...", the warnings on stderr ("kdr: warning: FILE:
..."), and exits 0, or 1 with --strict:

  superseded records   saves in place append changed records; the last
                       record of a name wins, so edits to an earlier one
                       have no effect (kdr compact rewrites the file)
  no final terminator  the file may have been cut short
  bytes after the end  bytes after the root's end, which nothing reads
  ANSI characters      texts of an ANSI file that its code page does not
                       keep, or that look like UTF-8 read as ANSI

A file that does not load prints the reader's error state as a number and
in words, and where reading stopped (line and column in a text file), and
exits 3:

  device.kdr: 24: value dimension 0 or larger than the file; reading stopped at byte 1234

The error states: 16 no data, 17 bad header, 22 data ends inside a record,
23 unrecognised tag or token, 24 bad key or value dimension, 25 element size
larger than the file, 26 version neither 0x100 nor 0x200, 27 comment differs
from --comment, 28 keys nested too deep.

Examples:
  kdr check device.kdr
  kdr check prefs.kdr --comment "Editor Preferences" --strict)");
  return {sub, [options] { return run_check(*options); }};
}

}  // namespace kdr
