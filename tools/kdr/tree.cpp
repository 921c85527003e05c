// tools/kdr/tree.cpp
#include "tools/kdr/tree.h"

#include "tools/kdr/common.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/values.h"

namespace kdr {

std::vector<TGenericRegistryKeyImp*> KeysOf(TGenericRegistryKeyImp* node) {
  std::vector<TGenericRegistryKeyImp*> keys;
  for (TGenRegKeyIterator it(node); it;) keys.push_back(it++);
  return keys;
}

std::vector<ValueInfo> ValuesOf(TGenericRegistryKeyImp* node) {
  std::vector<ValueInfo> values;
  const TGenericRegistryKey key(node, 0);
  for (TGenRegValueIterator it(node); it;) {
    u64 handle = it++;
    ValueInfo info;
    info.name = key.NameByHandle(handle);
    info.type = key.GetValueType(handle);
    info.size = key.GetValueSize(handle);
    info.dim = key.GetValueDim(handle);
    info.handle = handle;
    values.push_back(info);
  }
  return values;
}

const unsigned char* ElementOf(TGenericRegistryKeyImp* node, u64 handle, int element,
                               long long instance) {
  // The node's own read gives the element's true extent; a bin_value would
  // keep only the first text of a string list.
  return node->GetValue(handle, element, static_cast<int>(instance));
}

namespace {

class Comparer {
 public:
  explicit Comparer(std::vector<Difference>& out) : m_out(out) {}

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
        if (ka->GetKeyDim() != kb->GetKeyDim()) {
          Add('~', "key " + NodePath(ka) + "\\: dim " + std::to_string(ka->GetKeyDim()) + " -> " +
                       std::to_string(kb->GetKeyDim()) + " (contents not compared)");
        } else {
          CompareNodes(ka, kb);
        }
      }
    }
  }

 private:
  void Add(char sign, const std::string& text) { m_out.push_back({sign, text}); }

  void KeyLine(char sign, TGenericRegistryKeyImp* key) {
    std::string text = "key " + NodePath(key) + "\\";
    if (key->GetKeyDim() != 1) text += " (dim " + std::to_string(key->GetKeyDim()) + ")";
    Add(sign, text);
  }

  static std::string ValuePath(TGenericRegistryKeyImp* node, const ValueInfo& value) {
    const std::string key = NodePath(node);
    return (key.empty() ? key : key + "\\") + Printable(ToUtf8(value.name));
  }

  static std::string Shape(const ValueInfo& value) {
    std::string text = TypeName(value.type, value.size);
    if (value.dim != 1) text += " (dim " + std::to_string(value.dim) + ")";
    return text;
  }

  void CompareValues(TGenericRegistryKeyImp* a, TGenericRegistryKeyImp* b) {
    const std::vector<ValueInfo> valuesA = ValuesOf(a), valuesB = ValuesOf(b);
    size_t i = 0, j = 0;
    while (i < valuesA.size() || j < valuesB.size()) {
      const int order = i == valuesA.size()   ? 1
                        : j == valuesB.size() ? -1
                                              : valuesA[i].name.Compare(valuesB[j].name);
      if (order < 0) {
        Add('-', "value " + ValuePath(a, valuesA[i]) + " = " + Shape(valuesA[i]));
        ++i;
      } else if (order > 0) {
        Add('+', "value " + ValuePath(b, valuesB[j]) + " = " + Shape(valuesB[j]));
        ++j;
      } else {
        CompareValue(a, valuesA[i++], b, valuesB[j++]);
      }
    }
  }

  void CompareValue(TGenericRegistryKeyImp* a, const ValueInfo& va, TGenericRegistryKeyImp* b,
                    const ValueInfo& vb) {
    const std::string path = ValuePath(a, va);
    if (va.type != vb.type || va.size != vb.size || va.dim != vb.dim) {
      Add('~', "value " + path + ": " + Shape(va) + " -> " + Shape(vb) + " (elements not compared)");
      return;
    }
    // The dimensions of the keys on the way are equal, so are the instances.
    const long long instances = a->GetTotalKeyDim();
    for (long long t = 0; t < instances; ++t) {
      for (int e = 0; e < va.dim; ++e) {
        const unsigned char* ea = ElementOf(a, va.handle, e, t);
        const unsigned char* eb = ElementOf(b, vb.handle, e, t);
        if (SameElement(va.type, va.size, ea, eb)) continue;
        std::string where = path;
        if (instances > 1) where += " #" + std::to_string(t) + " " + InstanceLabel(a, t);
        if (va.dim > 1) where += " [" + std::to_string(e) + "]";
        Add('~', "value " + where + ": " + FormatElement(va.type, va.size, ea) + " -> " +
                     FormatElement(vb.type, vb.size, eb));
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
