// tools/kdr/cmd_check.cpp
//
// kdr check FILE [--comment C]
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/tree.h"

namespace kdr {

namespace {

struct CheckOptions {
  std::string file;
  std::string comment;
};

void Count(TGenericRegistryKeyImp* node, long long& keys, long long& values) {
  values += node->GetValuesCount();
  for (TGenericRegistryKeyImp* child : KeysOf(node)) {
    ++keys;
    Count(child, keys, values);
  }
}

int run_check(const CheckOptions& options) {
  KeyFile file(options.file, KeyFile::kRead, true, options.comment);
  const TInFileKey& source = file.Source();
  if (source.GetErrorState() != TInKey::esOk) {
    std::cout << file.Path() << ": " << file.LoadError() << '\n';
    return kExitBadFile;
  }
  long long keys = 0, values = 0;
  Count(file.Root().GetRegistry(), keys, values);
  std::cout << file.Path() << ": sound: " << Quote(ToUtf8(source.GetFileComment())) << ", "
            << file.Form() << ", version " << Hex(source.GetVersion()) << ", " << keys
            << (keys == 1 ? " key, " : " keys, ") << values << (values == 1 ? " value" : " values")
            << ", " << source.GetErrorOffset() << " bytes\n";
  return kExitOk;
}

}  // namespace

Command setup_check(CLI::App& app) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* sub = app.add_subcommand("check", "Load a key file and tell whether it is sound.");
  sub->add_option("FILE", options->file, "The key file")->required();
  sub->add_option("--comment,-c", options->comment,
                  "The comment the file must have (as a host that opens it expects)");
  sub->footer(R"(
Prints "FILE: sound: ..." and exits 0 when the file loads completely.
Otherwise prints the reader's error state as a number and in words, and the
byte offset at which reading stopped, and exits 3:

  device.kdr: 24: value dimension 0 or larger than the file; reading stopped at byte 1234

The error states: 16 no data, 17 bad header, 22 data ends inside a record,
23 unrecognised tag or token, 24 bad key or value dimension, 25 element size
larger than the file, 26 version neither 0x100 nor 0x200, 27 comment differs
from --comment, 28 keys nested too deep.

Examples:
  kdr check device.kdr
  kdr check prefs.kdr --comment "Editor Preferences")");
  return {sub, [options] { return run_check(*options); }};
}

}  // namespace kdr
