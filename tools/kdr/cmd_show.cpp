// tools/kdr/cmd_show.cpp
//
// kdr show FILE [KEY] [--instance I] [--json] [--partial]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/health.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/tree.h"
#include "tools/kdr/values.h"

namespace kdr {

namespace {

// Prints a key file's tree, or the part under one key, as indented text or as a JSON document.
// run_show settles which key to print and which run of its instances, given as a first total index
// and a count; TextPrinter or KeyJson then prints from that pair. TextPrinter carries the run down
// the tree, working out a new one for each child key. A damaged file is still printed, but ends
// with its own exit status and a message on stderr.
struct ShowOptions {
  std::string file;
  std::string key;
  long long instance = -1;
  bool json = false;
  bool partial = false;
};

class TextPrinter {
 public:
  explicit TextPrinter(std::ostream& out) : m_out(out) {}

  // Prints the values of a key before its child keys, then calls itself for each child one level
  // deeper. run holds total indices of node, so it must be converted for the child and cannot be
  // passed on as it is.
  void Contents(TGenericRegistryKeyImp* node, const Instances& run, int depth) {
    for (const ValueInfo& value : ValuesOf(node)) Value(node, run, value, depth);
    for (TGenericRegistryKeyImp* child : KeysOf(node)) {
      Indent(depth);
      m_out << EscapeName(child->Name()) << '\\';
      if (child->GetKeyDim() != 1) m_out << " (dim " << child->GetKeyDim() << ")";
      m_out << '\n';
      Contents(child, ChildInstances(run, child), depth + 1);
    }
  }

 private:
  void Indent(int depth) {
    for (int i = 0; i < depth; ++i) m_out << "  ";
  }

  void Value(TGenericRegistryKeyImp* node, const Instances& run, const ValueInfo& value, int depth) {
    Indent(depth);
    m_out << EscapeName(value.name) << " = " << TypeName(value.shape);
    if (value.dim != 1) m_out << " (dim " << value.dim << ")";
    // A single element in a single instance fits on the line of its name. Everything else gets one
    // line per element below it, even when only one of the two counts is above 1.
    if (run.count == 1 && value.dim == 1) {
      m_out << ' ' << FormatElement(value.shape, ElementOf(node, value.handle, 0, run.first))
            << '\n';
      return;
    }
    // With an empty run the loops below print nothing, so this note is the only sign that the
    // value has no elements to show.
    if (run.count == 0) m_out << " (no instances)";
    m_out << '\n';
    // t is a total index, counted across all parent instances, which is also what ElementOf
    // expects. The run need not start at 0.
    for (long long t = run.first; t < run.first + run.count; ++t) {
      for (int e = 0; e < value.dim; ++e) {
        Indent(depth + 1);
        // The place names only what varies: the instance when several are shown, the element when
        // the value has more than one.
        m_out << ElementPlace(node, t, run.count > 1, e, value.dim > 1) << ": "
              << FormatElement(value.shape, ElementOf(node, value.handle, e, t)) << '\n';
      }
    }
  }

  std::ostream& m_out;
};

int run_show(const ShowOptions& options) {
  KeyFile file(options.file, KeyFile::kRead, options.partial);
  file.RequireTree();
  // Taken once here, and used both for the error member of the JSON and for the exit status at the
  // end.
  const bool damaged = file.Source().GetErrorState() != TInKey::esOk;

  // The key to show and the run of its instances.
  TGenericRegistryKey key = file.Root();
  // One instance starting at index 0 is right for the root, and stays in force when no KEY is
  // given.
  Instances run{0, 1};
  std::string title;
  if (!options.key.empty()) {
    const KeyPath path = KeyPath::Parse(options.key);
    if (options.instance >= 0 && path.HasIndex(path.Size()))
      throw KdrError(kExitUsage, "give the instance either in KEY or with --instance, not both");
    key = WalkKeys(file.Root(), path, path.Size(), false, file.Name());
    const int dim = key.GetKeyDim();
    if (options.instance >= 0) {
      key = SelectInstance(key, options.instance, file.Name());
      // A key's total index already counts the parent instances, so it is the start of the run
      // with no further sums.
      run = {key.GetTotalIndex(), 1};
    } else if (path.Last().hasIndex) {
      run = {key.GetTotalIndex(), 1};
    } else {
      // Every instance of the last key inside the parent instance selected.
      const long long parent = key.GetTotalIndex() / (dim > 0 ? dim : 1);
      // Dividing by dim drops the key's own index and leaves the parent's. For
      // Device/Channels[2]/Bands with 4 bands per channel, total index 8 gives parent 8 / 4 = 2
      // and the run {8, 4}, which is 8 to 11. A dim of 0 is divided as 1 and gives the empty run
      // {0, 0}.
      run = {parent * dim, dim};
    }
    if (run.count == 1) {
      title = InstancePath(key.GetRegistry(), run.first);
    } else {
      // The parent instance, then the key: Device\Channels[1]\Bands.
      TGenericRegistryKeyImp* parent = key.GetRegistry()->GetParent();
      // Reverses the sum above to label the parent: a run from 8 with dim 4 gives instance 2 and
      // the title Device\Channels[2]\Bands. A key directly below the root has an empty parent
      // title and so gets no leading backslash.
      title = InstancePath(parent, run.first / (dim > 0 ? dim : 1));
      title += (title.empty() ? "" : "\\") + EscapeName(key.GetRegistry()->Name());
    }
  } else if (options.instance > 0) {
    SelectInstance(key, options.instance, file.Name());  // the root has one instance
  }

  if (options.json) {
    nlohmann::ordered_json document = {{"schema", kShowSchema},
                               {"file", options.file},
                               {"comment", TextToJson(FromVel(file.Source().GetFileComment()))},
                               {"syntax", file.Source().IsTextFile() ? "text" : "binary"},
                               {"encoding", file.Source().IsUnicode() ? "utf-16" : "ansi"},
                               {"version", file.Source().GetVersion()},
                               {"key", KeyJson(key.GetRegistry(), run, true)}};
    // Added only for a damaged file, so a reader can take the presence of "error" as the sign of
    // damage.
    if (damaged)
      document["error"] = {{"state", file.Source().GetErrorState()},
                           {"words", TInKey::DescribeError(file.Source().GetErrorState())},
                           {"offset", file.Source().GetErrorOffset()}};
    std::cout << DumpJson(document);
  } else {
    std::cout << "# " << file.Name() << ": " << Quote(ToUtf8(file.Source().GetFileComment())) << ", "
              << file.Form() << '\n';
    // Without a title the root's content starts at the left margin; below a title line it is
    // indented by one level.
    int depth = 0;
    if (!title.empty()) {
      std::cout << title << '\\';
      if (run.count != 1) std::cout << " (dim " << key.GetKeyDim() << ")";
      std::cout << '\n';
      depth = 1;
    }
    TextPrinter(std::cout).Contents(key.GetRegistry(), run, depth);
  }
  if (damaged) {
    // Standard output may be buffered while stderr is not, so without this flush the message could
    // appear ahead of the tree it speaks of.
    std::cout.flush();
    std::cerr << "kdr: " << file.Name() << ": damaged: " << file.LoadError()
              << "; shown is what was read before\n";
    // Leaves before the check for superseded records, so a damaged file gets no such note.
    return kExitBadFile;
  }
  const std::string superseded = SupersededWords(file, Inspect(file));
  if (!superseded.empty()) Note(file.Name() + " " + superseded);
  return kExitOk;
}

}  // namespace

Command setup_show(CLI::App& app) {
  // instance starts at -1, which means not given; the check on the option keeps users from
  // entering a negative number themselves.
  auto options = std::make_shared<ShowOptions>();
  CLI::App* sub = app.add_subcommand("show", "Print the tree of a key file, or of one key.");
  sub->add_option("FILE", options->file, "The key file (- for standard input)")->required();
  sub->add_option("KEY", options->key,
                  "Show only this key (Device\\Channels or Device/Channels: all its instances; "
                  "Device/Channels[2]: instance 2)");
  sub->add_option("--instance", options->instance,
                  "Show only the instance of KEY with this total index")
      ->check(CLI::NonNegativeNumber);
  sub->add_flag("--json", options->json, "Print the same as JSON");
  sub->add_flag("--partial", options->partial,
                "Show what a damaged file holds before the fault (exit status 3)");
  sub->footer(R"(
Keys are printed with a trailing '\' and their dimension when it is not 1;
values as NAME = TYPE, with their dimension (elements per key instance) when
it is not 1, and their elements: numbers in decimal, text in quotes, lists
in braces, bytes and raw TYPE:SIZE values as hex digits (see kdr --help for
the type names). A value in a key with several instances lists each element
under its instance, by total index and path:

  Channels\ (dim 8)
    Gain = u8
      #0 Channels[0]: 200
      #1 Channels[1]: 180

A note on stderr tells when the file holds superseded records (see kdr
compact). --json prints the kdr-show/1 document (docs/kdr.md).

Examples:
  kdr show device.kdr
  kdr show device.kdr Device/Channels[2]
  kdr show device.kdr Device/Channels/Bands --instance 9
  kdr show device.kdr --json)");
  return {sub, [options] { return run_show(*options); }};
}

}  // namespace kdr
