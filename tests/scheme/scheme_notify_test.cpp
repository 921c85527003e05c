// Notification: registration lists, mask merging and withdrawal with their
// descent rules, grcSubtree spreading, the order of events per operation,
// the target's own list, and dispatch that survives what callbacks do
// (the sanitizer build checks the lifetimes).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scheme_test_util.h"

namespace {

using scheme_test::Byte;
using scheme_test::RecordingTarget;
using scheme_test::Value;

typedef TSettingKeySchemeAccess Access;
typedef std::vector<std::string> Log;

// r with children C1 (dimension 2) and C2, and G below C1.
class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root->AddKey(u"C1", 2));
    ASSERT_TRUE(root->AddKey(u"C2", 1));
    c1 = root->GetKey(u"C1");
    c2 = root->GetKey(u"C2");
    ASSERT_TRUE(c1->AddKey(u"G", 3));
    g = c1->GetKey(u"G");
  }
  unsigned MaskOf(TGenericRegistryKeyImp* node, const TGenRegKeyNotifyTarget& t) {
    return Access::MaskOf(node, t);
  }

  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"r");
  TGenericRegistryKeyImp* c1 = nullptr;
  TGenericRegistryKeyImp* c2 = nullptr;
  TGenericRegistryKeyImp* g = nullptr;
  Log log;
  RecordingTarget a{&log, "A"};
  RecordingTarget b{&log, "B"};
};

// --- Registration and withdrawal ------------------------------------------

TEST_F(Notify, MasksMergeInTheFirstPlace) {
  EXPECT_TRUE(root->RegisterNotify(a, grcAddKey));
  EXPECT_TRUE(root->RegisterNotify(b, grcAddKey));
  EXPECT_TRUE(root->RegisterNotify(a, grcAddValue));
  EXPECT_EQ(2, Access::EntryCount(root));
  EXPECT_EQ(unsigned(grcAddKey | grcAddValue), MaskOf(root, a));
  root->AddValue(u"v", Byte(0), 1);
  ASSERT_TRUE(root->AddKey(u"N", 1));
  EXPECT_EQ((Log{"A addValue v dim=1 key=r type=3 size=1", "A addKey N r", "B addKey N r"}), log);
  root->UnRegisterNotify(a, grcAll);
  root->UnRegisterNotify(b, grcAll);
}

TEST_F(Notify, SubtreeRegistrationReachesEveryDescendant) {
  root->RegisterNotify(a, grcSubtree | grcSetValue);
  for (TGenericRegistryKeyImp* node : {static_cast<TGenericRegistryKeyImp*>(root), c1, c2, g})
    EXPECT_EQ(unsigned(grcSubtree | grcSetValue), MaskOf(node, a)) << scheme_test::NameOf(node);
  // Instance 1 of C1 holds G instances 3..5: G[2] below C1[1] is total 5.
  u64 h = g->AddValue(u"gain", Byte(0), 2);
  const unsigned char one = 1;
  ASSERT_TRUE(g->SetValue(h, 1, 5, &one));
  EXPECT_EQ((Log{"A setValue gain[1] G#5"}), log);
  // A key added later gets the entry of its parent, here without
  // grcAddKey: the addition itself is not told.
  log.clear();
  ASSERT_TRUE(c2->AddKey(u"Late", 1));
  TGenericRegistryKeyImp* late = c2->GetKey(u"Late");
  EXPECT_EQ(unsigned(grcSubtree | grcSetValue), MaskOf(late, a));
  EXPECT_TRUE(log.empty());
  h = late->AddValue(u"x", Byte(0), 1);
  ASSERT_TRUE(late->SetValue(h, 0, 0, &one));
  EXPECT_EQ((Log{"A setValue x[0] Late#0"}), log);
  // Withdrawing everything at the top removes every entry below.
  root->UnRegisterNotify(a, grcAll);
  for (TGenericRegistryKeyImp* node : {static_cast<TGenericRegistryKeyImp*>(root), c1, c2, g, late})
    EXPECT_EQ(0, Access::EntryCount(node)) << scheme_test::NameOf(node);
  log.clear();
  const unsigned char two = 2;
  ASSERT_TRUE(late->SetValue(h, 0, 0, &two));
  EXPECT_TRUE(log.empty());
}

TEST_F(Notify, SubtreeAloneHearsNothingButSpreads) {
  root->RegisterNotify(a, grcSubtree);
  EXPECT_EQ(unsigned(grcSubtree), MaskOf(g, a));
  EXPECT_EQ(1, Access::EntryCount(g));
  g->AddValue(u"v", Byte(1), 1);
  ASSERT_TRUE(g->AddKey(u"New", 1));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(unsigned(grcSubtree), MaskOf(g->GetKey(u"New"), a));
  // A later registration with change bits and without grcSubtree still
  // descends: the merged mask keeps grcSubtree.
  root->RegisterNotify(a, grcAddValue);
  EXPECT_EQ(unsigned(grcSubtree | grcAddValue), MaskOf(g->GetKey(u"New"), a));
  root->UnRegisterNotify(a, grcAll);
}

TEST_F(Notify, WithdrawalDescentRules) {
  // An entry left with grcSubtree alone is removed, and the withdrawal
  // goes on into the children.
  root->RegisterNotify(a, grcSubtree | grcSetValue);
  EXPECT_TRUE(root->UnRegisterNotify(a, grcSetValue));
  for (TGenericRegistryKeyImp* node : {static_cast<TGenericRegistryKeyImp*>(root), c1, c2, g})
    EXPECT_EQ(0, Access::EntryCount(node)) << scheme_test::NameOf(node);

  // An entry without grcSubtree that keeps a bit stops the descent.
  root->RegisterNotify(a, grcAddKey | grcAddValue);
  c1->RegisterNotify(a, grcAddValue);
  EXPECT_TRUE(root->UnRegisterNotify(a, grcAddValue));
  EXPECT_EQ(unsigned(grcAddKey), MaskOf(root, a));
  EXPECT_EQ(unsigned(grcAddValue), MaskOf(c1, a));

  // With no entry (or no change) at a node the withdrawal descends: B is
  // registered on G alone and withdrawn from the top.
  g->RegisterNotify(b, grcAddKey);
  EXPECT_TRUE(root->UnRegisterNotify(b, grcAll));
  EXPECT_EQ(0u, MaskOf(g, b));
  // A withdrawal that changes nothing at the node descends too.
  EXPECT_TRUE(root->UnRegisterNotify(a, grcSetValue));
  EXPECT_EQ(unsigned(grcAddKey), MaskOf(root, a));
  EXPECT_EQ(unsigned(grcAddValue), MaskOf(c1, a));
  // The top entry goes and carries no grcSubtree: C1 keeps its own.
  EXPECT_TRUE(root->UnRegisterNotify(a, grcAll));
  EXPECT_EQ(0, Access::EntryCount(root));
  EXPECT_EQ(unsigned(grcAddValue), MaskOf(c1, a));
  c1->UnRegisterNotify(a, grcAll);
}

TEST_F(Notify, TwoTargetsHearEveryEventInRegistrationOrder) {
  c2->RegisterNotify(b, grcAll);
  c2->RegisterNotify(a, grcAll);
  u64 h = c2->AddValue(u"v", Byte(1), 1);
  ASSERT_TRUE(c2->RenameValue(h, u"w"));
  ASSERT_TRUE(c2->DeleteValue(h));
  EXPECT_EQ((Log{
                "B setValue v[0] C2#0", "A setValue v[0] C2#0",
                "B addValue v dim=1 key=C2 type=3 size=1", "A addValue v dim=1 key=C2 type=3 size=1",
                "B delValue v dim=1 key=C2 type=3 size=1", "A delValue v dim=1 key=C2 type=3 size=1",
                "B addValue w dim=1 key=C2 type=3 size=1", "A addValue w dim=1 key=C2 type=3 size=1",
                "B delValue w dim=1 key=C2 type=3 size=1", "A delValue w dim=1 key=C2 type=3 size=1",
            }),
            log);
  c2->UnRegisterNotify(a, grcAll);
  c2->UnRegisterNotify(b, grcAll);
}

// --- Order of events per operation ------------------------------------------

TEST_F(Notify, EventsOfEachOperation) {
  a.Reg(root, grcAll);  // grcAll carries grcSubtree: the whole tree
  const unsigned char one = 1;
  struct Step {
    const char* what;
    std::function<void()> run;
    Log expected;
  } steps[] = {
      {"add key", [&] { ASSERT_TRUE(c2->AddKey(u"K", 1)); }, {"A addKey K C2"}},
      {"add value of 2 elements on 6 instances of G",
       [&] { g->AddValue(u"v", Byte(1), 2); },
       {"A setValue v[0] G#0", "A setValue v[1] G#0", "A setValue v[0] G#1",
        "A setValue v[1] G#1", "A setValue v[0] G#2", "A setValue v[1] G#2",
        "A setValue v[0] G#3", "A setValue v[1] G#3", "A setValue v[0] G#4",
        "A setValue v[1] G#4", "A setValue v[0] G#5", "A setValue v[1] G#5",
        "A addValue v dim=2 key=G type=3 size=1"}},
      {"write equal bytes",
       [&] {
         u64 h = g->HasValue(u"v");
         g->SetValue(h, 0, 4, &one);
       },
       {}},
      {"rename key", [&] { ASSERT_TRUE(root->RenameKey(u"C2", u"D")); },
       {"A delKey C2 r", "A addKey D r"}},
      {"delete key with content", [&] { ASSERT_TRUE(root->DeleteKey(u"C1")); },
       {"A delValue v dim=2 key=G type=3 size=1", "A delKey G C1", "A delKey C1 r"}},
      {"flush", [&] {
         root->AddValue(u"rv", Byte(1), 1);
         root->Flush();
       },
       {"A setValue rv[0] r#0", "A addValue rv dim=1 key=r type=3 size=1",
        "A delValue rv dim=1 key=r type=3 size=1", "A delKey K D", "A delKey D r"}},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    log.clear();
    step.run();
    EXPECT_EQ(step.expected, log);
  }
}

TEST_F(Notify, RenamedKeyIsReregisteredWithTheParentsMask) {
  root->RegisterNotify(a, grcSubtree | grcAddKey | grcDeleteKey);
  c1->RegisterNotify(b, grcSetValue);  // its own, kept through the rename
  ASSERT_TRUE(root->RenameKey(u"C1", u"E"));
  EXPECT_EQ(unsigned(grcSubtree | grcAddKey | grcDeleteKey), MaskOf(c1, a));
  EXPECT_EQ(unsigned(grcSubtree | grcAddKey | grcDeleteKey), MaskOf(g, a));
  EXPECT_EQ(unsigned(grcSetValue), MaskOf(c1, b));
  root->UnRegisterNotify(a, grcAll);
  c1->UnRegisterNotify(b, grcAll);
}

TEST_F(Notify, DirtyBitsAreSetWithoutTargets) {
  root->ClearDirty(true);
  ASSERT_TRUE(c1->AddKey(u"N", 1));
  EXPECT_EQ(unsigned(grcAddKey), c1->GetKey(u"N")->IsDirty());
  EXPECT_EQ(unsigned(grcAddKey), root->IsDirty());
  EXPECT_EQ(0u, c2->IsDirty());
  root->ClearDirty(true);
  ASSERT_TRUE(c1->DeleteKey(u"N"));
  EXPECT_EQ(unsigned(grcDeleteKey), c1->IsDirty());
  EXPECT_EQ(unsigned(grcDeleteKey), root->IsDirty());
  EXPECT_EQ(0u, g->IsDirty());
}

// --- The target's own list --------------------------------------------------

TEST_F(Notify, TargetListKeepsOneEntryPerRegister) {
  a.Reg(c2, grcAddValue);
  a.Reg(c2, grcDeleteValue);
  EXPECT_EQ(2, a.CountRegistrations(c2));
  EXPECT_EQ(1, Access::EntryCount(c2));
  EXPECT_EQ(unsigned(grcAddValue | grcDeleteValue), MaskOf(c2, a));
  a.UnReg(c2, grcAddValue);
  EXPECT_EQ(2, a.CountRegistrations(c2));
  u64 h = c2->AddValue(u"v", Byte(0), 1);
  c2->DeleteValue(h);
  EXPECT_EQ((Log{"A delValue v dim=1 key=C2 type=3 size=1"}), log);
  a.Reg(nullptr, grcAll);  // nothing
  EXPECT_EQ(0, a.CountRegistrations(nullptr));
}

TEST_F(Notify, DeletedListedKeyLeavesTheList) {
  TGenericRegistryKeyPtr held(c2);
  a.Reg(c2, grcSetValue);
  a.Reg(root, grcDeleteKey);
  EXPECT_EQ(3u, held->GetRefsCount());  // map, held, entry
  ASSERT_TRUE(root->DeleteKey(u"C2"));
  EXPECT_EQ(0, a.CountRegistrations(held));
  EXPECT_EQ(1, a.CountRegistrations(root));
  EXPECT_EQ(1u, held->GetRefsCount());
  EXPECT_EQ(0, Access::EntryCount(held));  // the last entry withdrew
}

TEST_F(Notify, DeletedKeyWithTwoEntriesKeepsOne) {
  TGenericRegistryKeyPtr held(c2);
  a.Reg(c2, grcSetValue);
  a.Reg(c2, grcAddValue);
  a.Reg(root, grcDeleteKey);
  EXPECT_EQ(4u, held->GetRefsCount());  // map, held, two entries
  ASSERT_TRUE(root->DeleteKey(u"C2"));
  EXPECT_EQ(1, a.CountRegistrations(held));
  EXPECT_EQ(2u, held->GetRefsCount());
  // The remaining entry keeps the registration: a held key still tells.
  held->AddValue(u"v", Byte(1), 1);
  EXPECT_EQ((Log{"A delKey C2 r", "A setValue v[0] C2#0", "A addValue v dim=1 key=C2 type=3 size=1"}),
            log);
}

TEST_F(Notify, DestroyedTargetIsWithdrawnEverywhere) {
  auto* t = new RecordingTarget(&log, "T");
  t->Reg(root, grcAll);
  t->Reg(g, grcSetValue);
  delete t;  // later changes must reach no code of it (sanitizer build)
  for (TGenericRegistryKeyImp* node : {static_cast<TGenericRegistryKeyImp*>(root), c1, c2, g})
    EXPECT_EQ(0, Access::EntryCount(node)) << scheme_test::NameOf(node);
  g->AddValue(u"v", Byte(1), 1);
  ASSERT_TRUE(root->DeleteKey(u"C1"));
  EXPECT_TRUE(log.empty());
}

// A target registered on both a key and its parent is withdrawn from the
// key when it is renamed (reported as a deletion): otherwise its
// registration on the renamed key would outlive it.
TEST_F(Notify, RenamedKeyHoldsNoRegistrationOfADeadTarget) {
  auto* t = new RecordingTarget(&log, "T");
  t->Reg(root, grcDeleteKey | grcAddKey);
  t->Reg(c2, grcSetValue | grcAddValue);
  ASSERT_TRUE(root->RenameKey(u"C2", u"Renamed"));
  EXPECT_EQ(0, t->CountRegistrations(c2));
  EXPECT_EQ(0, Access::EntryCount(c2));
  delete t;
  c2->AddValue(u"v", Byte(1), 1);  // reaches nobody
  EXPECT_EQ((Log{"T delKey C2 r", "T addKey Renamed r"}), log);
}

// A deleted subtree that a host still holds loses what the parent's
// grcSubtree registrations spread there.
TEST_F(Notify, HeldDeletedSubtreeHoldsNoRegistrationOfADeadTarget) {
  TGenericRegistryKeyPtr held(g);
  auto* t = new RecordingTarget(&log, "T");
  t->Reg(root, grcSubtree | grcSetValue);
  ASSERT_TRUE(c1->DeleteKey(u"G"));
  EXPECT_EQ(0, Access::EntryCount(held));
  delete t;
  held->AddValue(u"v", Byte(1), 1);
  EXPECT_TRUE(log.empty());
}

// --- Callbacks that change the list or the tree -----------------------------

TEST_F(Notify, CallbackRegisteringAndWithdrawingOnTheDispatchingNode) {
  RecordingTarget late(&log, "L");
  a.action = [&](const std::string& line) {
    if (line.rfind("addKey", 0) != 0) return;
    c2->RegisterNotify(late, grcAddKey);    // hears the next event, not this one
    c2->UnRegisterNotify(b, grcAll);        // skipped from now on
  };
  c2->RegisterNotify(a, grcAddKey);
  c2->RegisterNotify(b, grcAddKey);
  ASSERT_TRUE(c2->AddKey(u"X", 1));
  a.action = nullptr;
  ASSERT_TRUE(c2->AddKey(u"Y", 1));
  EXPECT_EQ((Log{"A addKey X C2", "A addKey Y C2", "L addKey Y C2"}), log);
  c2->UnRegisterNotify(a, grcAll);
  c2->UnRegisterNotify(late, grcAll);
}

// A target that dies inside its own callback, as the last thing it does.
class SelfDestroyingTarget : public RecordingTarget {
 public:
  SelfDestroyingTarget(Log* log, bool* dead) : RecordingTarget(log, "S"), m_dead(dead) {}
  void NotifyAddKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    RecordingTarget::NotifyAddKey(key, parent);
    bool* dead = m_dead;
    delete this;
    *dead = true;
  }

 private:
  bool* m_dead;
};

TEST_F(Notify, CallbackDestroyingTargetsRegisteredThere) {
  auto* victim = new RecordingTarget(&log, "V");
  bool selfDead = false;
  auto* self = new SelfDestroyingTarget(&log, &selfDead);
  a.action = [&](const std::string&) {
    delete victim;  // withdraws: registered through Register
    victim = nullptr;
  };
  a.Reg(c2, grcAddKey | grcSubtree);
  self->Reg(c2, grcAddKey | grcSubtree);
  victim->Reg(c2, grcAddKey | grcSubtree);
  ASSERT_TRUE(c2->AddKey(u"X", 1));
  EXPECT_EQ((Log{"A addKey X C2", "S addKey X C2"}), log);
  EXPECT_EQ(nullptr, victim);
  EXPECT_TRUE(selfDead);
  // Only A spread to the new key.
  EXPECT_EQ(1, Access::EntryCount(c2->GetKey(u"X")));
  EXPECT_EQ(1, Access::EntryCount(c2));
}

TEST_F(Notify, ManyTargetsWithdrawingEachOther) {
  std::vector<std::unique_ptr<RecordingTarget>> targets;
  for (int i = 0; i < 40; ++i) {
    targets.emplace_back(new RecordingTarget(&log, "T" + std::to_string(i)));
    targets.back()->Reg(c2, grcAddValue);
  }
  // The first withdraws every odd one while the dispatch runs.
  targets[0]->action = [&](const std::string&) {
    for (int i = 1; i < 40; i += 2) targets[i]->UnReg(c2, grcAll);
  };
  c2->AddValue(u"v", Byte(0), 1);
  ASSERT_EQ(20u, log.size());
  for (int i = 0; i < 20; ++i) EXPECT_EQ("T" + std::to_string(2 * i) + " addValue v dim=1 key=C2 type=3 size=1", log[i]);
}

// A write whose callback deletes the key it writes, through the parent,
// while nobody else holds the key.
TEST_F(Notify, CallbackDeletingTheWrittenKey) {
  u64 h = g->AddValue(u"v", Byte(0), 1);
  a.action = [&](const std::string& line) {
    if (line.rfind("setValue", 0) == 0) c1->DeleteKey(u"G");
  };
  g->RegisterNotify(a, grcSetValue);
  g->RegisterNotify(b, grcSetValue);
  const unsigned char one = 1;
  EXPECT_TRUE(g->SetValue(h, 0, 1, &one));
  EXPECT_EQ(nullptr, c1->GetKey(u"G"));  // and G is gone now
  EXPECT_EQ((Log{"A setValue v[0] G#1", "B setValue v[0] G#1"}), log);
}

// The same with storage read from a file, which copies itself on the first
// write.
TEST_F(Notify, CallbackDeletingTheKeyOfAFileValue) {
  static const unsigned char image[6] = {1, 2, 3, 4, 5, 6};
  TKeyValueArrayDescriptor* d = TConstSizeInFileKeyValueArrayDescr::Create(
      Access::Scheme(g), u"f", 4, 1, 1, 6, image);
  ASSERT_NE(0u, Access::FileValue(g, u"f", d, false, true));
  a.action = [&](const std::string&) { root->DeleteKey(u"C1"); };
  g->RegisterNotify(a, grcSetValue);
  u64 h = reinterpret_cast<u64>(d);
  const unsigned char nine = 9;
  EXPECT_TRUE(g->SetValue(h, 0, 2, &nine));
  EXPECT_EQ(nullptr, root->GetKey(u"C1"));
  EXPECT_EQ((Log{"A setValue f[0] G#2"}), log);
}

// A rename reports a deletion, then an addition: a callback of the first
// that deletes the renaming node through its parent must not leave the
// second on freed memory.
TEST_F(Notify, RenameSurvivesDeletionOfTheRenamingNode) {
  ASSERT_TRUE(g->AddKey(u"old", 1));
  a.action = [&](const std::string& line) {
    if (line.rfind("delKey old", 0) == 0) c1->DeleteKey(u"G");
  };
  g->RegisterNotify(a, grcDeleteKey | grcAddKey);
  EXPECT_TRUE(g->RenameKey(u"old", u"new"));
  EXPECT_EQ(nullptr, c1->GetKey(u"G"));
  EXPECT_EQ((Log{"A delKey old G", "A addKey new G"}), log);
}

// Replacing a key of another dimension through a handle: a callback of the
// deletion that deletes the owner key through its parent leaves the
// addition to a live owner, made again on the path.
TEST_F(Notify, HandleReplaceSurvivesDeletionOfTheOwner) {
  ASSERT_TRUE(g->AddKey(u"K", 1));
  a.action = [&](const std::string& line) {
    if (line.rfind("delKey K", 0) == 0) c1->DeleteKey(u"G");
  };
  g->RegisterNotify(a, grcDeleteKey);
  TGenericRegistryKey top(root, 0);
  EXPECT_TRUE(top.AddKey(u"C1\\G\\K", 2, true));
  TGenericRegistryKeyImp* made = c1->GetKey(u"G");
  ASSERT_NE(nullptr, made);
  ASSERT_NE(nullptr, made->GetKey(u"K"));
  EXPECT_EQ(2, made->GetKey(u"K")->GetKeyDim());
  EXPECT_EQ((Log{"A delKey K G"}), log);
}

TEST_F(Notify, CallbackDeletingTheAddedKey) {
  a.action = [&](const std::string& line) {
    if (line.rfind("addKey", 0) == 0) c2->DeleteKey(u"X");
  };
  c2->RegisterNotify(a, grcAddKey | grcDeleteKey | grcSubtree);
  c2->RegisterNotify(b, grcAddKey | grcSubtree);
  ASSERT_TRUE(c2->AddKey(u"X", 1));
  EXPECT_EQ(nullptr, c2->GetKey(u"X"));
  EXPECT_EQ((Log{"A addKey X C2", "A delKey X C2", "B addKey X C2"}), log);
  c2->UnRegisterNotify(a, grcAll);
  c2->UnRegisterNotify(b, grcAll);
}

TEST_F(Notify, CallbackFlushingTheDispatchingNode) {
  for (const char16_t* name : {u"v1", u"v2", u"v3"}) c2->AddValue(name, Byte(1), 1);
  a.action = [&](const std::string& line) {
    if (line.rfind("delValue v1", 0) == 0) root->DeleteKey(u"C2");
  };
  c2->RegisterNotify(a, grcDeleteValue);
  EXPECT_TRUE(c2->Flush());
  EXPECT_EQ((Log{"A delValue v1 dim=1 key=C2 type=3 size=1",
                 "A delValue v2 dim=1 key=C2 type=3 size=1",
                 "A delValue v3 dim=1 key=C2 type=3 size=1"}),
            log);
  EXPECT_EQ(nullptr, root->GetKey(u"C2"));
}

}  // namespace
