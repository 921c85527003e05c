// tools/kdr/cmd_watch.cpp
//
// kdr watch FILE [PATH] [--json] [--interval MS] [--count N]
//
// The file is loaded once; then TInFileKey::Refresh reads it again whenever
// another process has saved it, and reports every changed key and value to
// the tree's observers, as if this process had made the change. An
// observer on the root prints each report.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "tools/kdr/common.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/tree.h"
#include "tools/kdr/values.h"

namespace kdr {

namespace {

// Follows a key file that other processes save and prints one line for each change. run_watch
// loads the file, registers a Printer on the root and then calls Refresh at a fixed interval; the
// library calls the Printer's Notify methods from there, and they build the text and the JSON of a
// line. Everything goes through Print, which drops what lies outside the watched path and counts
// the rest. That count is what ends the loop when a limit is set.
struct WatchOptions {
  std::string file;
  std::string path;
  bool json = false;
  int interval = 200;
  long long count = 0;
};

// Joins a path and a name; the root's path is empty and must not leave a leading backslash.
// Below("", "Device") gives Device, and Below("Device", "Pan") gives Device\Pan.
std::string Below(const std::string& key, const std::string& name) { return key.empty() ? name : key + "\\" + name; }

// Prints the reports of changes below the root, as lines of text or JSON.
class Printer : public TGenRegKeyNotifyTarget {
 public:
  Printer(TGenericRegistryKeyImp* root, const std::string& only, bool json)
      : m_only(only), m_json(json) {
    // Registering for the whole subtree lets one observer on the root hear of every key, including
    // those added later. The watched path is not used here but filters in Print.
    Register(root, grcSubtree | grcAllChanges);
  }

  long long Printed() const { return m_printed; }

  void NotifyAddKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    KeyLine('+', key, Below(NodePath(parent), EscapeName(key->Name())));
  }

  void NotifyDeleteKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    // The path is put together from the parent and the key's own name, as for an added key.
    KeyLine('-', key, Below(NodePath(parent), EscapeName(key->Name())));
    // The base class handles this report as well, after the line has been printed; an override
    // that dropped this call would replace that handling.
    TGenRegKeyNotifyTarget::NotifyDeleteKey(key, parent);
  }

  void NotifyAddValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key, unsigned int type,
                      int size) override {
    ValueLine('+', name, dim, key, {type, size});
  }

  void NotifyDeleteValue(const CVelStringT& name, int dim, TGenericRegistryKeyImp* key, unsigned int type,
                         int size) override {
    ValueLine('-', name, dim, key, {type, size});
  }

  // Reports one element of one instance, so a save that changes three elements can give three
  // lines.
  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key) override {
    TGenericRegistryKeyImp* node = key.GetRegistry();
    ValueInfo value;
    // The report carries only a name, and the type, dimension and handle must be looked up in the
    // tree. When the value cannot be found there is nothing to format, and no line is printed.
    if (!node || !FindValue(node, name, value)) return;
    const std::string path = Below(NodePath(node), EscapeName(name));
    const long long total = key.GetTotalIndex();
    // The instance and the element are named only where there is more than one, in the text and in
    // the JSON alike. A plain value gives just its path and its new content.
    const bool instances = node->GetTotalKeyDim() > 1;
    const std::string place = ElementPlace(node, total, instances, index, value.dim > 1);
    const unsigned char* data = ElementOf(node, value.handle, index, total);
    nlohmann::ordered_json json = {
        {"change", "changed"}, {"what", "value"}, {"path", path}, {"type", JsonTypeName(value.shape)}};
    if (instances) {
      json["instance"] = total;
      json["label"] = InstanceLabel(node, total);
    }
    if (value.dim > 1) json["element"] = index;
    json["to"] = ElementToJson(value.shape, data);
    Print(path, "~ value " + path + (place.empty() ? "" : " " + place) + ": " + FormatElement(value.shape, data),
          json);
  }

 private:
  // A value added (with its element when it has one) or removed.
  void ValueLine(char sign, const CVelStringT& name, int dim, TGenericRegistryKeyImp* key, const ValueShape& shape) {
    const std::string path = Below(NodePath(key), EscapeName(name));
    std::string text = std::string(1, sign) + " value " + path + " = " + TypeName(shape);
    if (dim != 1) text += " (dim " + std::to_string(dim) + ")";
    ValueInfo value;
    // An element is shown only for an added value that has exactly one: dimension 1 in a key with
    // one instance. A removed value is not looked up, so its line ends with the type and
    // dimension.
    if (sign == '+' && dim == 1 && key->GetTotalKeyDim() == 1 && FindValue(key, name, value))
      text += " " + FormatElement(shape, ElementOf(key, value.handle, 0, 0));
    nlohmann::ordered_json json = {{"change", sign == '+' ? "added" : "removed"}, {"what", "value"}, {"path", path}};
    // Merges the members for type and dimension into the object, after the ones that say what
    // happened and where.
    json.update(ShapeToJson(shape, dim));
    Print(path, text, json);
  }

  void KeyLine(char sign, TGenericRegistryKeyImp* key, const std::string& path) {
    std::string text = std::string(1, sign) + " key " + path + "\\";
    if (key->GetKeyDim() != 1) text += " (dim " + std::to_string(key->GetKeyDim()) + ")";
    Print(path, text,
          {{"change", sign == '+' ? "added" : "removed"}, {"what", "key"}, {"path", path}, {"dim", key->GetKeyDim()}});
  }

  // Only what lies at or below the watched path.
  void Print(const std::string& path, const std::string& text, const nlohmann::ordered_json& json) {
    // The backslash belongs to the comparison. Watching Device\Ch lets through Device\Ch itself
    // and Device\Ch\Gain, but not Device\Channels, which merely starts with the same letters.
    if (!m_only.empty() && path != m_only && path.compare(0, m_only.size() + 1, m_only + "\\") != 0) return;
    // An indent of -1 keeps the object on one line, so each line can be parsed by itself. The
    // replace handler puts a substitute character for invalid UTF-8, where the default would throw
    // out of the observer. std::endl flushes, so a program reading from a pipe gets each change at
    // once.
    std::cout << (m_json ? json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) : text)
              << std::endl;
    // Counts only lines that passed the filter, so changes outside the watched path do not use up
    // --count.
    ++m_printed;
  }

  std::string m_only;
  bool m_json;
  long long m_printed = 0;
};

int run_watch(const WatchOptions& options) {
  // Standard input can be read only once, while watching means reading the same file again.
  if (IsStdio(options.file)) throw KdrError(kExitUsage, "watch needs a file that other processes save, not -");
  std::string only;
  if (!options.path.empty()) {
    const KeyPath path = KeyPath::Parse(options.path);
    // Print compares paths that carry no instance, so a path with [N] in it could not match what
    // is reported.
    if (path.HasIndex(path.Size()))
      throw KdrError(kExitUsage, "watch takes a key or value with all its instances: write " +
                                     options.path + " without [N]");
    only = path.Display();
  }
  KeyFile file(options.file, KeyFile::kRead);
  // Made after the file is loaded, so the existing content is not printed as added. It is also
  // declared after file and therefore destroyed first, while the tree it observes still exists.
  Printer printer(file.Root().GetRegistry(), only, options.json);
  Note("watching " + file.Name() + (only.empty() ? "" : " " + only) +
       " for changes that other processes save; Ctrl-C ends");
  // Remembers the last state, so that a file that stays damaged in the same way over several saves
  // gives one warning. A good load sets it back to esOk, and later damage warns again.
  unsigned damaged = TInKey::esOk;
  // The count is tested between refreshes, so one refresh that reports several changes prints them
  // all. A count of 0 means no limit.
  while (options.count == 0 || printer.Printed() < options.count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.interval));
    // The lines are printed during this call, through the observer. False means there was nothing
    // new to take in, and the state need not be looked at.
    if (!file.Refresh()) continue;
    const unsigned state = file.Source().GetErrorState();
    if (state != TInKey::esOk && state != damaged)
      Warning(file.Name() + ": damaged: " + file.LoadError() + "; the tree holds what was read before");
    damaged = state;
  }
  return kExitOk;
}

}  // namespace

Command setup_watch(CLI::App& app) {
  auto options = std::make_shared<WatchOptions>();
  CLI::App* sub = app.add_subcommand("watch", "Print each change that other processes save to a key file.");
  sub->add_option("FILE", options->file, "The key file")->required();
  sub->add_option("PATH", options->path, "Only this key (with everything below it) or value");
  sub->add_flag("--json", options->json, "One JSON object per change (as kdr diff --json gives them)");
  // The lower bound of 10 ms keeps the loop from spinning without pause; the upper one is a
  // minute.
  sub->add_option("--interval", options->interval, "How often to look at the file, in milliseconds (default 200)")
      ->check(CLI::Range(10, 60000));
  sub->add_option("--count", options->count, "End after this many changes (default: run until Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  sub->footer(R"(
Loads FILE, then looks at it every --interval milliseconds. When another
process has saved it, the library reads it again and reports what changed;
each report is one line, as kdr diff prints it, with the new element:

  ~ value Device\Channels\Gain #2 Channels[2]: 99
  + value Device\Pan = i8 -12
  - value Device\Serial = text
  + key Device\Outputs\ (dim 4)

kdr: note: "watching ..." on stderr tells that the file is loaded. A damaged
file gives a warning and what it still holds. --json prints each change as
a kdr-diff/1 difference object (with "to", the new element), one per line.

Examples:
  kdr watch device.kdr
  kdr watch device.kdr Device/Channels --json | jq .)");
  return {sub, [options] { return run_watch(*options); }};
}

}  // namespace kdr
