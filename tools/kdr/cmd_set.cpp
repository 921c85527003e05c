// tools/kdr/cmd_set.cpp
//
// kdr set FILE PATH [VALUE] [--type T | --list ITEM...] [--element N]
//         [--instance I] [--replace] [--only] [--text|--binary]
#include <CLI/CLI.hpp>

#include <climits>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/tree.h"
#include "tools/kdr/values.h"

namespace kdr {

namespace {

// Writes one element of one value, first making the keys and the value when they are missing.
// run_set works in three stages: it checks the arguments alone, then opens the file and checks
// them against the tree, and last changes the tree and saves it. An error in any stage before Save
// leaves the file as it was. setup_set keeps pointers to two of its CLI11 options, since run_set
// must tell an option that was not given from one given as empty.
struct SetOptions {
  std::string file;
  std::string path;
  std::string value;
  std::string type;
  std::vector<std::string> list;
  CLI::Option* listOption = nullptr;
  CLI::Option* valueOption = nullptr;
  int element = 0;
  long long instance = -1;
  bool replace = false;
  bool only = false;
  bool text = false;
  bool binary = false;
};

// Largest value `set` creates: every key instance holds its elements.
constexpr long long kMaxNewValueBytes = 64ll << 20;

std::string Plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int run_set(const SetOptions& options) {
  // Counts the occurrences instead of looking at the strings, because an empty VALUE is a proper
  // text element and a bare --list a proper empty list.
  const bool isList = options.listOption->count() > 0;
  const bool hasValue = options.valueOption->count() > 0;
  if (isList && hasValue) Usage("give either VALUE or --list, not both");
  if (!isList && !hasValue) Usage("VALUE is required (or --list ITEM... for a string list)");
  if (isList && !options.type.empty() && options.type != "list")
    Usage("--list writes a string list (type 6); it takes no --type " + options.type);
  const KeyPath path = KeyPath::Parse(options.path);
  if (path.Last().hasIndex)
    Usage("a value takes no index (" + path.Display() + "); choose its element with --element");
  // Both forms choose an instance, so together they could contradict each other; an index on any
  // key of the path rules out --instance.
  if (options.instance >= 0 && path.HasIndex(path.Size()))
    Usage("give the instance either in PATH or with --instance, not both");
  const bool typed = !isList && !options.type.empty();
  // For a list this holds type 6 with size 0. With neither --type nor --list it is only a filler,
  // and the existing value's own type is used further down.
  const TypeChoice given = typed ? ParseTypeChoice(options.type) : TypeChoice{TypeChoice::kNamed, {6, 0}, "list"};

  // Opened only after the checks that need no file, so a wrong combination of arguments is
  // reported without reading anything.
  KeyFile file(options.file, KeyFile::kChange);
  const CVelStringT name = ToVel(path.Last().name);

  // Everything that can be refused is checked before the tree changes; a
  // refusal after that still saves nothing.
  size_t existing = 0;  // keys of the path that exist already
  // The last part of the path is the value, so at most Size() - 1 keys are counted. For
  // Device/Channels/Gain (3 parts) where Device exists but Channels does not, the loop stops with
  // existing = 1; when both exist it ends at 2, and keysExist is true as 2 + 1 = 3.
  for (TGenericRegistryKeyImp* node = file.Root().GetRegistry(); existing + 1 < path.Size(); ++existing) {
    node = node->GetKey(ToVel(path.Parts()[existing].name));
    if (!node) break;
  }
  const bool keysExist = existing + 1 == path.Size();
  // Walks only the keys that exist and creates none. The result is used further on only when that
  // is all of them; otherwise the creating walk below replaces it.
  TGenericRegistryKey key = WalkKeys(file.Root(), path, existing, false, file.Name());
  // Only names that are about to be created are checked, so a key that is already in the file can
  // be used whatever its name is.
  for (size_t i = existing; i + 1 < path.Size(); ++i) {
    CheckNewName(path.Parts()[i].name, "key");
    file.RequireEncodable(path.Parts()[i].name, "the key name " + Quote(ToUtf8(path.Parts()[i].name)));
  }
  if (keysExist && options.instance >= 0) key = SelectInstance(key, options.instance, file.Name());
  // Instance 0 is let through, because a key made without an index has just that one.
  if (!keysExist && options.instance > 0)
    throw KdrError(kExitNotFound, file.Name() + ": --instance " + std::to_string(options.instance) +
                                      ": the keys of " + path.Display() +
                                      " do not exist yet; a created key has one instance");

  ValueInfo current;
  // current is filled only when this is true; the code below must not read its shape, dim or
  // handle for a new value.
  const bool exists = keysExist && FindValue(key.GetRegistry(), name, current);
  if (!exists) {
    CheckNewName(path.Last().name, "value");
    file.RequireEncodable(path.Last().name, "the value name " + Quote(ToUtf8(path.Last().name)));
    if (!isList && !typed)
      Usage(file.Name() + ": " + path.Display() + " is a new value: give its type with --type (" +
            "u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool text bytes, or TYPE:SIZE)");
  }

  ElementBytes element;
  if (isList) {
    std::vector<std::u16string> items;
    // A bare --list gives one empty item; an empty item cannot be written.
    const bool bare = options.list.size() == 1 && options.list[0].empty();
    // An empty vector is walked for the bare form, so items stays empty and an empty list is
    // written. --list "" looks the same here and does the same.
    for (const std::string& item : bare ? std::vector<std::string>() : options.list) {
      items.push_back(ToUtf16(item));
      if (items.back().empty()) Usage("a list item may not be empty (an empty text ends the list)");
      if (items.back().find(u'\0') != std::u16string::npos) Usage("a list item may not contain a 0 character");
      file.RequireEncodable(items.back(), "the item " + Quote(item));
    }
    element = {{6, 0}, ListElement(items)};
  } else {
    // A new value without a type was refused above, so an untyped one exists here and current may
    // be read.
    if (!typed && KindOf(current.shape) == Kind::kList)
      Usage(file.Name() + ": " + path.Display() + " is a string list: write its items with --list A B C");
    const TypeChoice choice = typed ? given : ChoiceFor(current.shape);
    // The existing shape goes along because a choice such as hex takes its type from it; a new
    // value has none to give.
    element = ParseElement(choice, exists ? &current.shape : nullptr, options.value);
    if (KindOf(element.shape) == Kind::kText) file.RequireEncodable(ToUtf16(options.value), "the text");
  }
  // --replace by itself does not remake anything: with an equal shape the value is kept and only
  // the chosen element is written.
  const bool reshape = exists && (element.shape != current.shape);
  if (reshape && !options.replace)
    throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " is " + TypeName(current.shape) +
                                   "; writing it as " + TypeName(element.shape) +
                                   " makes it anew with every element in every instance set to this value "
                                   "(with --only: to zero or empty): add --replace to do so");
  // This holds for a replaced value too, since it is made anew with the old number of elements.
  // With dim 4 the elements 0 to 3 can be written, and --element 4 is refused.
  if (exists && options.element >= current.dim)
    throw KdrError(kExitNotFound, file.Name() + ": " + path.Display() + " has " +
                                      Plural(current.dim, "element", "elements") + "; there is no --element " +
                                      std::to_string(options.element) +
                                      " (a value keeps the number of elements it was made with)");

  // Now the change: keys on the way (made as the library's paths make
  // them), then the value when it is new or reshaped, then the element.
  if (!keysExist) key = WalkKeys(file.Root(), path, path.Size() - 1, true, file.Name());
  TGenericRegistryKeyImp* node = key.GetRegistry();
  u64 handle = exists ? current.handle : 0;
  const bool make = !exists || reshape;
  // The number of instances over all the parents, not the key's own dimension, so it must be read
  // after the missing keys have been made.
  const long long instances = node->GetTotalKeyDim();
  // --element may be INT_MAX, and instances times elements times their
  // size can pass what 64 bits hold: the limit is checked by division.
  const long long count = reshape ? current.dim : options.element + 1LL;
  if (make) {
    // A shape of size 0 has no fixed length, so each such element is counted as 2 bytes rather
    // than as nothing, which would let any number of them pass the limit.
    const long long instanceBytes = count * (element.shape.size > 0 ? element.shape.size : 2);
    // With 8 instances each may take 67108864 / 8 = 8388608 bytes. A new u8 value with --element
    // 8388607 needs exactly that and passes; one element more is refused. The message multiplies
    // the total out only when a second division shows that it fits, and otherwise says "more
    // than".
    if (instanceBytes > kMaxNewValueBytes / instances)
      throw KdrError(kExitUsage, file.Name() + ": the new value would take " +
                                     (instanceBytes <= LLONG_MAX / instances
                                          ? std::to_string(instances * instanceBytes)
                                          : "more than " + std::to_string(LLONG_MAX)) +
                                     " bytes; nothing was saved");
    // As the library's path operations make a value: every element of
    // every instance starts as the given one; --only starts them empty.
    const std::vector<unsigned char> zero = ZeroElement(element.shape);
    // initial becomes the content of every element that AddValue makes, so this line alone decides
    // whether the neighbours of the chosen element start with its value or empty.
    const std::vector<unsigned char>& start = options.only ? zero : element.bytes;
    TSimpleBinValue initial;
    initial.SetValue({element.shape.type, static_cast<unsigned>(element.shape.size), 1}, start.data(), true);
    // The old value has to go before one with the same name is added. Its handle belongs to the
    // deleted value, so it is replaced by the one AddValue returns. Both steps touch only the tree
    // in memory.
    if (reshape && !node->DeleteValue(handle))
      throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " cannot be replaced; nothing was saved");
    handle = node->AddValue(name, initial, static_cast<int>(count));
    if (!handle)
      throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " cannot be made; nothing was saved");
  }
  // Runs for new values too: after --only this is the step that stores the given value, in the one
  // instance and element selected. Without --only it repeats what is already there.
  if (!node->SetValue(handle, options.element, key.GetTotalIndex(), element.bytes.data()))
    throw KdrError(kExitUsage, file.Name() + ": " + path.Display() + " cannot be written; nothing was saved");
  file.Save(FormFrom(options.text, options.binary));

  // Tells the user when more than the selected element was set. A new Gain in a key with 8
  // instances gives 8 * 1 = 8 and a note; in a key with one instance it gives 1 and no note. The
  // product matters only for a value just made, which has passed the size limit, so it cannot
  // overflow.
  const long long filled = instances * count;
  if (make && !options.only && filled > 1) {
    std::string where = instances > 1 ? " in all " + std::to_string(instances) + " instances of " +
                                            NodePath(node) + ", with " + Plural(count, "element", "elements") +
                                            " each,"
                                      : " with " + Plural(count, "element", "elements") + ",";
    Note(std::string(reshape ? "made " : "created ") + path.Display() + where + " every one set to this value " +
         "(--only writes just instance " + std::to_string(key.GetTotalIndex()) + ", element " +
         std::to_string(options.element) + ", and starts the others empty or zero)");
  }
  return kExitOk;
}

}  // namespace

Command setup_set(CLI::App& app) {
  auto options = std::make_shared<SetOptions>();
  CLI::App* sub = app.add_subcommand("set", "Write one element of a value, creating what is missing.");
  sub->add_option("FILE", options->file, "The key file (it must exist; kdr new makes one; - for stdin to stdout)")
      ->required();
  sub->add_option("PATH", options->path, "The value, e.g. Device/Channels[2]/Gain")->required();
  // Kept so that run_set can count its uses. VALUE is not marked as required, because --list takes
  // its place; run_set checks that one of the two is there.
  options->valueOption =
      sub->add_option("VALUE", options->value, "The element, as its type reads it (see --type)");
  sub->add_option("--type,-t", options->type,
                  "u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool text bytes, hex (the existing value's type, "
                  "VALUE in hex digits) or TYPE:SIZE; default for an existing value: its own type");
  // The lower bound of 0 is what allows --list without items, which writes an empty list.
  options->listOption = sub->add_option("--list", options->list, "Write a string list (type 6) of these items")
                            ->expected(0, 1 << 20)
                            ->allow_extra_args();
  sub->add_option("--element,-e", options->element, "The element to write (default 0)")
      ->check(CLI::NonNegativeNumber);
  AddInstanceOption(*sub, options->instance);
  sub->add_flag("--replace", options->replace,
                "Allow a type or size other than the existing value's: the value is made anew "
                "with its number of elements, each set to VALUE (with --only: empty or zero)");
  sub->add_flag("--only", options->only,
                "When the value is made (new, or with --replace), write only the selected instance and "
                "element; the others start empty or zero");
  AddFormFlags(*sub, options->text, options->binary, "the form the file has");
  sub->footer(std::string(R"(
)") + kTypeHelp + R"(
Missing keys on the way are created, with dimension N + 1 for NAME[N] (an
existing key keeps its dimension), so that instance N exists. A missing
value is made as the library's path operations make it: with element + 1
elements, every one of them in every instance of its key set to VALUE (a
note tells when that is more than the one written); --only writes just the
selected element and starts the others empty or zero.

The file is saved through the library: appended in place when it can, else
rewritten through a temporary file; on failure it is as it was (exit 4).
It keeps its form (text or binary) unless --text or --binary is given;
hosts that save the file follow its root value "Save As Text" instead (1:
text), which kdr new --text sets. A VALUE that begins with '-' follows "--":
kdr set f.kdr Offset -- -5 --type i8.

Examples:
  kdr set device.kdr 'Device/Channels[2]/Gain' 180 --type u8
  kdr set device.kdr Device/SampleRate 44100
  kdr set device.kdr Device/Channels/Name Bass --type text --instance 3
  kdr set device.kdr 'Device/Channels[2]/Pan' -- -12 --type i8 --only
  kdr set prefs.kdr Editor/Extensions --list .c .h .cpp
  kdr set device.kdr Device/Raw 0a0b0c0d --type bytes
  kdr set prefs.kdr 'Save As Text' 1 --type u8)");
  return {sub, [options] { return run_set(*options); }};
}

}  // namespace kdr
