// Damaged files: every truncation and every single-byte change of a small
// valid file in each form loads without a crash, a hang or a leak, gives a
// known error state, and leaves no value that refers outside the image.
// (Run under AddressSanitizer: every image is an exact-size heap block.)

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "files/files_test_util.h"
#include "files/key_image_builder.h"
#include "files/tree_dump.h"

namespace files_test {
namespace {

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A small file that holds every kind of record: keys nested and
// multi-dimensional, fixed and variable sizes, texts and lists.
std::vector<uint8_t> SmallFile(Form form) {
  ImageBuilder b(form, false);
  b.Header(u"D").Key(u"K", 2).Value(u"V", 2, 3, 1);
  for (uint8_t i = 0; i < 4; ++i) b.Element({i});
  b.Value(u"T", 1, 5, 0).TextElement(u"ab").TextElement(u"c");
  b.Value(u"L", 1, 6, 0);
  if (b.text()) {
    b.Element(Utf16Bytes(u"x") + std::vector<uint8_t>{0, 0}).Element({0, 0});
  } else {
    b.String(u"x").Nul().Nul();
  }
  b.Key(u"S", 1).Value(u"F", 1, 4, 2).Element({1, 2}).Element({3, 4}).EndKey();
  b.EndKey().Value(u"R", 1, 5, 4);  // a fixed-size text: "z" in either encoding's 4 bytes
  if (b.text())
    b.TextElement(u"z");
  else
    b.Raw({'z', 0, 0, 0});
  b.Terminator();
  return b.Bytes();
}

const std::set<unsigned> kKnownStates = {0, 16, 17, 22, 23, 24, 25, 26, 27, 28};

// Loads the image and reads every element of the tree; returns the state.
unsigned LoadAndWalk(const std::vector<uint8_t>& bytes, std::string* fault) {
  Loaded l(bytes);
  if (l.root()) {
    TreeDumper dumper(ImageBounds{l.image.data(), l.image.data() + l.image.size()});
    dumper.Dump(l.root());
    if (dumper.faults()) *fault = "a value refers outside the image";
  }
  if (l.key.GetErrorOffset() > bytes.size()) *fault = "the error offset lies outside the image";
  return l.state();
}

class Damage : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(AllForms, Damage, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

TEST_P(Damage, TheValidFileLoads) {
  const std::vector<uint8_t> file = SmallFile(GetParam());
  std::string fault;
  EXPECT_EQ(LoadAndWalk(file, &fault), 0u);
  EXPECT_EQ(fault, "");
  Loaded l(file);
  EXPECT_EQ(ElementBytes(l.root(), u"K\\S\\F", 0, 1), (std::vector<uint8_t>{3, 4}));
}

TEST_P(Damage, EveryTruncation) {
  const std::vector<uint8_t> file = SmallFile(GetParam());
  for (size_t n = 0; n < file.size(); ++n) {
    std::string fault;
    const unsigned state = LoadAndWalk(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(n)), &fault);
    EXPECT_TRUE(kKnownStates.count(state)) << n << ": " << state;
    EXPECT_EQ(fault, "") << "truncated to " << n;
  }
}

TEST_P(Damage, EverySingleByteChange) {
  const std::vector<uint8_t> file = SmallFile(GetParam());
  std::set<unsigned> seen;
  for (size_t i = 0; i < file.size(); ++i) {
    std::vector<uint8_t> damaged = file;
    for (int v = 0; v < 256; ++v) {
      if (v == file[i]) continue;
      damaged[i] = static_cast<uint8_t>(v);
      std::string fault;
      const unsigned state = LoadAndWalk(damaged, &fault);
      seen.insert(state);
      ASSERT_TRUE(kKnownStates.count(state)) << i << "=" << v << ": " << state;
      ASSERT_EQ(fault, "") << "byte " << i << " set to " << v;
    }
  }
  // The changes reach the header and the body's checks alike.
  EXPECT_TRUE(seen.count(17) && seen.count(22) && seen.count(23));
}

}  // namespace
}  // namespace files_test
