// tests/rovodaro/temp_dir.h
//
// TempDir: a fresh directory for one test, removed with everything in it
// when the object goes. Paths are UTF-8 strings with '/' separators, which
// both systems take; Wide() gives the UTF-16 form for the platform layer.
//
//   TempDir dir;                      // under $TMPDIR or /tmp (Windows: GetTempPathW)
//   TempDir shm("/dev/shm");          // under a chosen parent
//   WriteFile(dir.Path("a.kdr"), "...");
//   memmap::CMemoryMappedFile f; f.load(dir.Wide("a.kdr").c_str(), true, false, 0);
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "rovodaro/code_page.h"

namespace rovodaro_test {

// The file system's path of a UTF-8 path.
// (On POSIX systems names are bytes, UTF-8 or not, and stay as they are.)
inline std::filesystem::path FsPath(const std::string& path) {
#if defined(_WIN32)
  return std::filesystem::path(vel_text::Utf8ToUtf16(path));
#else
  return std::filesystem::path(path);
#endif
}

// A path given at build time (a source folder) as this program sees it:
// under wine a Linux path lies on drive Z:.
inline std::string NativePath(const std::string& path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
  return path;
}

class TempDir {
 public:
  explicit TempDir(const std::string& parent = DefaultParent()) {
    static std::atomic<unsigned> counter{0};
    std::mt19937_64 random(
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(counter++) << 48));
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::string candidate = parent + "/rovodaro-test-" + std::to_string(random() % 1000000000);
      std::error_code error;
      if (std::filesystem::create_directory(FsPath(candidate), error)) m_path = candidate;
    }
  }
  ~TempDir() {
    if (!m_path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FsPath(m_path), ignored);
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
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(m_path))) {
#if defined(_WIN32)
      names.push_back(vel_text::Utf16ToUtf8(entry.path().filename().u16string()));
#else
      names.push_back(entry.path().filename().string());
#endif
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string DefaultParent() {
#if defined(_WIN32)
    std::string folder = vel_text::Utf16ToUtf8(std::filesystem::temp_directory_path().u16string());
    std::replace(folder.begin(), folder.end(), '\\', '/');
    while (folder.size() > 3 && folder.back() == '/') folder.pop_back();
    return folder;
#else
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
#endif
  }

 private:
  std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether anything is at `path`, a dangling link too.
inline bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(FsPath(path), error).type() !=
         std::filesystem::file_type::not_found;
}

inline bool MakeDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(FsPath(path), error);
}

}  // namespace rovodaro_test
