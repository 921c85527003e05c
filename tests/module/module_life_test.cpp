// The module writes "init rarazurorov.dll" when it is loaded into a process
// and "shutdown rarazurorov.dll" when it is unloaded, once each.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovodaro/trace_log.h"

namespace {

std::vector<std::u16string> g_lines;

void Collect(const char16_t* line, void*) { g_lines.emplace_back(line); }

class ModuleLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing has loaded the module yet: this program does not link it.
    ASSERT_EQ(nullptr, dlopen(RARAZUROROV_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD));
    g_lines.clear();
    vel_logging::SetTraceSink(&Collect, nullptr);
  }
  void TearDown() override { vel_logging::SetTraceSink(nullptr, nullptr); }
};

TEST_F(ModuleLifeTest, TracesInitAndShutdownOnceEach) {
  const std::vector<std::u16string> init = {u"init rarazurorov.dll"};
  const std::vector<std::u16string> both = {u"init rarazurorov.dll", u"shutdown rarazurorov.dll"};

  // Twice: a module loaded again starts its life again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    g_lines.clear();
    void* module = dlopen(RARAZUROROV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    EXPECT_EQ(init, g_lines);

    // A second reference neither loads nor traces anything.
    void* again = dlopen(RARAZUROROV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(module, again);
    ASSERT_EQ(0, dlclose(again));
    EXPECT_EQ(init, g_lines);

    ASSERT_EQ(0, dlclose(module)) << dlerror();
    EXPECT_EQ(both, g_lines);
    // Really gone: a module that cannot be unloaded would only say
    // goodbye at the exit of the process.
    EXPECT_EQ(nullptr, dlopen(RARAZUROROV_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD));
  }
}

}  // namespace
