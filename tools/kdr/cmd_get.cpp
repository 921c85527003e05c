// tools/kdr/cmd_get.cpp
//
// kdr get FILE PATH [--element N] [--instance I] [--json]
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/tree.h"
#include "tools/kdr/values.h"

namespace kdr {

namespace {

// Finds one element of one value and prints it plainly or as JSON. run_get refuses contradictory
// requests, walks the keys of PATH, looks the value up in the last of them and takes the element's
// data. The instance comes from the indexes in PATH or from --instance; either way it ends up as
// the key's total index, which picks the data and is shown in the JSON.
struct GetOptions {
  std::string file;
  std::string path;
  int element = 0;
  // Negative means not given, so that instance 0 can be asked for; the tests below are for 0 or
  // more.
  long long instance = -1;
  bool json = false;
};

int run_get(const GetOptions& options) {
  KeyFile file(options.file, KeyFile::kRead);
  const KeyPath path = KeyPath::Parse(options.path);
  // An index chooses an instance of a key, and the last part of PATH names the value:
  // Device/Channels[2]/Gain passes, Device/Channels/Gain[2] is refused.
  if (path.Last().hasIndex)
    throw KdrError(kExitUsage, "a value takes no index (" + path.Display() +
                                   "); choose its element with --element");
  if (options.instance >= 0 && path.HasIndex(path.Size()))
    throw KdrError(kExitUsage, "give the instance either in PATH or with --instance, not both");

  // The last part is left out, as it is no key to walk into. Device/Channels[2]/Gain has three
  // parts, so the walk takes two, Device and Channels[2].
  TGenericRegistryKey key = WalkKeys(file.Root(), path, path.Size() - 1, false, file.Name());
  // Replaces the instance the walk arrived at. The test above has made sure that PATH did not
  // choose one as well.
  if (options.instance >= 0) key = SelectInstance(key, options.instance, file.Name());
  const CVelStringT name = ToVel(path.Last().name);
  ValueInfo value;
  // When there is no such value, the name is tried as a key, so that the message can point to kdr
  // show.
  if (!FindValue(key.GetRegistry(), name, value)) {
    const bool isKey = key.GetRegistry()->GetKey(name) != nullptr;
    throw KdrError(kExitNotFound, file.Name() + ": no value " + path.Display() +
                                      (isKey ? " (it is a key: kdr show " + ShellQuote(file.Path()) + " " +
                                                   path.ShellWord() + " shows it)"
                                             : ""));
  }
  // Elements count from 0: a value of dim 3 has 0 to 2, and 3 is refused. This must come before
  // ElementOf is asked for the data; negative numbers are already turned down by the option's
  // check.
  if (options.element >= value.dim)
    throw KdrError(kExitNotFound, file.Name() + ": " + path.Display() + " has " + std::to_string(value.dim) +
                                      (value.dim == 1 ? " element" : " elements") + "; there is no --element " +
                                      std::to_string(options.element));
  // FindValue was not told the instance, so the handle alone does not choose one; the total index
  // does.
  const unsigned char* data = ElementOf(key.GetRegistry(), value.handle, options.element, key.GetTotalIndex());

  if (options.json) {
    const nlohmann::ordered_json document = {{"schema", kGetSchema},
                                     {"path", path.Display()},
                                     {"instance", key.GetTotalIndex()},
                                     {"label", InstanceLabel(key.GetRegistry(), key.GetTotalIndex())},
                                     {"element", options.element},
                                     {"type", JsonTypeName(value.shape)},
                                     {"code", value.shape.type},
                                     {"size", value.shape.size},
                                     {"dim", value.dim},
                                     {"value", ElementToJson(value.shape, data)}};
    std::cout << DumpJson(document);
  } else {
    std::cout << FormatElementPlain(value.shape, data) << '\n';
  }
  return kExitOk;
}

}  // namespace

Command setup_get(CLI::App& app) {
  // The action runs after this function has returned, and its copy of the pointer keeps the parsed
  // options for it.
  auto options = std::make_shared<GetOptions>();
  CLI::App* sub = app.add_subcommand("get", "Print one element of a value.");
  sub->add_option("FILE", options->file, "The key file (- for standard input)")->required();
  sub->add_option("PATH", options->path, "The value, e.g. Device/Channels[2]/Gain")->required();
  sub->add_option("--element,-e", options->element, "The element of the value (default 0)")
      ->check(CLI::NonNegativeNumber);
  AddInstanceOption(*sub, options->instance);
  sub->add_flag("--json", options->json, "Print the element and its description as JSON");
  sub->footer(R"(
Prints numbers in decimal, bool as true or false, text as it is, a list one
text per line, bytes and raw TYPE:SIZE values as hex digits. --json prints
the kdr-get/1 document (docs/kdr.md). A missing key, value, instance or
element gives exit status 1.

Examples:
  kdr get device.kdr Device/Model
  kdr get device.kdr 'Device/Channels[2]/Gain'
  kdr get device.kdr Device/Channels/Gain --instance 2
  kdr get prefs.kdr App/Recent --element 1 --json)");
  return {sub, [options] { return run_get(*options); }};
}

}  // namespace kdr
