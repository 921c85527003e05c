// tools/kdr/json_doc.cpp
#include "tools/kdr/json_doc.h"

#include <set>

#include "tools/kdr/common.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/values.h"

namespace kdr {

// Turns a key tree into a JSON document and back, and reads and prints the JSON text itself.
// Export recurses from the root and flattens the elements of a value into one array, instance by
// instance. Import validates the document while it builds the tree, passing the number of
// instances down so that element counts can be checked against it. Both directions depend on the
// same order: position k is element k % dim of instance k / dim.
nlohmann::ordered_json ValueJson(TGenericRegistryKeyImp* node, const ValueInfo& value, const Instances& run) {
  nlohmann::ordered_json elements = nlohmann::ordered_json::array();
  // The element index runs fastest: for a run of 2 instances from 2 and dim 3, elements 0 to 2 of
  // instance 2 come first, then those of instance 3.
  for (long long t = run.first; t < run.first + run.count; ++t)
    for (int e = 0; e < value.dim; ++e)
      elements.push_back(ElementToJson(value.shape, ElementOf(node, value.handle, e, t)));
  nlohmann::ordered_json object = {{"name", TextToJson(FromVel(value.name))}};
  object.update(ShapeToJson(value.shape, value.dim));
  object["elements"] = elements;
  return object;
}

// With placed set, each key also tells its path and instance range, and the root gets an empty
// name and dim 1. Without it the root holds only values and keys, the two members ImportDocument
// accepts there.
nlohmann::ordered_json KeyJson(TGenericRegistryKeyImp* node, const Instances& run, bool placed) {
  nlohmann::ordered_json key = nlohmann::ordered_json::object();
  const bool root = node->GetParent() == nullptr;
  if (!root || placed) {
    key["name"] = root ? nlohmann::ordered_json("") : TextToJson(FromVel(node->Name()));
    key["dim"] = root ? 1 : node->GetKeyDim();
  }
  if (placed) {
    key["path"] = NodePath(node);
    key["first_instance"] = run.first;
    key["instances"] = run.count;
  }
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const ValueInfo& value : ValuesOf(node)) values.push_back(ValueJson(node, value, run));
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  // The run is translated for each child, because a child's instances are counted in its own total
  // index, not in the parent's.
  for (TGenericRegistryKeyImp* child : KeysOf(node)) keys.push_back(KeyJson(child, ChildInstances(run, child), placed));
  key["values"] = values;
  key["keys"] = keys;
  return key;
}

// The root has the single instance 0, so the export starts with that run, and the runs below it
// derive from it.
nlohmann::ordered_json ExportDocument(const KeyFile& file) {
  const TInKey& source = file.Source();
  return {{"schema", kKeyFileSchema},
          {"comment", TextToJson(FromVel(source.GetFileComment()))},
          {"syntax", source.IsTextFile() ? "text" : "binary"},
          {"encoding", source.IsUnicode() ? "utf-16" : "ansi"},
          {"root", KeyJson(file.Root().GetRegistry(), Instances{0, 1}, false)}};
}

// ---- Import ----------------------------------------------------------------

namespace {

// Fixed-size storage that an import may ask for beyond what its JSON
// spells out (a fixed text of 1 MiB given as "" in every instance).
constexpr unsigned long long kStorageBudgetBase = 64ull << 20;
// The allowance grows with the input: a JSON text of 1000 bytes may ask for 67108864 + 64000 =
// 67172864 bytes.
constexpr unsigned long long kStorageBudgetPerByte = 64;

// Builds the tree below a given root. The budget is shared by all values of the document and
// shrinks as they are added, so one Importer serves one import.
class Importer {
 public:
  Importer(const std::string& name, size_t jsonBytes)
      : m_name(name), m_budget(kStorageBudgetBase + kStorageBudgetPerByte * jsonBytes) {}

  // An empty place is left out of the message, which then reads as the document name followed by
  // the problem.
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw KdrError(kExitUsage, m_name + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  // Only the listed members; a misspelt one would be lost silently.
  void Members(const nlohmann::ordered_json& object, const std::string& where,
               std::initializer_list<const char*> allowed) const {
    // The type is checked first, so callers may use contains and member access on the object after
    // this returns.
    if (!object.is_object()) Fail(where, "expected a JSON object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* name : allowed) known = known || it.key() == name;
      if (!known) Fail(where, "unknown member \"" + it.key() + "\"");
    }
  }

  // Treats an absent member as an empty array. The result is a reference into the document or to
  // the static array, so it stays valid only as long as the document does.
  const nlohmann::ordered_json& Array(const nlohmann::ordered_json& object, const char* member, const std::string& where) const {
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::array();
    if (!object.contains(member)) return empty;
    // The const operator[] requires an existing member, which is why contains is tested first.
    const nlohmann::ordered_json& array = object[member];
    if (!array.is_array()) Fail(where, std::string("\"") + member + "\" must be an array");
    return array;
  }

  // The member must exist; callers test optional ones with contains before they ask.
  long long Integer(const nlohmann::ordered_json& object, const char* member, const std::string& where, long long min,
                    long long max) const {
    const nlohmann::ordered_json& value = object[member];
    // The unsigned test comes before the conversion to long long, which would turn
    // 18446744073709551615 into -1. A number written as 1.0 is a float in the JSON library and is
    // refused too.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<unsigned long long>() > 0x7fffffffull) ||
        value.get<long long>() < min || value.get<long long>() > max)
      Fail(where, std::string("\"") + member + "\" must be a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max));
    return value.get<long long>();
  }

  std::u16string Name(const nlohmann::ordered_json& object, const std::string& where) const {
    if (!object.contains("name")) Fail(where, "\"name\" is missing");
    const std::u16string name = TextFromJson(object["name"], m_name + ": " + where + ": \"name\": ");
    if (name.empty()) Fail(where, "an empty name (key files cannot hold it)");
    // JSON can spell a 0 character as an escape, but the library's strings cannot hold one.
    if (name.find(u'\0') != std::u16string::npos) Fail(where, "a name may not contain a 0 character");
    return name;
  }

  // `level` is the depth of `node` (the root's is 0). The depth is checked
  // here, before the recursion goes on: a key file holds no deeper keys, and
  // a document nested far deeper would exhaust the stack.
  void FillKey(TGenericRegistryKeyImp* node, const nlohmann::ordered_json& key, long long instances,
               const std::string& where, int level) {
    // Names are compared unit by unit, so two that differ only in case are not duplicates here.
    std::set<std::u16string> names;
    const nlohmann::ordered_json& keys = Array(key, "keys", where);
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string at = where + (where.empty() ? "" : "\\") + "keys[" + std::to_string(i) + "]";
      const nlohmann::ordered_json& child = keys[i];
      Members(child, at, {"name", "dim", "values", "keys"});
      const std::u16string name = Name(child, at);
      const std::string named = at + " (" + EscapeName(name) + ")";
      const long long dim = child.contains("dim") ? Integer(child, "dim", named, 1, 0x7fffffff) : 1;
      if (!names.insert(name).second) Fail(named, "a second key of this name");
      // The child lies one level below the node, so a key at exactly kMaxKeyDepth is still
      // accepted.
      if (level + 1 > TInKey::kMaxKeyDepth)
        Fail(named, "keys nest deeper than " + std::to_string(TInKey::kMaxKeyDepth) +
                        " levels; a key file holds no deeper ones");
      // Both factors are at most 2147483647, so the product fits in long long and can be tested
      // after multiplying. For example, 65536 instances times dim 32768 gives 2147483648 and is
      // refused.
      if (instances * dim > 0x7fffffffll)
        Fail(named, "the key would have " + std::to_string(instances * dim) +
                        " instances (dimensions multiply); a key file holds at most 2147483647");
      const CVelStringT name16 = ToVel(name);
      TGenericRegistryKeyImp* made = node->AddKey(name16, static_cast<int>(dim)) ? node->GetKey(name16) : nullptr;
      if (!made) Fail(named, "the key cannot be made");
      // The child receives its total count: a key of dim 3 under one with 2 instances has 6.
      FillKey(made, child, instances * dim, named, level + 1);
    }
    // The set is reused for the values, and clearing it lets a value have the same name as a key
    // beside it.
    names.clear();
    const nlohmann::ordered_json& values = Array(key, "values", where);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string at = where + (where.empty() ? "" : "\\") + "values[" + std::to_string(i) + "]";
      const nlohmann::ordered_json& value = values[i];
      Members(value, at, {"name", "type", "code", "size", "dim", "elements"});
      const std::u16string name = Name(value, at);
      if (!names.insert(name).second) Fail(at, "a second value of this name");
      AddValue(node, value, name, instances, at + " (" + EscapeName(name) + ")");
    }
  }

 private:
  // Derives the stored type code and size from the JSON type, then checks the result against any
  // given code and against the name JsonTypeName gives that shape. A raw value whose code and size
  // have another name is therefore refused.
  ValueShape ShapeOf(const nlohmann::ordered_json& value, const std::string& where) const {
    if (!value.contains("type") || !value["type"].is_string()) Fail(where, "\"type\" is missing or not a string");
    const std::string type = value["type"].get<std::string>();
    const bool hasCode = value.contains("code"), hasSize = value.contains("size");
    ValueShape shape{0, 0};
    if (type == "raw" || type == "bytes") {
      if (!hasSize || (type == "raw" && !hasCode)) Fail(where, "\"" + type + "\" needs \"code\" and \"size\"");
      // For bytes the code is fixed at 0, but a code given in the document is still compared
      // below.
      shape.type = type == "bytes" ? 0 : static_cast<unsigned>(Integer(value, "code", where, 0, 6));
      shape.size = static_cast<int>(Integer(value, "size", where, 0, kMaxElementSize));
    } else if (type == "text") {
      shape = {5, hasSize ? static_cast<int>(Integer(value, "size", where, 0, kMaxElementSize)) : 0};
    } else {
      const TypeChoice choice = ParseTypeChoiceOrFail(type, where);
      shape = choice.shape;
      // A given size replaces the one the type name implies; the name check at the end then
      // refuses a pair that does not agree.
      if (hasSize) shape.size = static_cast<int>(Integer(value, "size", where, 0, kMaxElementSize));
    }
    if (hasCode && Integer(value, "code", where, 0, 6) != static_cast<long long>(shape.type))
      Fail(where, "\"code\" " + value["code"].dump() + " is not the code of \"" + type + "\"");
    if (JsonTypeName(shape) != type)
      Fail(where, "code " + std::to_string(shape.type) + " with size " + std::to_string(shape.size) + " is \"" +
                      JsonTypeName(shape) + "\", not \"" + type + "\"");
    return shape;
  }

  // Accepts only type names. The list type is answered here directly, and both an exception from
  // ParseTypeChoice and any other form of choice end in the one message below, which names the
  // place in the document.
  TypeChoice ParseTypeChoiceOrFail(const std::string& type, const std::string& where) const {
    if (type == "list") return {TypeChoice::kNamed, {6, 0}, type};
    try {
      const TypeChoice choice = ParseTypeChoice(type);
      if (choice.form == TypeChoice::kNamed) return choice;
    } catch (const KdrError&) {
    }
    Fail(where, "unknown \"type\" \"" + type +
                    "\" (u8 u16 u32 u64 i8 i16 i32 i64 f32 f64 bool text list bytes raw)");
  }

  // Settles the shape, the dimension and the storage before anything is added to the node, then
  // creates the value and fills it element by element.
  void AddValue(TGenericRegistryKeyImp* node, const nlohmann::ordered_json& value, const std::u16string& name,
                long long instances, const std::string& where) {
    const ValueShape shape = ShapeOf(value, where);
    if (!value.contains("elements") || !value["elements"].is_array()) Fail(where, "\"elements\" must be an array");
    const nlohmann::ordered_json& elements = value["elements"];
    const long long count = static_cast<long long>(elements.size());
    long long dim;
    if (value.contains("dim")) {
      dim = Integer(value, "dim", where, 1, 0x7fffffff);
      // The array must cover every instance: 2 instances of dim 3 take exactly 6 elements.
      if (count != instances * dim)
        Fail(where, "\"elements\" holds " + std::to_string(count) + "; " + std::to_string(instances) +
                        (instances == 1 ? " instance" : " instances") + " of dimension " + std::to_string(dim) +
                        " take " + std::to_string(instances * dim));
    } else {
      // Without a dim it is inferred from the count: 6 elements over 2 instances give dim 3, while
      // 5 are refused. The division is defined because instances is at least 1.
      if (count == 0 || count % instances != 0)
        Fail(where, "\"elements\" holds " + std::to_string(count) + ", which is not a whole number of elements for each of " +
                        std::to_string(instances) + (instances == 1 ? " instance" : " instances") +
                        " (a value has at least one)");
      dim = count / instances;
    }
    // Only an inferred dimension can fail here, since Integer has already limited a given one. The
    // casts to int below rely on this.
    if (dim > 0x7fffffff) Fail(where, "the dimension exceeds 2147483647");
    // Only the fixed size is charged, so a shape of size 0 costs nothing. A text of 1048576 bytes
    // in 100 elements takes 104857600 bytes, which as the only value needs a JSON text of at least
    // 589824 bytes.
    const unsigned long long storage = static_cast<unsigned long long>(shape.size) * count;
    if (storage > m_budget) Fail(where, "the values would take more than " + std::to_string(m_budget) + " bytes");
    // The comparison above keeps this unsigned subtraction from wrapping to a huge budget.
    m_budget -= storage;

    // The value is created from a zero element, and the loop then overwrites each one, since count
    // equals instances * dim on both paths above.
    const std::vector<unsigned char> zero = ZeroElement(shape);
    TSimpleBinValue initial;
    initial.SetValue({shape.type, static_cast<unsigned>(shape.size), 1}, zero.data(), true);
    u64 handle = node->AddValue(ToVel(name), initial, static_cast<int>(dim));
    if (!handle) Fail(where, "the value cannot be made");
    for (long long k = 0; k < count; ++k) {
      const std::vector<unsigned char> bytes =
          ElementFromJson(shape, elements[static_cast<size_t>(k)],
                          m_name + ": " + where + ": elements[" + std::to_string(k) + "]: ");
      // Undoes the flattening of ValueJson: with dim 3, k = 7 is element 1 of instance 2.
      if (!node->SetValue(handle, static_cast<int>(k % dim), static_cast<int>(k / dim), bytes.data()))
        Fail(where, "element " + std::to_string(k) + " cannot be written");
    }
  }

  std::string m_name;
  unsigned long long m_budget;
};

}  // namespace

// Checks the member names and the schema before it reads the contents. The comment and the root
// are required, while syntax and encoding may be left out.
ImportedTree ImportDocument(const nlohmann::ordered_json& document, size_t jsonBytes, const std::string& name) {
  Importer importer(name, jsonBytes);
  importer.Members(document, "", {"schema", "comment", "syntax", "encoding", "root"});
  // The comparison also fails for a schema that is not a string, and dump can show such a value in
  // the message.
  if (!document.contains("schema") || document["schema"] != kKeyFileSchema) {
    std::string got = document.contains("schema") ? document["schema"].dump() : "none";
    importer.Fail("", "\"schema\" is " + got + "; kdr import reads \"" + kKeyFileSchema + "\" (what kdr export writes)");
  }
  ImportedTree tree;
  if (!document.contains("comment")) importer.Fail("", "\"comment\" is missing");
  tree.comment = TextFromJson(document["comment"], name + ": \"comment\": ");
  // An absent syntax means binary and an absent encoding means utf-16.
  const std::string syntax = document.value("syntax", std::string("binary"));
  const std::string encoding = document.value("encoding", std::string("utf-16"));
  if (syntax != "text" && syntax != "binary") importer.Fail("", "\"syntax\" is \"text\" or \"binary\"");
  if (encoding != "utf-16" && encoding != "ansi") importer.Fail("", "\"encoding\" is \"utf-16\" or \"ansi\"");
  tree.text = syntax == "text";
  tree.unicode = encoding == "utf-16";
  tree.root = TSettingKeyScheme::CreateRoot(u"File Root");
  if (!document.contains("root")) importer.Fail("", "\"root\" is missing");
  importer.Members(document["root"], "root", {"values", "keys"});
  // The root counts as one instance at level 0, and its empty place makes the paths in messages
  // begin with keys[0] or values[0].
  importer.FillKey(tree.root, document["root"], 1, "", 0);
  return tree;
}

// Turns the library's syntax error into a KdrError that tells the position as line, column and
// byte offset.
nlohmann::ordered_json ParseJson(const std::string& text, const std::string& name) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::parse_error& e) {
    // e.byte counts from 1, at the character that failed.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        // UTF-8 continuation bytes are not counted, so a character of several bytes is one column.
        ++column;
      }
    }
    std::string what = e.what();
    // Keeps only the reason: the library's own prefix and position end at the first colon and
    // space after the words "parse error". If they are not found, the whole message is kept.
    const size_t colon = what.find(": ", what.find("parse error"));
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw KdrError(kExitUsage, name + ": not JSON: line " + std::to_string(line) + ", column " +
                                   std::to_string(column) + " (byte " + std::to_string(at) + "): " + what);
  }
}

namespace {

std::string Scalar(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// True for a scalar, for an object whose only member is hex, and for an array made up of just
// these. An empty array counts as flat.
bool IsFlat(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    for (const nlohmann::ordered_json& item : value)
      if (item.is_structured() && !(item.is_object() && item.size() == 1 && item.contains("hex"))) return false;
    return true;
  }
  return !value.is_object() || (value.size() == 1 && value.contains("hex"));
}

// Two spaces per level; arrays of scalars (the elements of a value) on one
// line, so that a value reads as one line rather than one per element.
void Dump(const nlohmann::ordered_json& value, int depth, std::string& out) {
  // Scalars are flat too, so the second test leaves them to the branch below. The items of a flat
  // array recurse once, into either the hex or the scalar branch.
  if (IsFlat(value) && value.is_structured()) {
    if (value.is_object()) {
      out += "{\"hex\": " + Scalar(value["hex"]) + "}";
      return;
    }
    out += '[';
    const char* separator = "";
    for (const nlohmann::ordered_json& item : value) {
      out += separator;
      Dump(item, depth, out);
      separator = ", ";
    }
    out += ']';
    return;
  }
  if (!value.is_structured()) {
    out += Scalar(value);
    return;
  }
  // Empty arrays were already printed as flat, so what arrives here is an empty object.
  if (value.empty()) {
    out += value.is_array() ? "[]" : "{}";
    return;
  }
  // Members stand one level deeper than the closing bracket: at depth 1 they are indented by 4
  // spaces and the bracket by 2.
  const std::string inner(2 * (depth + 1), ' ');
  out += value.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    // The member name goes through Scalar as well, which quotes and escapes it.
    if (value.is_object()) out += Scalar(it.key()) + ": ";
    Dump(*it, depth + 1, out);
  }
  out += '\n' + std::string(2 * depth, ' ') + (value.is_array() ? ']' : '}');
}

}  // namespace

// Starts at depth 0 and ends the text with a line break, which Dump itself does not write after a
// value.
std::string DumpJson(const nlohmann::ordered_json& document) {
  std::string out;
  Dump(document, 0, out);
  return out + "\n";
}

}  // namespace kdr
