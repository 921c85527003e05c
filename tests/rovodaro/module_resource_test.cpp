// Module resources: a module built with rovodaro_add_resource, and this
// test program, which carries a resource of its own.

#include "rovodaro/module_resource.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "rovodaro/temp_dir.h"

namespace {

std::string Bytes(const unsigned char* data, unsigned size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string DataFile(const char* name) {
  return rovodaro_test::ReadFile(std::string(ROVODARO_TEST_DATA_DIR) + "/" + name);
}

class ModuleResourceTest : public ::testing::Test {
 protected:
  // RTLD_GLOBAL puts the module's symbols into the global scope, where a
  // lookup on the main program would see them if it did not check the
  // owner of a symbol.
  void SetUp() override {
    m_module = dlopen(ROVODARO_TEST_MODULE, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(nullptr, m_module) << dlerror();
  }
  void TearDown() override {
    if (m_module) dlclose(m_module);
  }
  void* m_module = nullptr;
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

  ASSERT_NE(nullptr, dlsym(RTLD_DEFAULT, "rovodaro_resource_9"));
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
