// tools/kdr/cmd_rename.cpp
//
// kdr rename FILE PATH NEWNAME [--key|--value]
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"

namespace kdr {

namespace {

// Renames one key or value inside the loaded tree and then saves the file, optionally in another
// form. run_rename checks the new name, finds the target together with the key that owns it, makes
// sure that no sibling of the same kind has the name, and renames through that owner. The tree
// changes only in memory until Save, so an error thrown before it leaves the file as it was.
struct RenameOptions {
  std::string file;
  std::string path;
  std::string newName;
  bool key = false;
  bool value = false;
  bool text = false;
  bool binary = false;
};

int run_rename(const RenameOptions& options) {
  const KeyPath path = KeyPath::Parse(options.path);
  const std::u16string newName16 = ToUtf16(options.newName);
  CheckNewName(newName16, "new name");
  KeyFile file(options.file, KeyFile::kChange);
  // This check needs the open file, because which characters fit depends on the file and not on
  // the name alone.
  file.RequireEncodable(newName16, "the new name");
  KeyOrValue target =
      ResolveKeyOrValue(file.Root(), path, options.key, options.value, file.Name(), "rename");
  TGenericRegistryKeyImp* owner = target.owner.GetRegistry();
  const CVelStringT newName = ToVel(newName16);
  // With the same name and no form asked for there is nothing to write. With --text or --binary
  // the rename is skipped but the file is still saved in that form.
  if (newName.Compare(target.name) == 0 && !options.text && !options.binary) return kExitOk;
  if (newName.Compare(target.name) != 0) {
    // Keys and values are looked up apart, so a key may take the name of a value beside it.
    const bool taken = target.isKey ? owner->GetKey(newName) != nullptr : owner->HasValue(newName) != 0;
    if (taken)
      throw KdrError(kExitUsage, file.Name() + ": " + (target.isKey ? "a key " : "a value ") +
                                     Quote(options.newName) + " exists beside " + path.Display());
    // Values are renamed by handle and keys by name, so the handle stays 0 for a key and is not
    // used.
    u64 handle = target.isKey ? 0 : owner->HasValue(target.name);
    const bool renamed =
        target.isKey ? owner->RenameKey(target.name, newName) : owner->RenameValue(handle, newName);
    if (!renamed)
      throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " cannot be renamed; nothing was saved");
  }
  file.Save(FormFrom(options.text, options.binary));
  return kExitOk;
}

}  // namespace

Command setup_rename(CLI::App& app) {
  auto options = std::make_shared<RenameOptions>();
  CLI::App* sub = app.add_subcommand("rename", "Rename a key or a value (it stays where it is).");
  sub->add_option("FILE", options->file, "The key file (- for stdin to stdout)")->required();
  sub->add_option("PATH", options->path, "The key or value, e.g. Device/Channels/Gain")->required();
  sub->add_option("NEWNAME", options->newName, "The new name: a name, not a path")->required();
  AddKeyOrValueFlags(*sub, options->key, options->value);
  AddFormFlags(*sub, options->text, options->binary, "the form the file has");
  sub->footer(R"(
NEWNAME is a name, not a path: it may hold '/', but not \ [ ] or control
characters (the library's paths could not reach it), nor start with a
blank, // or /*, and no sibling of the same kind may have it. The file is
rewritten through a temporary file, in the form it has unless --text or
--binary is given.

Examples:
  kdr rename device.kdr Device/Channels/Gain Level
  kdr rename prefs.kdr App/Window MainWindow)");
  return {sub, [options] { return run_rename(*options); }};
}

}  // namespace kdr
