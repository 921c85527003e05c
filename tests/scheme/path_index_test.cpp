// The index of paths read in a tree: a read through it finds what the walk
// down finds after every kind of change to the keys on the way, from the
// root and from keys below it, a key that went is never reached through it,
// and hashes that paths share only cost walks down.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "rovodaro/fault_injection.h"
#include "scheme_test_util.h"

namespace {

typedef TSettingKeySchemeAccess Access;
using rovodaro_test::Call;
using rovodaro_test::ScopedFault;
using scheme_test::Byte;

// A root with A\B\C holding v = 1 and A\B\D holding w = 2.
struct PathTree {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top{root, 0};
  PathTree() {
    EXPECT_TRUE(top.SetValue(u"A\\B\\C\\v", Byte(1), 0, true, true));
    EXPECT_TRUE(top.SetValue(u"A\\B\\D\\w", Byte(2), 0, true, true));
  }
  TGenericRegistryKeyImp* Key(const char16_t* path) const {
    return TGenericRegistryKey(top, path, 0, false).GetRegistry();
  }
  // The byte of the value at `path`, -1 for none.
  int Read(const char16_t* path) const {
    TSimpleBinValue value;
    if (!top.GetValue(path, value, 0, false)) return -1;
    return value.GetValue()[0];
  }
};

TEST(PathIndex, ReadsFindWhatAChangeOnTheWayLeft) {
  struct Case {
    const char* change;
    std::function<void(PathTree&)> apply;
    int v, w;  // then A\B\C\v and A\B\D\w
    int renamed;  // A\X\C\v
  };
  const std::vector<Case> cases = {
      {"C deleted", [](PathTree& t) { t.Key(u"A\\B")->DeleteKey(u"C"); }, -1, 2, -1},
      {"A deleted", [](PathTree& t) { t.root->DeleteKey(u"A"); }, -1, -1, -1},
      {"B renamed X", [](PathTree& t) { t.Key(u"A")->RenameKey(u"B", u"X"); }, -1, -1, 1},
      {"C renamed to D's name and back",
       [](PathTree& t) {
         TGenericRegistryKeyImp* b = t.Key(u"A\\B");
         b->DeleteKey(u"D");
         b->RenameKey(u"C", u"D");
         b->RenameKey(u"D", u"C");
       },
       1, -1, -1},
      {"C renamed X and D renamed C",
       [](PathTree& t) {
         TGenericRegistryKeyImp* b = t.Key(u"A\\B");
         b->RenameKey(u"C", u"X");
         b->RenameKey(u"D", u"C");
       },
       -1, -1, -1},
      {"C made anew",
       [](PathTree& t) {
         t.Key(u"A\\B")->DeleteKey(u"C");
         t.top.SetValue(u"A\\B\\C\\v", Byte(7), 0, true, true);
       },
       7, 2, -1},
      {"B flushed", [](PathTree& t) { t.Key(u"A\\B")->Flush(); }, -1, -1, -1},
      {"root flushed", [](PathTree& t) { t.root->Flush(); }, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    PathTree t;
    for (int round = 0; round < 2; ++round) {  // the second through the index
      EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
      EXPECT_EQ(2, t.Read(u"A\\B\\D\\w"));
    }
    ASSERT_EQ(2u, Access::IndexedPaths(t.root));  // A\\B\\C and A\\B\\D
    c.apply(t);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(c.v, t.Read(u"A\\B\\C\\v"));
      EXPECT_EQ(c.w, t.Read(u"A\\B\\D\\w"));
      EXPECT_EQ(c.renamed, t.Read(u"A\\X\\C\\v"));
    }
  }
}

TEST(PathIndex, APathIsFiledFromItsSecondRead) {
  PathTree t;
  // R\S\x, made without path reads.
  ASSERT_TRUE(t.root->AddKey(u"R", 1));
  TGenericRegistryKeyImp* const r = t.root->GetKey(u"R");
  ASSERT_TRUE(r->AddKey(u"S", 1));
  TGenericRegistryKeyImp* const s = r->GetKey(u"S");
  ASSERT_NE(0u, s->AddValue(u"x", Byte(9), 1));
  const size_t filed = Access::IndexedPaths(t.root);
  EXPECT_EQ(9, t.Read(u"R\\S\\x"));  // walks, files nothing: a host reading once pays nothing
  EXPECT_EQ(filed, Access::IndexedPaths(t.root));
  EXPECT_FALSE(Access::PathMarked(s));
  EXPECT_EQ(9, t.Read(u"R\\S\\x"));  // walks and files R\\S, marking R and S
  EXPECT_EQ(filed + 1, Access::IndexedPaths(t.root));
  EXPECT_TRUE(Access::PathMarked(r) && Access::PathMarked(s));
  EXPECT_EQ(9, t.Read(u"R\\S\\x"));  // through the index
  EXPECT_EQ(filed + 1, Access::IndexedPaths(t.root));
}

// A value read again is filed by its whole path with its entry in its key;
// a read through the index finds what a search of the key finds after
// every kind of change to the key's values (entries that move, go or come
// back at the same place), and a path whose entry moved is filed again in
// the slot it had.
TEST(PathIndex, AValueReadAgainFollowsItsKeysValues) {
  struct Case {
    const char* change;
    std::function<void(PathTree&, TGenericRegistryKey&)> apply;
    int v, x;   // then A\B\C\v and A\B\C\x
    int filed;  // whole paths to C's values filed after the reads, -1: not counted
  };
  const std::vector<Case> cases = {
      {"v deleted", [](PathTree&, TGenericRegistryKey& c) { c.DeleteValue(u"v"); }, -1, -1, 1},
      {"a added before v (the entries move)",
       [](PathTree&, TGenericRegistryKey& c) { c.SetValue(u"a", Byte(5), 0, true, true); }, 1, -1,
       1},
      {"v deleted and made anew",
       [](PathTree&, TGenericRegistryKey& c) {
         c.DeleteValue(u"v");
         c.SetValue(u"v", Byte(7), 0, true, true);
       },
       7, -1, 1},
      {"v written", [](PathTree&, TGenericRegistryKey& c) { c.SetValue(u"v", Byte(8), 0, false, false); },
       8, -1, 1},
      {"v renamed x", [](PathTree&, TGenericRegistryKey& c) { c.RenameValue(u"v", u"x"); }, -1, 1,
       2},
      {"v renamed x and another value named v",
       [](PathTree&, TGenericRegistryKey& c) {
         c.SetValue(u"w", Byte(6), 0, true, true);
         c.RenameValue(u"v", u"x");
         c.RenameValue(u"w", u"v");
       },
       6, 1, 2},
      {"C flushed", [](PathTree& t, TGenericRegistryKey&) { t.Key(u"A\\B\\C")->Flush(); }, -1, -1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    PathTree t;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
    ASSERT_EQ(1u, Access::IndexedValuePaths(t.root));
    TGenericRegistryKey key(t.top, u"A\\B\\C", 0, false);
    c.apply(t, key);
    for (int round = 0; round < 3; ++round) {  // filed again, then through the index
      EXPECT_EQ(c.v, t.Read(u"A\\B\\C\\v"));
      EXPECT_EQ(c.x, t.Read(u"A\\B\\C\\x"));
      EXPECT_EQ(2, t.Read(u"A\\B\\D\\w"));
    }
    if (c.change[0] == 'a') {
      EXPECT_EQ(5, t.Read(u"A\\B\\C\\a"));
    }
    // C's and D's w: a path filed before its entry moved takes the slot it
    // had.
    if (c.filed >= 0) {
      EXPECT_EQ(static_cast<size_t>(c.filed) + 1, Access::IndexedValuePaths(t.root));
    }
  }
}

// At most kMaxValuePaths whole paths to values are filed; the values read
// beyond are found through their keys' part, and read the same.
TEST(PathIndex, WholePathsToValuesAreFiledUpToABound) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  const size_t count = Access::kMaxValuePaths + 100;
  auto pathOf = [](size_t i) {
    return u"K" + std::u16string(1, static_cast<char16_t>(u'a' + i % 200)) + u"\\v" +
           std::u16string(1, static_cast<char16_t>(u'a' + i / 200));
  };
  for (size_t i = 0; i < count; ++i)
    ASSERT_TRUE(top.SetValue(pathOf(i).c_str(), Byte(static_cast<unsigned char>(i)), 0, true, true));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < count; ++i) {
      TSimpleBinValue value;
      ASSERT_TRUE(top.GetValue(pathOf(i).c_str(), value, 0, false));
      ASSERT_EQ(static_cast<unsigned char>(i), value.GetValue()[0]);
    }
  }
  EXPECT_EQ(Access::kMaxValuePaths, Access::IndexedValuePaths(root));
  EXPECT_EQ(200u, Access::IndexedPaths(root));
}

// A host that reads each of its paths once files next to nothing: the marks
// of the paths read take a path read once for one read before only when
// another path's mark hides its own. 4,096 values, each in a key of its
// own, read once: 8,192 marks (their keys' parts and their whole paths).
TEST(PathIndex, PathsReadOnceAreSeldomFiled) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  constexpr size_t kPaths = 4096;
  auto pathOf = [](size_t i) {
    std::u16string path = u"K";
    for (const char c : std::to_string(i)) path += static_cast<char16_t>(c);
    return path + u"\\v";
  };
  // Made through the keys' handles: a write by a path from the root would
  // read its keys' part first.
  for (size_t i = 0; i < kPaths; ++i) {
    const std::u16string path = pathOf(i);
    const CVelStringT name(path.substr(0, path.size() - 2).c_str());
    ASSERT_TRUE(root->AddKey(name, 1));
    TGenericRegistryKey key(root->GetKey(name), 0);
    ASSERT_TRUE(key.SetValue(u"v", Byte(static_cast<unsigned char>(i)), 0, true, true));
  }
  for (size_t i = 0; i < kPaths; ++i) {
    TSimpleBinValue value;
    ASSERT_TRUE(top.GetValue(pathOf(i).c_str(), value, 0, false));
    ASSERT_EQ(static_cast<unsigned char>(i), value.GetValue()[0]);
  }
  // About 256 are expected (one mark in sixteen at the end, one in 32 on
  // average); marks eight times as dense file some 1,800.
  EXPECT_LE(Access::IndexedPaths(root) + Access::IndexedValuePaths(root), kPaths / 8);
  // Read again, the whole paths are filed (a mark is never lost), but for
  // the odd one whose probes of the table are full.
  for (size_t i = 0; i < kPaths; ++i) {
    TSimpleBinValue value;
    ASSERT_TRUE(top.GetValue(pathOf(i).c_str(), value, 0, false));
  }
  EXPECT_GE(Access::IndexedValuePaths(root), kPaths - kPaths / 100);
}

// Without memory for the copy of a path's text the path is not filed and no
// key is marked for it: the read itself succeeds, and the next one files it.
TEST(PathIndex, APathThatCannotBeKeptIsWalked) {
  PathTree t;  // its making read A\\B\\C\\v once
  // Taken without a path read, which would file A\\B\\C as well.
  TGenericRegistryKeyImp* const c = t.root->GetKey(u"A")->GetKey(u"B")->GetKey(u"C");
  {
    ScopedFault fault(Call::kMalloc, 1, ENOMEM, ScopedFault::kFromNth);
    EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));  // would file A\\B\\C
  }
  EXPECT_EQ(0u, Access::IndexedPaths(t.root));
  EXPECT_FALSE(Access::PathMarked(c));
  EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));  // files it now
  EXPECT_EQ(1u, Access::IndexedPaths(t.root));
  EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
}

TEST(PathIndex, LongNamesAreFiledAndPathsTooLongToCopyAreWalked) {
  PathTree t;
  // Two names alike in their first two groups of units, and a name that
  // makes a path too long for the copy that a read through the index takes.
  const std::u16string one = u"ParametricEqualizerBandOfTheLeftChannelOne",
                       two = u"ParametricEqualizerBandOfTheLeftChannelTwo";
  const std::u16string huge(70000, u'h');
  for (const std::u16string* name : {&one, &two, &huge}) {
    const std::u16string path = *name + u"\\K\\x";
    ASSERT_TRUE(t.top.SetValue(path.c_str(), Byte(name == &one ? 1 : name == &two ? 2 : 3), 0,
                               true, true));
  }
  const size_t filed = Access::IndexedPaths(t.root);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(1, t.Read((one + u"\\K\\x").c_str()));
    EXPECT_EQ(2, t.Read((two + u"\\K\\x").c_str()));
    EXPECT_EQ(3, t.Read((huge + u"\\K\\x").c_str()));
  }
  EXPECT_EQ(filed + 2, Access::IndexedPaths(t.root));  // one\\K and two\\K
}

// A read takes a path sixteen units at a time and compares it with what
// was filed a group at a time: names of every length, in paths of up to
// ten groups, beside names that differ from them in the last unit only
// and names one unit longer.
TEST(PathIndex, NamesOfEveryLengthFindTheirOwnKeys) {
  PathTree t;
  std::vector<std::u16string> names;
  for (size_t n = 1; n <= 49; ++n) {
    std::u16string name;
    for (size_t i = 0; i < n; ++i) name += static_cast<char16_t>(u'a' + i % 26);
    names.push_back(name);
    name.back() = u'Z';
    names.push_back(name);
  }
  // The name for two keys and the value: a value's name is searched for
  // from the end of the path.
  auto pathOf = [](const std::u16string& name) {
    return name + u"\\" + name + u"\\" + name;
  };
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(t.top.SetValue(pathOf(names[i]).c_str(), Byte(i), 0, true, true));
  const size_t filed = Access::IndexedPaths(t.root);
  for (int round = 0; round < 3; ++round) {  // walked, filed, through the index
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(static_cast<int>(i));
      EXPECT_EQ(static_cast<int>(i), t.Read(pathOf(names[i]).c_str()));
    }
  }
  EXPECT_EQ(filed + names.size(), Access::IndexedPaths(t.root));
  // A name missing its last unit is no key, and a value missing its name none.
  EXPECT_EQ(-1, t.Read((names[20] + u"\\" + names[20].substr(0, 10) + u"\\v").c_str()));
  EXPECT_EQ(-1, t.Read((names[20] + u"\\" + names[20] + u"\\").c_str()));
}

TEST(PathIndex, ALostKeyTakesTheIndexAndEveryMarkAlong) {
  PathTree t;
  // Taken without path reads, which would file them.
  TGenericRegistryKeyImp* const a = t.root->GetKey(u"A");
  TGenericRegistryKeyImp* const b = a->GetKey(u"B");
  TGenericRegistryKeyImp* const c = b->GetKey(u"C");
  EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
  EXPECT_EQ(1u, Access::IndexedPaths(t.root));
  EXPECT_TRUE(Access::PathMarked(t.root) && Access::PathMarked(a) && Access::PathMarked(b) &&
              Access::PathMarked(c));
  EXPECT_FALSE(Access::PathMarked(b->GetKey(u"D")));  // not read yet
  // Adding a key changes no path read before: the index stays.
  ASSERT_TRUE(b->AddKey(u"E", 1));
  EXPECT_EQ(1u, Access::IndexedPaths(t.root));
  ASSERT_TRUE(b->DeleteKey(u"E"));
  EXPECT_EQ(0u, Access::IndexedPaths(t.root));
  EXPECT_FALSE(Access::PathMarked(t.root) || Access::PathMarked(a) || Access::PathMarked(b) ||
               Access::PathMarked(c));
}

TEST(PathIndex, AKeyHeldPastItsDeletionIsNotReachedFromTheRoot) {
  PathTree t;
  const TGenericRegistryKeyPtr held = t.root->GetKey(u"A")->GetKey(u"B")->GetKey(u"C");
  EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
  ASSERT_TRUE(t.root->DeleteKey(u"A"));
  EXPECT_EQ(-1, t.Read(u"A\\B\\C\\v"));
  EXPECT_EQ(0u, Access::IndexedPaths(t.root));
  // The deleted key, emptied and detached, is a root of its own now, with
  // its own index.
  TGenericRegistryKey c(held, 0);
  ASSERT_TRUE(c.SetValue(u"K\\x", Byte(5), 0, true, true));
  TSimpleBinValue value;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(c.GetValue(u"K\\x", value, 0, false));
    EXPECT_EQ(5, value.GetValue()[0]);
  }
  EXPECT_EQ(1u, Access::IndexedPaths(held));
}

TEST(PathIndex, SpellingsOfAPathFindOneKey) {
  PathTree t;
  for (int round = 0; round < 3; ++round) {  // walked, filed, through the index
    EXPECT_EQ(1, t.Read(u"A\\B\\C\\v"));
    EXPECT_EQ(1, t.Read(u"A[0]\\B[0]\\C\\v"));  // an index names no other key
    EXPECT_EQ(1, t.Read(u"A\\B\\C\\v[2]"));      // nor another value
    EXPECT_EQ(-1, t.Read(u"A\\\\B\\C\\v"));      // an empty name
    EXPECT_EQ(-1, t.Read(u"A\\B\\C"));           // B has no value named C
    EXPECT_EQ(-1, t.Read(u"A\\B\\C\\v\\"));      // C\v is not a key
    EXPECT_EQ(-1, t.Read(u"a\\B\\C\\v"));        // names are compared exactly
    EXPECT_EQ(t.Key(u"A\\B\\C"), t.top.GetKeyOwner(u"A\\B\\C\\v", false));
  }
  // A\\B\\C; A[0]\\B[0]\\C, a text of its own for the same key; and A\\B as
  // the owner of a value C that it does not have.
  EXPECT_EQ(3u, Access::IndexedPaths(t.root));
}

// A node of a class of the host's: its children are its own business, so a
// path through it is never filed.
class HostNode : public TSettingKeyScheme {
 public:
  HostNode(const CVelStringT& name, TGenericRegistryKeyImp* parent)
      : TSettingKeyScheme(name, 1, 1, parent) {}
};

TEST(PathIndex, APathThroughAHostNodeIsWalkedEveryTime) {
  PathTree t;
  TGenericRegistryKeyImp* const a = t.root->GetKey(u"A");
  TGenericRegistryKeyPtr host(new HostNode(u"H", a));
  ASSERT_TRUE(Access::FileNode(a, host, false));
  ASSERT_TRUE(t.top.SetValue(u"A\\H\\I\\x", Byte(3), 0, true, true));
  const size_t filed = Access::IndexedPaths(t.root);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(3, t.Read(u"A\\H\\I\\x"));
  EXPECT_EQ(filed, Access::IndexedPaths(t.root));
  // A host key itself, reached through plain keys, is not filed either.
  ASSERT_TRUE(t.top.SetValue(u"A\\H\\y", Byte(4), 0, true, true));
  for (int round = 0; round < 2; ++round) EXPECT_EQ(4, t.Read(u"A\\H\\y"));
  EXPECT_EQ(filed, Access::IndexedPaths(t.root));
  // Nor a path read from a plain key below it: the host key's children
  // could change without a word to the index.
  ASSERT_TRUE(t.top.SetValue(u"A\\H\\I\\J\\z", Byte(5), 0, true, true));
  const TGenericRegistryKey i(t.top, u"A\\H\\I", 0, false);
  TSimpleBinValue value;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(i.GetValue(u"J\\z", value, 0, false));
    EXPECT_EQ(5, value.GetValue()[0]);
  }
  EXPECT_EQ(filed, Access::IndexedPaths(t.root));
  EXPECT_EQ(0u, Access::IndexedValuePaths(t.root));
  ASSERT_TRUE(t.top.DeleteValue(u"A\\H\\I\\x"));
  EXPECT_EQ(-1, t.Read(u"A\\H\\I\\x"));
}

// Two texts alike but for one unit, filed under one hash: the slot of the
// first is taken for it alone, whichever unit tells them apart, in every
// group of units (the texts are compared a word at a time), and for no
// text one unit shorter or longer, nor for the same text read from another
// key.
TEST(PathIndex, ASlotTellsTextsApartInEveryUnit) {
  for (size_t length = 1; length <= 49; ++length) {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
    const std::u16string first(length, u'k');
    ASSERT_TRUE(root->AddKey(first.c_str(), 1));
    TGenericRegistryKeyImp* const key = root->GetKey(first.c_str());
    Access::FileIndexed(root, 42, first, key);
    EXPECT_EQ(key, Access::FindIndexed(root, 42, first));
    EXPECT_EQ(nullptr, Access::FindIndexed(root, 42, first.substr(0, length - 1)));
    EXPECT_EQ(nullptr, Access::FindIndexed(root, 42, first + u"k"));
    EXPECT_EQ(nullptr, Access::FindIndexed(root, 42, first, key));  // read from another key
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << length << " units, unit " << at);
      std::u16string second = first;
      second[at] = u'q';
      EXPECT_EQ(nullptr, Access::FindIndexed(root, 42, second));
    }
  }
}

// A path read from a key below the root is filed for that key: the same
// text read from another key reaches that key's own child, and a change on
// the way below either key is seen through the index.
TEST(PathIndex, ReadsFromAKeyBelowTheRootAreFiledForThatKey) {
  PathTree t;
  ASSERT_TRUE(t.top.SetValue(u"X\\B\\C\\v", Byte(3), 0, true, true));
  const TGenericRegistryKey a(t.top, u"A", 0, false), x(t.top, u"X", 0, false);
  auto read = [](const TGenericRegistryKey& from, const char16_t* path) {
    TSimpleBinValue value;
    return from.GetValue(path, value, 0, false) ? value.GetValue()[0] : -1;
  };
  const size_t filed = Access::IndexedPaths(t.root);
  for (int round = 0; round < 3; ++round) {  // walked, filed, through the index
    EXPECT_EQ(1, read(a, u"B\\C\\v"));
    EXPECT_EQ(3, read(x, u"B\\C\\v"));
    EXPECT_EQ(2, read(a, u"B\\D\\w"));
    EXPECT_EQ(-1, read(x, u"B\\D\\w"));
  }
  EXPECT_EQ(filed + 3, Access::IndexedPaths(t.root));  // B\\C from A and from X, B\\D from A
  EXPECT_TRUE(Access::PathMarked(t.Key(u"X\\B\\C")) && Access::PathMarked(t.Key(u"X")));
  ASSERT_TRUE(t.Key(u"X\\B")->RenameKey(u"C", u"E"));
  EXPECT_EQ(0u, Access::IndexedPaths(t.root));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(1, read(a, u"B\\C\\v"));
    EXPECT_EQ(-1, read(x, u"B\\C\\v"));
    EXPECT_EQ(3, read(x, u"B\\E\\v"));
  }
  EXPECT_EQ(2u, Access::IndexedPaths(t.root));
  ASSERT_TRUE(t.Key(u"A")->DeleteKey(u"B"));
  EXPECT_EQ(-1, read(a, u"B\\C\\v"));
  EXPECT_EQ(3, read(x, u"B\\E\\v"));
}

// A read from a key far below the root walks down rather than climb to the
// root first: it reads the same, and nothing is filed.
TEST(PathIndex, ReadsFromKeysFarBelowTheRootAreWalked) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  std::vector<TGenericRegistryKeyImp*> chain = {root};  // chain[d]: the key d levels down
  for (int d = 1; d <= Access::kPlainRootLevels + 1; ++d) {
    ASSERT_TRUE(chain.back()->AddKey(u"L", 1));
    chain.push_back(chain.back()->GetKey(u"L"));
  }
  for (TGenericRegistryKeyImp* from : {chain[Access::kPlainRootLevels],
                                       chain[Access::kPlainRootLevels + 1]}) {
    TGenericRegistryKey key(from, 0);
    ASSERT_TRUE(key.SetValue(u"K\\x", Byte(6), 0, true, true));
    const size_t filed = Access::IndexedPaths(root);
    TSimpleBinValue value;
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(key.GetValue(u"K\\x", value, 0, false));
      EXPECT_EQ(6, value.GetValue()[0]);
    }
    EXPECT_EQ(from == chain[Access::kPlainRootLevels] ? filed + 1 : filed,
              Access::IndexedPaths(root));
    EXPECT_EQ(1u, Access::IndexedValuePaths(root));  // K\x from 64 levels down only
  }
}

TEST(PathIndex, KeysOfOneHashAreLeftToTheWalk) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  std::vector<std::u16string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(u"K" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    ASSERT_TRUE(root->AddKey(names.back().c_str(), 1));
    Access::FileIndexed(root, 42, names.back(), root->GetKey(names.back().c_str()));
  }
  const size_t filed = Access::IndexedPaths(root);
  EXPECT_GT(filed, 1u);
  EXPECT_LT(filed, names.size());  // a probe sequence has an end
  // The first key of the hash is proposed for every name and taken only
  // for its own; each is found by the walk down.
  size_t found = 0, marked = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    TGenericRegistryKeyImp* const key = root->GetKey(names[i].c_str());
    TGenericRegistryKeyImp* const proposed = Access::FindIndexed(root, 42, names[i]);
    EXPECT_TRUE(proposed == nullptr || proposed == key);
    if (proposed) ++found;
    EXPECT_EQ(nullptr, Access::FindIndexed(root, 43, names[i]));
    if (Access::PathMarked(key)) ++marked;
  }
  EXPECT_EQ(1u, found);
  EXPECT_EQ(filed, marked);
  for (const std::u16string& name : names) {
    EXPECT_EQ(root->GetKey(name.c_str()),
              TGenericRegistryKey(root, 0).GetKeyOwner((name + u"\\x").c_str(), false));
  }
  ASSERT_TRUE(root->DeleteKey(names[0].c_str()));
  EXPECT_EQ(0u, Access::IndexedPaths(root));
  EXPECT_FALSE(Access::PathMarked(root));
  for (size_t i = 1; i < names.size(); ++i) EXPECT_FALSE(Access::PathMarked(root->GetKey(names[i].c_str())));
}

}  // namespace
