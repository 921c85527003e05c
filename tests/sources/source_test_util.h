// tests/sources/source_test_util.h
//
// The fixture of the key source tests: a directory for one test, with a
// folder of its own for temporary files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rovodaro/temp_dir.h"
#include "tree_helpers.h"

namespace sources_test {

// Whether two dumps (Dump) are the same tree; a difference is shown by its
// first line, as whole dumps are too long to compare by eye.
inline ::testing::AssertionResult SameTree(const std::string& expected,
                                           const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t begin = 0;
  for (int line = 1;; ++line) {
    const size_t endExpected = expected.find('\n', begin);
    const size_t endActual = actual.find('\n', begin);
    const std::string a = expected.substr(begin, endExpected - begin);
    const std::string b = actual.substr(begin, endActual - begin);
    if (a != b || endExpected == std::string::npos || endActual == std::string::npos)
      return ::testing::AssertionFailure() << "the trees differ at line " << line << ":\n  expected "
                                           << a.substr(0, 160) << "\n  actual   "
                                           << b.substr(0, 160);
    begin = endExpected + 1;
  }
}

// A directory for one test, with a folder of its own for temporary files
// ($TMPDIR points there while the fixture lives), so that a test sees every
// file a save leaves behind.
class SourcesDir : public ::testing::Test {
 protected:
  // The test's directory in `parent` (default: $TMPDIR or /tmp).
  explicit SourcesDir(const std::string& parent = rovodaro_test::TempDir::DefaultParent())
      : dir(parent) {}

  // A file system in memory where the system offers one, for tests that
  // make very many saves (syncs cost nothing there; what a killed process
  // leaves is the same), else the default.
  static std::string MemoryFolder() {
    struct stat info;
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0)
      return "/dev/shm";
    return rovodaro_test::TempDir::DefaultParent();
  }

  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    scratch = dir.Path("scratch");
    ASSERT_EQ(0, ::mkdir(scratch.c_str(), 0700));
    const char* old = std::getenv("TMPDIR");
    hadTmp = old != nullptr;
    if (old) oldTmp = old;
    ::setenv("TMPDIR", scratch.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp)
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::string Path(const std::string& name) const { return dir.Path(name); }
  std::u16string Wide(const std::string& name) const { return dir.Wide(name); }
  std::string Bytes(const std::string& name) const { return rovodaro_test::ReadFile(Path(name)); }

  // The names in the test directory besides the scratch folder, and
  // whether the scratch folder is empty.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const std::string& name : dir.List())
      if (name != "scratch") names.push_back(name);
    return names;
  }
  bool ScratchEmpty() const { return NamesIn(scratch).empty(); }
  // The names in a directory, sorted.
  static std::vector<std::string> NamesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes the sample tree to `name` in the given form.
  void WriteSample(const std::string& name, bool text = false, unsigned long version = 0x200,
                   const char16_t* comment = u"Sample") {
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
    BuildSample(tree);
    ASSERT_TRUE(WriteTree(tree, Path(name), comment, text, version));
  }

  // The sample tree as a file; a text file carries "Save As Text" = 1 so
  // that saves keep its form.
  void WriteForm(const std::string& name, bool text, unsigned long version) {
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"tree");
    BuildSample(tree);
    if (text) {
      ASSERT_TRUE(SetByte(tree, kSaveAsText, 1));
    }
    ASSERT_TRUE(WriteTree(tree, Path(name), u"Sample", text, version));
  }

  // The tree of a fresh read-only load of `name`, and its error state.
  std::string Reload(const std::string& name, unsigned* error = nullptr) const {
    TInFileKey again(Wide(name).c_str(), u"", nullptr, false, 0);
    if (error) *error = again.GetErrorState();
    return Dump(again.GetRoot());
  }

  rovodaro_test::TempDir dir;
  std::string scratch;
  bool hadTmp = false;
  std::string oldTmp;
};

}  // namespace sources_test
