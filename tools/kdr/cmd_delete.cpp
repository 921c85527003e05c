// tools/kdr/cmd_delete.cpp
//
// kdr delete FILE PATH [--key|--value]
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"

namespace kdr {

namespace {

// Deletes one key or value and saves the file. run_delete parses PATH before it opens the file,
// lets ResolveKeyOrValue find the owning key and settle which of the two the name means, and
// deletes through that owner. Save comes last and only after a deletion that worked, so a refused
// one leaves the file as it was.
struct DeleteOptions {
  std::string file;
  std::string path;
  bool key = false;
  bool value = false;
  bool text = false;
  bool binary = false;
};

int run_delete(const DeleteOptions& options) {
  const KeyPath path = KeyPath::Parse(options.path);
  KeyFile file(options.file, KeyFile::kChange);
  KeyOrValue target =
      ResolveKeyOrValue(file.Root(), path, options.key, options.value, file.Name(), "delete");
  TGenericRegistryKeyImp* owner = target.owner.GetRegistry();
  // A key is deleted by its name but a value by its handle, which has to be looked up first. For a
  // key the 0 is only a filler that the next line does not use.
  u64 handle = target.isKey ? 0 : owner->HasValue(target.name);
  const bool deleted = target.isKey ? owner->DeleteKey(target.name) : owner->DeleteValue(handle);
  if (!deleted)
    throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " cannot be deleted; nothing was saved");
  file.Save(FormFrom(options.text, options.binary));
  return kExitOk;
}

}  // namespace

Command setup_delete(CLI::App& app) {
  // Kept alive by the lambda below, as the fields are filled during parsing, after this function
  // is done.
  auto options = std::make_shared<DeleteOptions>();
  CLI::App* sub = app.add_subcommand("delete", "Delete a key (with everything below it) or a value.");
  sub->add_option("FILE", options->file, "The key file (- for stdin to stdout)")->required();
  sub->add_option("PATH", options->path, "The key or value, e.g. Device/Channels/Bands")->required();
  AddKeyOrValueFlags(*sub, options->key, options->value);
  AddFormFlags(*sub, options->text, options->binary, "the form the file has");
  sub->footer(R"(
A key is deleted in all its instances, with its subtree; a value in every
instance of its key. The file is rewritten through a temporary file (an
appended record could not take the deletion back), in the form it has
unless --text or --binary is given.

Examples:
  kdr delete device.kdr Device/Channels/Bands
  kdr delete prefs.kdr App/Window/Maximized)");
  return {sub, [options] { return run_delete(*options); }};
}

}  // namespace kdr
