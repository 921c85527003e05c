// libFuzzer target: a key file on disk that a host loads, changes and
// saves in place. Any bytes become the file; the header decides the form.
//
// For every input that loads without error:
//  1. take value handles, then write new bytes into the first fixed-size
//     values (element 0 of instance 0) and add a value at the root and in
//     the first key;
//  2. save in place (the source chooses between an append and a
//     replacement: the input may end in any way);
//  3. a successful save: the tree equals a fresh load of the file, every
//     changed value still has its handle and reads the new bytes, and no
//     file is left beside the key file; a failed save: the file is the
//     input byte for byte.
// A broken expectation aborts, which libFuzzer reports as a crash.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/tree_dump.h"
#include "registry/rarazurorov.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key_file_save_fuzzer: %s\n", what);
    std::abort();
  }
}

// A folder of this process for the key file, and for the temporary files
// of saves ($TMPDIR): in memory where the system has it.
const std::string& Folder() {
  // Never destroyed: the handler that removes the folder at exit runs after
  // the statics are gone.
  static const std::string& folder = *new std::string([] {
    struct stat info;
    std::string parent = ::stat("/dev/shm", &info) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = parent + "/key_file_save_fuzzer-XXXXXX";
    Check(::mkdtemp(&pattern[0]) != nullptr, "no folder for the key file");
    ::setenv("TMPDIR", pattern.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return pattern;
  }());
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One value the target changed: its node (kept alive), name, handle taken
// before the save, and the bytes written.
struct Changed {
  TGenericRegistryKeyPtr node;
  CVelStringT name;
  u64 handle;
  std::vector<uint8_t> bytes;
};

// Writes new bytes into element (0, 0) of the first fixed-size values,
// walking the tree without recursion.
void ChangeValues(TGenericRegistryKeyImp* root, std::vector<Changed>& changed) {
  std::vector<TGenericRegistryKeyImp*> pending(1, root);
  while (!pending.empty() && changed.size() < 8) {
    TGenericRegistryKeyImp* node = pending.back();
    pending.pop_back();
    for (TGenRegValueIterator it(node); it && changed.size() < 8;) {
      u64 handle = it++;
      const int size = node->GetValueSize(handle);
      const unsigned type = node->GetValueType(handle);
      // Fixed-size bytes read back exactly in every form; texts may not.
      if (size <= 0 || size > 4096 || type == 5 || type == 6) continue;
      const unsigned char* p = node->GetValue(handle, 0, 0);
      if (!p) continue;
      std::vector<uint8_t> bytes(p, p + size);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(b ^ 0x5A);
      const CVelStringT name = node->GetValueName(handle);
      if (!node->SetValue(handle, 0, 0, bytes.data())) continue;
      changed.push_back(Changed{node, name, handle, bytes});
    }
    for (TGenRegKeyIterator it(node); it;) pending.push_back(it++);
  }
}

void AddValue(TGenericRegistryKeyImp* node, const char16_t* name, uint32_t number,
              std::vector<Changed>& changed) {
  if (!node) return;
  std::vector<uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  TSimpleBinValue value;
  value.SetValue({4, 4, 1}, bytes.data(), true);
  if (!TGenericRegistryKey(node, 0).SetValue(name, value, 0, true, true)) return;
  changed.push_back(Changed{node, CVelStringT(name), node->HasValue(name), bytes});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // an empty file is made a key file at once
  const std::string path = Folder() + "/input.kdr";
  const std::u16string wide = vel_text::Utf8ToUtf16(path);
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << input;
  }
  {
    TInFileKey source(wide.c_str(), u"", nullptr, true, 0);
    TGenericRegistryKeyPtr root = source;
    if (source.GetErrorState() == TInKey::esOk && root) {
      Check(ReadAll(path) == input, "loading changed the file");
      std::vector<Changed> changed;
      ChangeValues(root, changed);
      AddValue(root, u"fuzz added", 0x01020304, changed);
      // A value added to a key of very many instances (a file may declare
      // billions) would measure the host's own addition, not the save.
      TGenRegKeyIterator keys(root);
      TGenericRegistryKeyImp* first = keys ? keys++ : nullptr;
      if (first && first->GetTotalKeyDim() >= 0 && first->GetTotalKeyDim() <= 4096)
        AddValue(first, u"fuzz added", 0x05060708, changed);

      const unsigned long version = source.IsUnicode() ? 0x200 : 0x100;
      if (source.Save(true, version)) {
        Check(source.GetSaveState() == TInFileKey::ssSaved ||
                  source.GetSaveState() == TInFileKey::ssNotDurable,
              "a save that worked reports another state");
        TInFileKey again(wide.c_str(), u"", nullptr, false, 0);
        Check(again.GetErrorState() == TInKey::esOk, "the saved file does not load");
        Check(files_test::DumpTree(again.GetRoot()) == files_test::DumpTree(root),
              "the tree differs from the file it was saved to");
        for (Changed& c : changed) {
          u64 now = c.node->HasValue(c.name);
          if (now == 0) continue;  // a name the file cannot hold
          Check(now == c.handle, "a changed value has a new handle");
          const unsigned char* p = c.node->GetValue(c.handle, 0, 0);
          Check(p && c.node->GetValueSize(c.handle) == static_cast<int>(c.bytes.size()) &&
                    std::equal(c.bytes.begin(), c.bytes.end(), p),
                "a changed value reads other bytes after the save");
        }
      } else {
        Check(ReadAll(path) == input, "a failed save changed the file");
      }
    }
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    (void)entry;
    ++files;
  }
  Check(files == 1, "a save left a file behind");
  ::unlink(path.c_str());
  return 0;
}
