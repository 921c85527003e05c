// Module resources: a module built with rovodaro_add_resource, and this
// test program, which carries a resource of its own.

#include "rovodaro/module_resource.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <string>

#include "rovodaro/temp_dir.h"

namespace {

std::string Bytes(const unsigned char* data, unsigned size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string DataFile(const char* name) {
  return rovodaro_test::ReadFile(rovodaro_test::NativePath(ROVODARO_TEST_DATA_DIR) + "/" + name);
}

class ModuleResourceTest : public ::testing::Test {
 protected:
  // RTLD_GLOBAL puts the module's symbols into the global scope, where a
  // lookup on the main program would see them if it did not check the
  // owner of a symbol.
  void SetUp() override {
#if defined(_WIN32)
    const std::u16string path = vel_text::Utf8ToUtf16(rovodaro_test::NativePath(ROVODARO_TEST_MODULE));
    m_module = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
    ASSERT_NE(nullptr, m_module) << ::GetLastError();
#else
    m_module = static_cast<HINSTANCE>(dlopen(ROVODARO_TEST_MODULE, RTLD_NOW | RTLD_GLOBAL));
    ASSERT_NE(nullptr, m_module) << dlerror();
#endif
  }
  void TearDown() override {
#if defined(_WIN32)
    if (m_module) ::FreeLibrary(m_module);
#else
    if (m_module) dlclose(m_module);
#endif
  }
  HINSTANCE m_module = nullptr;
};

TEST_F(ModuleResourceTest, FindsResourcesOfAModuleByNumber) {
  const std::string allBytes = DataFile("all_bytes.bin");
  ASSERT_EQ(515u, allBytes.size());
  struct {
    unsigned number;
    std::string expected;
  } cases[] = {
      {7, allBytes},
      {8, ""},                                  // an empty file
      {9, DataFile("main_program.txt")},        // a file made during the build
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const unsigned char* data = nullptr;
    unsigned size = 12345;
    ASSERT_TRUE(rovodaro::FindModuleResource(m_module, c.number, data, size));
    EXPECT_NE(nullptr, data);
    EXPECT_EQ(c.expected, Bytes(data, size));
  }
}

TEST_F(ModuleResourceTest, MissingNumbersAreNotFound) {
  for (unsigned number : {0u, 1u, 10u, 70u, 4294967295u}) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
    unsigned size = 1;
    EXPECT_FALSE(rovodaro::FindModuleResource(m_module, number, data, size)) << number;
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
  }
}

// The main program (null module) has its own resource 7; the module's
// resources 8 and 9 are not the main program's, though they are visible
// in the global scope.
TEST_F(ModuleResourceTest, MainProgramResources) {
  const unsigned char* data = nullptr;
  unsigned size = 0;
  ASSERT_TRUE(rovodaro::FindModuleResource(nullptr, 7, data, size));
  EXPECT_EQ(DataFile("main_program.txt"), Bytes(data, size));

#if !defined(_WIN32)
  ASSERT_NE(nullptr, dlsym(RTLD_DEFAULT, "rovodaro_resource_9"));
#endif
  for (unsigned number : {8u, 9u, 1u}) {
    EXPECT_FALSE(rovodaro::FindModuleResource(nullptr, number, data, size)) << number;
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
  }

  // And the module's 7 is the module's.
  ASSERT_TRUE(rovodaro::FindModuleResource(m_module, 7, data, size));
  EXPECT_EQ(DataFile("all_bytes.bin"), Bytes(data, size));
}

}  // namespace
