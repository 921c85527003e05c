// tests/files/files_test_util.h
//
// Small fixtures shared by the key file tests: an image in an exact-size
// heap block (so that AddressSanitizer sees any read past its end), a
// loaded image, a key source that exposes its protected loaders, element
// access by path, and a temporary directory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rovodaro/temp_dir.h"

#include "registry/rarazurorov.h"

namespace files_test {

class HeapImage {
 public:
  explicit HeapImage(const std::vector<uint8_t>& bytes)
      : m_size(bytes.size()), m_data(static_cast<uint8_t*>(std::malloc(bytes.size() + !bytes.size()))) {
    if (m_size) std::memcpy(m_data, bytes.data(), m_size);
  }
  ~HeapImage() { std::free(m_data); }
  HeapImage(const HeapImage&) = delete;
  HeapImage& operator=(const HeapImage&) = delete;
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  size_t m_size;
  uint8_t* m_data;
};

// An image and the tree read from it (the image outlives the tree).
struct Loaded {
  explicit Loaded(const std::vector<uint8_t>& bytes, const char16_t* expected = u"",
                  TStringLookup* strings = nullptr)
      : image(bytes), key(image.data(), image.size(), CVelStringT(expected), strings) {}
  TGenericRegistryKeyImp* root() const { return key.GetRoot(); }
  TInKey::TErrorState state() const { return key.GetErrorState(); }

  HeapImage image;
  TInImageKey key;
};

// A source whose loaders a test may call more than once.
class TestSource : public TInKey {
 public:
  explicit TestSource(TStringLookup* strings = nullptr) : TInKey(u"test", strings) {}
  using TInKey::CreateKey;
  using TInKey::SetTracked;
};

// The bytes of element `e` of value `path` (a path below the root) in the
// key instance `instance` of the value's key; empty when there are none.
inline std::vector<uint8_t> ElementBytes(TGenericRegistryKeyImp* root, const char16_t* path,
                                         int e, int instance = 0) {
  TGenericRegistryKey top(root, 0);
  TGenericRegistryKeyImp* owner = top.GetKeyOwner(path, false);
  if (!owner) return {};
  u64 h = owner->HasValue(TGenericRegistryKey::GetKeyName(path));
  const uint8_t* p = owner->GetValue(h, e, instance);
  if (!p) return {};
  size_t n = static_cast<size_t>(owner->GetValueSize(h));
  if (n == 0) {  // a text: up to its 0 unit
    while (p[n] || p[n + 1]) n += 2;
  }
  return std::vector<uint8_t>(p, p + n);
}

inline std::u16string ElementText(TGenericRegistryKeyImp* root, const char16_t* path, int e,
                                  int instance = 0) {
  const std::vector<uint8_t> bytes = ElementBytes(root, path, e, instance);
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (!u) break;
    s += u;
  }
  return s;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(rovodaro_test::FsPath(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary directory, removed with its files.
class TempDir {
 public:
  // A file name in the directory.
  std::string File(const std::string& name) const { return m_dir.Path(name); }

 private:
  rovodaro_test::TempDir m_dir;
};

inline std::u16string U16(const std::string& utf8) { return vel_text::Utf8ToUtf16(utf8); }

}  // namespace files_test
