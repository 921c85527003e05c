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

struct RenameOptions {
  std::string file;
  std::string path;
  std::string newName;
  bool key = false;
  bool value = false;
};

int run_rename(const RenameOptions& options) {
  const KeyPath path = KeyPath::Parse(options.path);
  const std::u16string newName16 = ToUtf16(options.newName);
  CheckNewName(newName16, "new name");
  KeyFile file(options.file, KeyFile::kChange);
  KeyOrValue target =
      ResolveKeyOrValue(file.Root(), path, options.key, options.value, file.Path(), "rename");
  const CVelStringT newName(newName16.c_str());
  if (newName.Compare(target.name) == 0) return kExitOk;
  const bool taken = target.isKey ? target.owner.GetRegistry()->GetKey(newName) != nullptr
                                  : target.owner.HasValue(newName) != 0;
  if (taken)
    throw KdrError(kExitUsage, file.Path() + ": " + (target.isKey ? "a key " : "a value ") +
                                   Quote(options.newName) + " exists beside " + path.Display());
  const bool renamed = target.isKey ? target.owner.RenameKey(target.name, newName)
                                    : target.owner.RenameValue(target.name, newName);
  if (!renamed)
    throw KdrError(kExitUsage, file.Path() + ": " + path.Display() + " cannot be renamed; nothing was saved");
  file.Save();
  return kExitOk;
}

}  // namespace

Command setup_rename(CLI::App& app) {
  auto options = std::make_shared<RenameOptions>();
  CLI::App* sub = app.add_subcommand("rename", "Rename a key or a value (it stays where it is).");
  sub->add_option("FILE", options->file, "The key file")->required();
  sub->add_option("PATH", options->path, "The key or value, e.g. Device/Channels/Gain")->required();
  sub->add_option("NEWNAME", options->newName, "The new name: a name, not a path")->required();
  AddKeyOrValueFlags(*sub, options->key, options->value);
  sub->footer(R"(
NEWNAME may not contain \ / [ ] or control characters, nor start with a
blank, and no sibling of the same kind may have it.

Examples:
  kdr rename device.kdr Device/Channels/Gain Level
  kdr rename prefs.kdr App/Window MainWindow)");
  return {sub, [options] { return run_rename(*options); }};
}

}  // namespace kdr
