// What the writer confirms reads back: in every form, a tree either reads
// back from the written bytes as it was, or the writer says it does not
// (IsExact) and what it had to leave out or mend still reads back as a
// sound file. Trees at the reader's limits (element sizes larger than the
// file, zero-filled storage above the reader's grant) read back equal.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/tree_dump.h"
#include "files/writer_test_util.h"

namespace files_test {
namespace {

class WriterExact : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(AllForms, WriterExact, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(FormName(info.param));
                         });

// Every case has a value "Kept" that must read back whatever else happens.
void AddKept(TGenericRegistryKeyImp* root) {
  const unsigned char bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  AddFilled(root, u"Kept", 4, 4, 1, bytes);
}

TGenericRegistryKeyPtr Scheme() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  AddKept(root);
  return root;
}

enum Forms : unsigned {
  kNone = 0,
  kAnsiForms = 1u << int(Form::kAnsiText) | 1u << int(Form::kAnsiBinary),
  kTextForms = 1u << int(Form::kAnsiText) | 1u << int(Form::kUnicodeText),
  kAllButUnicodeBinary = kAnsiForms | kTextForms,
  kEvery = 15,
};

struct InexactCase {
  const char* what;
  TGenericRegistryKeyPtr (*build)();
  unsigned inexactIn;  // the forms in which the writer must say so
  // What reads back (every form), beside "Kept".
  void (*check)(TGenericRegistryKeyImp* back, Form form);
};

const InexactCase kInexact[] = {
    {"a key of dimension 0",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       r->AddKey(u"None", 0);
       return r;
     },
     kEvery, [](TGenericRegistryKeyImp* back, Form) { EXPECT_FALSE(back->GetKey(u"None")); }},
    {"a value without elements",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       AddFilled(r, u"Empty", 3, 1, 0, nullptr);
       return r;
     },
     kEvery, [](TGenericRegistryKeyImp* back, Form) { EXPECT_EQ(back->HasValue(u"Empty"), 0u); }},
    {"a key whose name is empty",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       r->AddKey(u"K", 1);
       AddKept(r->GetKey(u"K"));
       TGenericRegistryKeyPtr proxy = ProxyNode::Over(r);
       static_cast<ProxyNode*>(proxy.operator->())->ShowChildAs(u"K", CVelStringT());
       return proxy;
     },
     kEvery, [](TGenericRegistryKeyImp* back, Form) { EXPECT_EQ(back->GetKeysCount(), 0); }},
    {"a value whose name is empty",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       AddFilled(r, u"V", 3, 1, 1, "x");
       TGenericRegistryKeyPtr proxy = ProxyNode::Over(r);
       static_cast<ProxyNode*>(proxy.operator->())->ShowValueAs(u"V", CVelStringT());
       return proxy;
     },
     kEvery, [](TGenericRegistryKeyImp* back, Form) { EXPECT_EQ(back->GetValuesCount(), 1); }},
    {"two keys of one name",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       r->AddKey(u"A", 1);
       r->AddKey(u"B", 1);
       TGenericRegistryKeyPtr proxy = ProxyNode::Over(r);
       static_cast<ProxyNode*>(proxy.operator->())->ShowChildAs(u"A", u"B");
       return proxy;
     },
     kEvery, [](TGenericRegistryKeyImp* back, Form) { EXPECT_EQ(back->GetKeysCount(), 1); }},
    {"a type code above 6",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       AddFilled(r, u"Seven", 7, 2, 1, "ab");
       return r;
     },
     kEvery,
     [](TGenericRegistryKeyImp* back, Form) {
       u64 h = back->HasValue(u"Seven");
       EXPECT_EQ(back->GetValueType(h), 0u);
       EXPECT_EQ(ElementBytes(back, u"Seven", 0), (std::vector<uint8_t>{'a', 'b'}));
     }},
    {"characters the ANSI code page lacks",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       r->AddKey(u"\u03a9mega", 1);
       AddFilled(r, u"T", 5, 0, 1, u"a\u4e2db");
       return r;
     },
     kAnsiForms,
     [](TGenericRegistryKeyImp* back, Form form) {
       const bool ansi = !IsUnicode(form);
       EXPECT_TRUE(back->GetKey(ansi ? u"?mega" : u"\u03a9mega"));
       EXPECT_EQ(ElementText(back, u"T", 0), ansi ? u"a?b" : u"a\u4e2db");
     }},
    {"a fixed-size text with bytes after its end",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       std::vector<uint8_t> bytes = Utf16Bytes(u"ab", 9);
       bytes[7] = 'x';
       bytes[8] = 'y';
       AddFilled(r, u"F", 5, 9, 1, bytes.data());
       return r;
     },
     kAllButUnicodeBinary,
     [](TGenericRegistryKeyImp* back, Form form) {
       std::vector<uint8_t> expected = Utf16Bytes(u"ab", 9);
       if (form == Form::kUnicodeBinary) expected[7] = 'x', expected[8] = 'y';
       EXPECT_EQ(ElementBytes(back, u"F", 0), expected);
     }},
    {"names and texts that text syntax cannot hold",
     [] {
       TGenericRegistryKeyPtr r = Scheme();
       r->AddKey(u" lead", 1);
       r->AddKey(u"//line", 1);
       r->AddKey(u"/*block", 1);
       AddFilled(r, u"a\r\nb", 3, 1, 1, "1");
       AddFilled(r, u"Texts", 5, 0, 1, u"  //x\r\r\ny");
       AddFilled(r, u"Fixed", 5, 16, 1, Utf16Bytes(u"/*f", 16).data());
       return r;
     },
     kTextForms,
     [](TGenericRegistryKeyImp* back, Form form) {
       const bool text = IsText(form);
       EXPECT_TRUE(back->GetKey(text ? u"lead" : u" lead"));
       EXPECT_TRUE(back->GetKey(text ? u"/line" : u"//line"));
       EXPECT_TRUE(back->GetKey(text ? u"*block" : u"/*block"));
       EXPECT_EQ(ElementBytes(back, text ? u"a\nb" : u"a\r\nb", 0), std::vector<uint8_t>{'1'});
       EXPECT_EQ(ElementText(back, u"Texts", 0), text ? u"/x\ny" : u"  //x\r\r\ny");
       EXPECT_EQ(ElementText(back, u"Fixed", 0), text ? u"*f" : u"/*f");
     }},
    {"fixed-size elements the node does not give",
     [] {
       TGenericRegistryKeyPtr r(new HoleNode);
       AddKept(r);
       AddFilled(r, u"B", 4, 3, 2, "abc");
       return r;
     },
     kEvery,
     [](TGenericRegistryKeyImp* back, Form) {
       EXPECT_EQ(ElementBytes(back, u"B", 0), (std::vector<uint8_t>{'a', 'b', 'c'}));
       EXPECT_EQ(ElementBytes(back, u"B", 1), (std::vector<uint8_t>{0, 0, 0}));
     }},
};

TEST_P(WriterExact, WhatCannotBeHeldIsLeftOutOrMendedAndSaidSo) {
  const Form form = GetParam();
  const unsigned bit = 1u << static_cast<int>(form);
  for (const InexactCase& c : kInexact) {
    SCOPED_TRACE(c.what);
    TGenericRegistryKeyPtr tree = c.build();
    const Written w = WriteTree(tree, form);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.exact, !(c.inexactIn & bit)) << w.reason;
    EXPECT_EQ(w.exact, w.reason.empty());
    ASSERT_EQ(w.state(), TInKey::esOk) << TInKey::DescribeError(w.state());
    EXPECT_EQ(ElementBytes(w.root(), u"Kept", 0), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    c.check(w.root(), form);
  }
}

TEST_P(WriterExact, ACommentThatTextSyntaxCannotHoldIsMended) {
  TGenericRegistryKeyPtr tree = Scheme();
  const Written w = WriteTree(tree, GetParam(), Walk::kDeepCopy, u"//settings");
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.state(), TInKey::esOk);
  EXPECT_EQ(w.exact, !IsText(GetParam())) << w.reason;
  EXPECT_EQ(w.back->key.GetFileComment(), IsText(GetParam()) ? u"/settings" : u"//settings");
  EXPECT_EQ(DumpTree(w.root()), DumpTree(tree));
}

// ---- the reader's limits ------------------------------------------------------

// A tree of one fixed-size text of `size` bytes in `dim` elements: short
// texts in text syntax, so that the file is much smaller than its storage.
TGenericRegistryKeyPtr FixedTexts(unsigned size, int dim, const char16_t* text) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  AddFilled(root, u"Fixed", 5, size, dim, Utf16Bytes(text, size).data());
  return root;
}

TEST_P(WriterExact, FixedSizeValuesLargerThanTheFileReadBackEqual) {
  TGenericRegistryKeyPtr tree = FixedTexts(520, 1, u"short");
  const Written w = WriteTree(tree, GetParam());
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.exact) << w.reason;
  ASSERT_EQ(w.state(), TInKey::esOk) << TInKey::DescribeError(w.state());
  EXPECT_EQ(DumpTree(w.root()), DumpTree(tree));
  EXPECT_GE(w.bytes.size(), 520u);
}

TEST_P(WriterExact, MoreZeroFilledStorageThanTheReaderGrantsReadsBackEqual) {
  // 272 empty texts of 64 KiB: a text file of a few KiB would ask for
  // 17 MiB of zero fill, more than the reader grants it.
  TGenericRegistryKeyPtr tree = FixedTexts(1u << 16, 272, u"");
  const Written w = WriteTree(tree, GetParam());
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.exact) << w.reason;
  ASSERT_EQ(w.state(), TInKey::esOk) << TInKey::DescribeError(w.state());
  EXPECT_EQ(DumpTree(w.root()), DumpTree(tree));
  if (IsText(GetParam())) {
    EXPECT_EQ(w.charge, 17ull << 20);
    // Not much larger than the reader needs it.
    EXPECT_LT(w.bytes.size(), (1u << 20) / 8 + 4096);
  }
}

// A block that continues a file keeps the grown file within the limits:
// the element size against the grown file, the zero fill against what the
// continued file was charged.
TEST_P(WriterExact, AppendedBlocksKeepTheGrownFileWithinTheLimits) {
  const Form form = GetParam();
  struct Case {
    const char* what;
    unsigned oldSize;  // the file's fixed-size text: element size ..
    int oldDim;        // .. and elements
    unsigned newSize;  // the one the block adds
    int newDim;
  } cases[] = {
      {"an element size larger than the file", 8, 1, 520, 1},
      {"zero fill over the grant", 1u << 20, 16, 1u << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGenericRegistryKeyPtr tree = FixedTexts(c.oldSize, c.oldDim, u"old");
    Written file = WriteTree(tree, form);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.state(), TInKey::esOk);
    TGenericRegistryKeyImp* root = file.root();
    AddFilled(root, u"Added", 5, c.newSize, c.newDim, Utf16Bytes(u"new", c.newSize).data());
    const Written grown = AppendAndReadBack(file, root, form);
    if (IsText(form)) {
      EXPECT_EQ(grown.charge,
                file.charge + static_cast<unsigned long long>(c.newSize) * c.newDim);
    }
  }
}

}  // namespace
}  // namespace files_test
