// TInResKey and TUINT8Resource on a module that carries a key file as a
// resource (built from resource_tree.h, see CMakeLists.txt).

#include <gtest/gtest.h>

#include "resource_tree.h"
#include "support/module_loader.h"

namespace {

using sources_test::Dump;

class ResourceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, module) << loaded.Error(); }
  rovodaro_test::LoadedModule loaded{SOURCES_TEST_MODULE};
  HINSTANCE module = loaded.Handle();
};

TEST_F(ResourceKeyTest, LoadsTheTreeWithAnyComment) {
  TGenericRegistryKeyPtr expected = TSettingKeyScheme::CreateRoot(u"File Root");
  sources_test::BuildResourceTree(expected);
  TInResKey source(CVelStringT(u"defaults"), module, sources_test::kResourceNumber, nullptr);
  ASSERT_EQ(0u, source.GetErrorState());
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(root);
  EXPECT_EQ(Dump(expected), Dump(root));
  EXPECT_TRUE(sources_test::AllClean(root));
  EXPECT_EQ(CVelStringT(u"defaults"), source.GetName());
  EXPECT_EQ(CVelStringT(u"Module Defaults"), source.GetFileComment());
  EXPECT_EQ(0x200u, source.GetVersion());
  EXPECT_TRUE(source.IsUnicode());
  EXPECT_FALSE(source.IsTextFile());

  // The resource part describes the same bytes.
  const TUINT8Resource& resource = source;
  TUINT8Resource again(module, sources_test::kResourceNumber);
  EXPECT_GT(again.GetSize(), 20);
  EXPECT_EQ(again.GetSize(), resource.GetSize());
  EXPECT_EQ(static_cast<unsigned char*>(again), static_cast<unsigned char*>(resource));
  EXPECT_EQ(0xFF, static_cast<unsigned char*>(again)[0]);

  // A tree from a resource is written like any other: its values read in
  // place from the module's bytes until they are written.
  ASSERT_TRUE(sources_test::SetNumber(root, u"Defaults\\Version", 4));
  EXPECT_EQ(4u, sources_test::GetNumber(root, u"Defaults\\Version"));
  EXPECT_EQ(0xFF, static_cast<unsigned char*>(again)[0]);
}

TEST_F(ResourceKeyTest, MissingNumberGivesNoTree) {
  for (HINSTANCE where : {module, static_cast<HINSTANCE>(nullptr)}) {
    TInResKey source(CVelStringT(u"none"), where, 999, nullptr);
    EXPECT_EQ(16u, source.GetErrorState());
    EXPECT_FALSE(source.GetRoot());
    const TUINT8Resource& resource = source;
    EXPECT_EQ(0, resource.GetSize());
    EXPECT_EQ(nullptr, static_cast<unsigned char*>(resource));
  }
}

TEST_F(ResourceKeyTest, ResourceCopiesDescribeTheSameBytes) {
  TUINT8Resource first(module, sources_test::kResourceNumber);
  TUINT8Resource copy(first);
  TUINT8Resource assigned(module, 999);
  assigned = first;
  EXPECT_EQ(first.GetSize(), copy.GetSize());
  EXPECT_EQ(static_cast<unsigned char*>(first), static_cast<unsigned char*>(assigned));
}

}  // namespace
