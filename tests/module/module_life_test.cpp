// The module writes "init rarazurorov.dll" when it is loaded into a process
// and "shutdown rarazurorov.dll" when it is unloaded, once each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovodaro/trace_log.h"
#include "support/module_loader.h"

namespace {

using rovodaro_test::LoadedModule;

std::vector<std::u16string> g_lines;

void Collect(const char16_t* line, void*) { g_lines.emplace_back(line); }

class ModuleLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing has loaded the module yet: this program does not link it.
    ASSERT_FALSE(LoadedModule::IsLoaded(RARAZUROROV_MODULE_PATH));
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
    LoadedModule module(RARAZUROROV_MODULE_PATH);
    ASSERT_TRUE(module.Handle()) << module.Error();
    EXPECT_EQ(init, g_lines);

    // A second reference neither loads nor traces anything.
    {
      LoadedModule again(RARAZUROROV_MODULE_PATH);
      ASSERT_EQ(module.Handle(), again.Handle());
      ASSERT_TRUE(again.Unload()) << again.Error();
    }
    EXPECT_EQ(init, g_lines);

    ASSERT_TRUE(module.Unload()) << module.Error();
    EXPECT_EQ(both, g_lines);
    // Really gone: a module that cannot be unloaded would only say
    // goodbye at the exit of the process.
    EXPECT_FALSE(LoadedModule::IsLoaded(RARAZUROROV_MODULE_PATH));
  }
}

}  // namespace
