// tools/kdr/cmd_set.cpp
//
// kdr set FILE PATH VALUE --type u8|text|hex|TYPE:SIZE [--element N]
//         [--instance I] [--replace]
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/values.h"

namespace kdr {

namespace {

struct SetOptions {
  std::string file;
  std::string path;
  std::string value;
  std::string type;
  int element = 0;
  long long instance = -1;
  bool replace = false;
};

// Largest value `set` creates: every key instance holds its elements.
constexpr long long kMaxNewValueBytes = 64ll << 20;

int run_set(const SetOptions& options) {
  const TypeChoice choice = ParseTypeChoice(options.type);
  const KeyPath path = KeyPath::Parse(options.path);
  if (path.Last().hasIndex)
    throw KdrError(kExitUsage, "a value takes no index (" + path.Display() +
                                   "); choose its element with --element");
  if (options.instance >= 0 && path.HasIndex(path.Size()))
    throw KdrError(kExitUsage, "give the instance either in PATH or with --instance, not both");

  KeyFile file(options.file, KeyFile::kChange);
  const CVelStringT name(path.Last().name.c_str());

  // Everything that can be refused is checked before the tree changes; a
  // refusal after that still saves nothing.
  size_t existing = 0;  // keys of the path that exist already
  for (TGenericRegistryKeyImp* node = file.Root().GetRegistry(); existing + 1 < path.Size(); ++existing) {
    node = node->GetKey(CVelStringT(path.Parts()[existing].name.c_str()));
    if (!node) break;
  }
  const bool keysExist = existing + 1 == path.Size();
  TGenericRegistryKey key = WalkKeys(file.Root(), path, existing, false, file.Path());
  for (size_t i = existing; i + 1 < path.Size(); ++i) CheckNewName(path.Parts()[i].name, "key");
  if (keysExist && options.instance >= 0) key = SelectInstance(key, options.instance, file.Path());
  if (!keysExist && options.instance > 0)
    throw KdrError(kExitNotFound, file.Path() + ": --instance " + std::to_string(options.instance) +
                                      ": the keys of " + path.Display() +
                                      " do not exist yet; a created key has one instance");

  ValueShape current{0, 0};
  int currentDim = 0;
  bool exists = false;
  if (keysExist) {
    TGenericRegistryValue value(key, name);
    if (value) {
      exists = true;
      current = {value.GetType(), value.GetSize()};
      currentDim = value.GetDim();
    }
  }
  if (!exists) CheckNewName(path.Last().name, "value");
  const ValueShape shape = ShapeFor(choice, exists ? &current : nullptr);
  const ElementBytes element = ParseElement(shape, options.value);
  const bool reshape = exists && (shape.type != current.type || shape.size != current.size);
  if (reshape && !options.replace)
    throw KdrError(kExitUsage, file.Path() + ": " + path.Display() + " is " +
                                   TypeName(current.type, current.size) + "; writing it as " +
                                   TypeName(shape.type, shape.size) +
                                   " recreates it and sets all its elements in every instance to this "
                                   "value: add --replace to do so");
  if (exists && options.element >= currentDim)
    throw KdrError(kExitNotFound, file.Path() + ": " + path.Display() + " has " + std::to_string(currentDim) +
                                      (currentDim == 1 ? " element" : " elements") +
                                      "; there is no --element " + std::to_string(options.element) +
                                      " (a value keeps the number of elements it was made with)");
  // Now the change: keys on the way (made as the library's paths make them),
  // then the element, creating the value with element + 1 elements.
  if (!keysExist) key = WalkKeys(file.Root(), path, path.Size() - 1, true, file.Path());
  if (!exists) {
    const long long bytes =
        key.GetTotalKeyDim() * (options.element + 1ll) * (shape.size > 0 ? shape.size : 2);
    if (bytes > kMaxNewValueBytes)
      throw KdrError(kExitUsage, file.Path() + ": the new value would take " + std::to_string(bytes) +
                                     " bytes; nothing was saved");
  }
  TSimpleBinValue value;
  value.SetValue({element.type, static_cast<unsigned>(element.size), 1}, element.bytes.data(), true);
  if (!key.SetValue(name, value, options.element, true, reshape))
    throw KdrError(kExitUsage, file.Path() + ": " + path.Display() + " cannot be written; nothing was saved");
  file.Save();
  return kExitOk;
}

}  // namespace

Command setup_set(CLI::App& app) {
  auto options = std::make_shared<SetOptions>();
  CLI::App* sub = app.add_subcommand("set", "Write one element of a value, creating what is missing.");
  sub->add_option("FILE", options->file, "The key file (it must exist; kdr new makes one)")->required();
  sub->add_option("PATH", options->path, "The value, e.g. Device/Channels[2]/Gain")->required();
  sub->add_option("VALUE", options->value, "The element (text, a number for u8, hex digits otherwise)")
      ->required();
  sub->add_option("--type,-t", options->type, "u8, text, hex (the existing value's type) or TYPE:SIZE")
      ->required();
  sub->add_option("--element,-e", options->element, "The element to write (default 0)")
      ->check(CLI::NonNegativeNumber);
  AddInstanceOption(*sub, options->instance);
  sub->add_flag("--replace", options->replace,
                "Allow a type or size other than the existing value's: the value is recreated "
                "with its number of elements, each set to VALUE");
  sub->footer(R"(
Missing keys on the way are created, with dimension N + 1 for NAME[N] (an
existing key keeps its dimension). A missing value is created, as the
library's path operations create it, with element + 1 elements, every one
of them in every instance of its key set to VALUE. TYPE:SIZE takes a type
code 0..5 (5:SIZE is text padded to SIZE bytes) and SIZE bytes of hex digits.

The file is saved through the library: appended in place when it can, else
rewritten through a temporary file; on failure it is as it was (exit 4).
Its form follows the root value "Save As Text" (a note tells when that
changes the form). A VALUE that begins with '-' follows "--".

Examples:
  kdr set device.kdr 'Device/Channels[2]/Gain' 180 --type u8
  kdr set device.kdr Device/Channels/Name Bass --type text --instance 3
  kdr set device.kdr 'Device/Channels[1]/Bands[0]/Frequency' e8030000 --type 4:4
  kdr set prefs.kdr App/Recent /home/me/b.txt --type text --element 1
  kdr set prefs.kdr "Save As Text" 1 --type u8)");
  return {sub, [options] { return run_set(*options); }};
}

}  // namespace kdr
