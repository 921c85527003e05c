// tests/files/tree_dump.h
//
// A canonical text of a whole tree, for comparing trees value by value:
//
//   key A dim 2
//    value V dim 1 type 3 size 1
//     [0] 07
//     [1] 08
//
// Every key (name, dimension), every value (name, dimension, type, size)
// and every element of every key instance, as hex bytes: fixed-size
// elements by their size, texts (type 5, size 0) up to their 0 unit,
// string lists (type 6) up to their empty string; variable-size elements of
// other types have no bytes. A missing text or list reads as the empty one.
//
// With an image given, an element that lies inside the image must end
// inside it; a violation is reported in `faults` (the tree would refer
// outside the image). Units are read byte by byte: texts read in place from
// binary UTF-16 files need not be aligned.
#pragma once

#include <cstdint>
#include <string>

#include "registry/rarazurorov.h"

namespace files_test {

struct ImageBounds {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  bool Contains(const uint8_t* p) const { return begin && p >= begin && p < end; }
};

class TreeDumper {
 public:
  explicit TreeDumper(ImageBounds bounds = ImageBounds()) : m_bounds(bounds) {}

  std::string Dump(TGenericRegistryKeyImp* root) {
    m_out.clear();
    DumpValues(root, 1, 0);
    DumpKeys(root, 1, 0);
    return m_out;
  }
  int faults() const { return m_faults; }

 private:
  void Line(int depth, const std::string& text) {
    m_out.append(static_cast<size_t>(depth), ' ');
    m_out += text;
    m_out += '\n';
  }
  static std::string Name(const CVelStringT& name) {
    return vel_text::Utf16ToUtf8(name.c_str(), static_cast<size_t>(name.GetLength()));
  }

  void DumpKeys(TGenericRegistryKeyImp* node, int instances, int depth) {
    for (TGenRegKeyIterator it(node); it;) {
      TGenericRegistryKeyImp* child = it++;
      const int dim = child->GetKeyDim();
      Line(depth, "key " + Name(child->Name()) + " dim " + std::to_string(dim));
      const long long total = static_cast<long long>(instances) * dim;
      const int childInstances = total > 4096 ? 4096 : static_cast<int>(total);
      DumpValues(child, childInstances, depth + 1);
      DumpKeys(child, childInstances, depth + 1);
    }
  }

  void DumpValues(TGenericRegistryKeyImp* node, int instances, int depth) {
    for (TGenRegValueIterator it(node); it;) {
      u64 handle = it++;
      const int dim = node->GetValueDim(handle);
      const unsigned type = node->GetValueType(handle);
      const int size = node->GetValueSize(handle);
      Line(depth, "value " + Name(node->GetValueName(handle)) + " dim " + std::to_string(dim) +
                      " type " + std::to_string(type) + " size " + std::to_string(size));
      for (int k = 0; k < instances; ++k) {
        for (int e = 0; e < dim && e < 4096; ++e) {
          const uint8_t* p = node->GetValue(handle, e, k);
          Line(depth + 1, "[" + std::to_string(k * dim + e) + "] " + Element(p, type, size));
        }
      }
    }
  }

  // Units from p up to a 0 unit (two zero bytes at an even distance); the
  // bytes counted include it. Bounded by the image when the element lies
  // inside it.
  size_t TextBytes(const uint8_t* p, bool inside) {
    size_t n = 0;
    for (;;) {
      if (inside && p + n + 2 > m_bounds.end) {
        ++m_faults;
        return n;
      }
      if (p[n] == 0 && p[n + 1] == 0) return n + 2;
      n += 2;
    }
  }

  std::string Element(const uint8_t* p, unsigned type, int size) {
    static const uint8_t kZero[2] = {0, 0};
    size_t n = 0;
    if (size > 0) {
      n = static_cast<size_t>(size);
      if (!p) return "null";
      if (m_bounds.Contains(p) && p + n > m_bounds.end) {
        ++m_faults;
        return "outside";
      }
    } else if (type == 5) {
      if (!p) p = kZero;
      n = TextBytes(p, m_bounds.Contains(p));
    } else if (type == 6) {
      if (!p) p = kZero;
      const bool inside = m_bounds.Contains(p);
      for (;;) {  // strings up to an empty one
        const size_t s = TextBytes(p + n, inside);
        n += s;
        if (s <= 2) break;
      }
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
      hex[2 * i] = digits[p[i] >> 4];
      hex[2 * i + 1] = digits[p[i] & 15];
    }
    return hex;
  }

  ImageBounds m_bounds;
  std::string m_out;
  int m_faults = 0;
};

inline std::string DumpTree(TGenericRegistryKeyImp* root) { return TreeDumper().Dump(root); }

}  // namespace files_test
