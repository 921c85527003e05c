// tools/kdr/tree.cpp
#include "tools/kdr/tree.h"

#include "tools/kdr/common.h"
#include "tools/kdr/paths.h"

namespace kdr {

// Lists the keys and values of registry nodes as vectors and compares two trees by merging those
// lists. CompareTrees hands its result vector to a Comparer, whose CompareNodes compares the
// values of two nodes first, then pairs their child keys by name and recurses into pairs of equal
// dimension. Differences reach the vector through Add, in the order of the walk. The merges depend
// on both lists being sorted in the order that Compare gives. ChildInstances takes no part in the
// comparison; it turns a run of parent instances into the child's run.
std::vector<TGenericRegistryKeyImp*> KeysOf(TGenericRegistryKeyImp* node) {
  std::vector<TGenericRegistryKeyImp*> keys;
  for (TGenRegKeyIterator it(node); it;) keys.push_back(it++);
  return keys;
}

namespace {

// The handle must belong to this same node. It is kept in the result because ElementOf needs it
// later to read the elements.
ValueInfo InfoOf(TGenericRegistryKeyImp* node, u64 handle) {
  const TGenericRegistryKey key(node, 0);
  ValueInfo info;
  info.name = key.NameByHandle(handle);
  info.shape = {key.GetValueType(handle), key.GetValueSize(handle)};
  info.dim = key.GetValueDim(handle);
  info.handle = handle;
  return info;
}

}  // namespace

std::vector<ValueInfo> ValuesOf(TGenericRegistryKeyImp* node) {
  std::vector<ValueInfo> values;
  for (TGenRegValueIterator it(node); it;) values.push_back(InfoOf(node, it++));
  return values;
}

// A zero handle means that the node has no such value; info is then left as the caller passed it.
bool FindValue(TGenericRegistryKeyImp* node, const CVelStringT& name, ValueInfo& info) {
  const u64 handle = node->HasValue(name);
  if (!handle) return false;
  info = InfoOf(node, handle);
  return true;
}

const unsigned char* ElementOf(TGenericRegistryKeyImp* node, u64 handle, int element,
                               long long instance) {
  // The node's own read gives the element's true extent; a bin_value would
  // keep only the first text of a string list.
  return node->GetValue(handle, element, static_cast<int>(instance));
}

// Each parent instance holds dim child instances in a row, so start and length both scale by it.
// Parent {2, 1} and a child of dimension 3 give {6, 3}: child instances 6, 7 and 8. A negative
// dimension counts as 0.
Instances ChildInstances(const Instances& parent, TGenericRegistryKeyImp* child) {
  const long long dim = child->GetKeyDim() > 0 ? child->GetKeyDim() : 0;
  const long long total = child->GetTotalKeyDim();
  Instances run{parent.first * dim, parent.count * dim};
  // The start is clamped before the count, so that total - first can't go negative. With a total
  // of 7, {6, 3} becomes {6, 1} and {9, 3} becomes {7, 0}.
  if (run.first > total) run.first = total;
  if (run.count > total - run.first) run.count = total - run.first;
  return run;
}

namespace {

std::string ShapeText(const ValueInfo& value) {
  std::string text = TypeName(value.shape);
  if (value.dim != 1) text += " (dim " + std::to_string(value.dim) + ")";
  return text;
}

nlohmann::ordered_json ShapeJson(const ValueInfo& value) { return ShapeToJson(value.shape, value.dim); }

const char* ChangeWord(char sign) { return sign == '+' ? "added" : sign == '-' ? "removed" : "changed"; }

class Comparer {
 public:
  explicit Comparer(std::vector<Difference>& out) : m_out(out) {}

  // The smaller name exists on one side only and advances that side alone. Children A, C against
  // B, C give '-' for A, '+' for B and a recursion for C. A key found on one side is one line;
  // what lies below it isn't listed.
  void CompareNodes(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b) {
    CompareValues(a, b);
    const std::vector<TGenericRegistryKeyImp*> keysA = KeysOf(a), keysB = KeysOf(b);
    size_t i = 0, j = 0;
    while (i < keysA.size() || j < keysB.size()) {
      const int order = i == keysA.size()   ? 1
                        : j == keysB.size() ? -1
                                            : keysA[i]->Name().Compare(keysB[j]->Name());
      if (order < 0) {
        KeyLine('-', keysA[i++]);
      } else if (order > 0) {
        KeyLine('+', keysB[j++]);
      } else {
        TGenericRegistryKeyImp* ka = keysA[i++];
        TGenericRegistryKeyImp* kb = keysB[j++];
        // Descending only at equal dimensions lets CompareValue use one instance number for both
        // trees.
        if (ka->GetKeyDim() != kb->GetKeyDim()) {
          Add('~', "key", NodePath(ka),
              "key " + NodePath(ka) + "\\: dim " + std::to_string(ka->GetKeyDim()) + " -> " +
                  std::to_string(kb->GetKeyDim()) + " (contents not compared)",
              {{"from", {{"dim", ka->GetKeyDim()}}}, {"to", {{"dim", kb->GetKeyDim()}}}});
        } else {
          CompareNodes(ka, kb);
        }
      }
    }
  }

 private:
  void Add(char sign, const char* what, const std::string& path, const std::string& text,
           nlohmann::ordered_json detail) {
    nlohmann::ordered_json json = {{"change", ChangeWord(sign)}, {"what", what}, {"path", path}};
    // update replaces members of the same name, so detail must not use change, what or path.
    json.update(detail);
    m_out.push_back({sign, text, json});
  }

  void KeyLine(char sign, TGenericRegistryKeyImp* key) {
    std::string text = "key " + NodePath(key) + "\\";
    if (key->GetKeyDim() != 1) text += " (dim " + std::to_string(key->GetKeyDim()) + ")";
    Add(sign, "key", NodePath(key), text, {{"dim", key->GetKeyDim()}});
  }

  static std::string ValuePath(TGenericRegistryKeyImp* node, const ValueInfo& value) {
    const std::string key = NodePath(node);
    // A node with an empty path gives the bare value name, without a leading backslash.
    return (key.empty() ? key : key + "\\") + EscapeName(value.name);
  }

  void CompareValues(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b) {
    const std::vector<ValueInfo> valuesA = ValuesOf(a), valuesB = ValuesOf(b);
    size_t i = 0, j = 0;
    while (i < valuesA.size() || j < valuesB.size()) {
      const int order = i == valuesA.size()   ? 1
                        : j == valuesB.size() ? -1
                                              : valuesA[i].name.Compare(valuesB[j].name);
      if (order < 0) {
        const std::string path = ValuePath(a, valuesA[i]);
        Add('-', "value", path, "value " + path + " = " + ShapeText(valuesA[i]), ShapeJson(valuesA[i]));
        ++i;
      } else if (order > 0) {
        const std::string path = ValuePath(b, valuesB[j]);
        Add('+', "value", path, "value " + path + " = " + ShapeText(valuesB[j]), ShapeJson(valuesB[j]));
        ++j;
      } else {
        CompareValue(a, valuesA[i++], b, valuesB[j++]);
      }
    }
  }

  void CompareValue(TGenericRegistryKeyImp* a, const ValueInfo& va, TGenericRegistryKeyImp* b,
                    const ValueInfo& vb) {
    const std::string path = ValuePath(a, va);
    if (va.shape != vb.shape || va.dim != vb.dim) {
      Add('~', "value", path,
          "value " + path + ": " + ShapeText(va) + " -> " + ShapeText(vb) + " (elements not compared)",
          {{"from", ShapeJson(va)}, {"to", ShapeJson(vb)}});
      return;
    }
    // The dimensions of the keys on the way are equal, so are the instances.
    const long long instances = a->GetTotalKeyDim();
    for (long long t = 0; t < instances; ++t) {
      for (int e = 0; e < va.dim; ++e) {
        // Each side is read through its own handle, since a handle belongs to the node it came
        // from.
        const unsigned char* ea = ElementOf(a, va.handle, e, t);
        const unsigned char* eb = ElementOf(b, vb.handle, e, t);
        if (SameElement(va.shape, ea, eb)) continue;
        const std::string place = ElementPlace(a, t, instances > 1, e, va.dim > 1);
        const std::string where = place.empty() ? path : path + " " + place;
        nlohmann::ordered_json detail = {{"type", JsonTypeName(va.shape)}};
        // Instance and element numbers appear only where there is more than one to choose from;
        // ElementPlace gets the same two conditions for the text.
        if (instances > 1) {
          detail["instance"] = t;
          detail["label"] = InstanceLabel(a, t);
        }
        if (va.dim > 1) detail["element"] = e;
        detail["from"] = ElementToJson(va.shape, ea);
        detail["to"] = ElementToJson(vb.shape, eb);
        Add('~', "value", path,
            "value " + where + ": " + FormatElement(va.shape, ea) + " -> " + FormatElement(vb.shape, eb),
            detail);
      }
    }
  }

  std::vector<Difference>& m_out;
};

}  // namespace

std::vector<Difference> CompareTrees(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b) {
  std::vector<Difference> out;
  Comparer(out).CompareNodes(a, b);
  return out;
}

}  // namespace kdr
