// tests/rovodaro/temp_dir.h
//
// TempDir: a fresh directory for one test, removed with everything in it
// when the object goes.
//
//   TempDir dir;                      // under $TMPDIR or /tmp
//   TempDir shm("/dev/shm");          // under a chosen parent
//   WriteFile(dir.Path("a.kdr"), "...");
//   memmap::CMemoryMappedFile f; f.load(dir.Wide("a.kdr").c_str(), true, false, 0);
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rovodaro/code_page.h"

namespace rovodaro_test {

class TempDir {
 public:
  explicit TempDir(const std::string& parent = DefaultParent()) {
    std::string pattern = parent + "/rovodaro-test-XXXXXX";
    if (mkdtemp(&pattern[0])) m_path = pattern;
  }
  ~TempDir() {
    if (!m_path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_path, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Valid() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  std::u16string Wide(const std::string& name) const { return vel_text::Utf8ToUtf16(Path(name)); }

  // Names in the directory, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string DefaultParent() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

 private:
  std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace rovodaro_test
