// Two hosts on one key file, each changing other values (also of the same
// key), saving in every order and by every route: an append, a
// replacement, a save that deletes (a replacement too), and an append that
// fails once and is then made again. Both changes survive, and each host
// hears of the other's changes through its observers: the second saver
// during its save (the merge), the first one through Refresh().
//
// The hosts are two sources in one process, and a host in this process
// with another in a child process.

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event_log.h"
#include "forms.h"
#include "rovodaro/fault_injection.h"
#include "support/child_process.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ChildProcess;
using rovodaro_test::ScopedFault;
using sources_test::AllClean;
using sources_test::Dump;
using sources_test::EventLog;
using sources_test::Form;
using sources_test::GetNumber;
using sources_test::kSaveAsText;
using sources_test::SameTree;
using sources_test::SetByte;
using sources_test::SetNumber;
using sources_test::SetText;

enum class Route { kAppend, kReplace, kDelete, kFailedAppend };
constexpr Route kRoutes[] = {Route::kAppend, Route::kReplace, Route::kDelete,
                             Route::kFailedAppend};

const char* RouteName(Route route) {
  switch (route) {
    case Route::kAppend: return "append";
    case Route::kReplace: return "replace";
    case Route::kDelete: return "delete";
    case Route::kFailedAppend: return "failed-append";
  }
  return "";
}

Route RouteNamed(const std::string& name) {
  for (Route route : kRoutes)
    if (name == RouteName(route)) return route;
  return Route::kAppend;
}

std::u16string U16(const std::string& text) { return vel_text::Utf8ToUtf16(text); }

// The file both hosts start from: the sample tree, a key whose values the
// two hosts share out, and a key for each to delete.
void BuildBase(TGenericRegistryKeyImp* root, const Form& form) {
  sources_test::BuildSample(root);
  SetNumber(root, u"Shared\\A", 1);
  SetNumber(root, u"Shared\\B", 2);
  SetNumber(root, u"Shared\\GoneA", 3);
  SetNumber(root, u"Shared\\GoneB", 4);
  SetText(root, u"Shared\\Keep", u"kept by both");
  SetNumber(root, u"DropA\\Value", 5);
  SetNumber(root, u"DropB\\Value", 6);
  if (form.text) SetByte(root, kSaveAsText, 1);
}

// The changes of host `side` ('A' or 'B'); A's are the longer ones. The
// route kDelete deletes a value and a key besides.
bool ApplyChanges(TGenericRegistryKeyImp* root, char side, Route route) {
  const std::string s(1, side);
  const std::string note = side == 'A' ? "a long note from host A " + std::string(300, 'a')
                                       : "note B";
  bool ok = SetNumber(root, U16("Shared\\" + s).c_str(), 0x100 + side) &&
            SetText(root, U16("Shared\\New" + s).c_str(), U16(note).c_str()) &&
            SetNumber(root, U16("Fresh" + s + "\\Value").c_str(), 0x200 + side);
  if (route == Route::kDelete) {
    TGenericRegistryKey top(root, 0);
    ok = ok && top.DeleteValue(U16("Shared\\Gone" + s).c_str()) &&
         top.DeleteKey(U16("Drop" + s).c_str());
  }
  return ok;
}

// What an observer of the other host hears of `side`'s changes (`required`),
// and what it may hear besides, as it would of the host's own changes: the
// elements of a new value, the values in a new key, and the values of a
// deleted key.
void ChangeEvents(char side, Route route, std::vector<std::string>& required,
                  std::vector<std::string>& allowed) {
  const std::string s(1, side);
  required = {"set Shared\\" + s + "[0] #0", "add value Shared\\New" + s, "add key Fresh" + s};
  allowed = {"set Shared\\New" + s + "[0] #0", "add value Fresh" + s + "\\Value",
             "set Fresh" + s + "\\Value[0] #0"};
  if (route == Route::kDelete) {
    required.push_back("delete value Shared\\Gone" + s);
    required.push_back("delete key Drop" + s);
    allowed.push_back("delete value Drop" + s + "\\Value");
  }
  allowed.insert(allowed.end(), required.begin(), required.end());
}

::testing::AssertionResult HeardOf(const EventLog& log, char side, Route route) {
  std::vector<std::string> required, allowed;
  ChangeEvents(side, route, required, allowed);
  for (const std::string& event : required)
    if (!log.Has(event))
      return ::testing::AssertionFailure() << "missing \"" << event << "\"; heard:\n" << log.Text();
  for (const std::string& event : log.Events())
    if (std::find(allowed.begin(), allowed.end(), event) == allowed.end())
      return ::testing::AssertionFailure() << "unexpected \"" << event << "\"; heard:\n"
                                           << log.Text();
  return ::testing::AssertionSuccess();
}

// One host's part of the changes: its side and route.
struct Edit {
  char side;
  Route route;
};

// The tree of the base file with `changes` made.
std::string ExpectedTree(const Form& form, const std::vector<Edit>& changes) {
  TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
  BuildBase(tree, form);
  for (const Edit& change : changes) ApplyChanges(tree, change.side, change.route);
  return Dump(tree);
}

std::string ReadBytes(const std::u16string& path) {
  return rovodaro_test::ReadFile(vel_text::Utf16ToUtf8(path.c_str(), path.size()));
}

// Saves `source` by `route`. A failed append fails once (its link is not
// made durable) and leaves the file as it was; the save is then made again.
void SaveBy(TInFileKey& source, Route route, const Form& form, const std::u16string& path) {
  if (route == Route::kFailedAppend) {
    const std::string before = ReadBytes(path);
    {
      ScopedFault unsynced(Call::kFsync, 2, EIO);
      EXPECT_FALSE(source.Save(true, form.version));
    }
    EXPECT_EQ(TInFileKey::ssFailed, source.GetSaveState());
    EXPECT_TRUE(before == ReadBytes(path)) << "the failed append changed the file";
    EXPECT_FALSE(AllClean(source.GetRoot()));
  }
  ASSERT_TRUE(source.Save(route != Route::kReplace, form.version)) << RouteName(route);
  EXPECT_EQ(TInFileKey::ssSaved, source.GetSaveState());
  EXPECT_TRUE(AllClean(source.GetRoot()));
}

// One host: a source on the file, an observer, its changes.
struct Host {
  Host(const std::u16string& path, const Form& form, char side, Route route)
      : path(path), form(form), side(side), route(route),
        source(new TInFileKey(path.c_str(), u"Sample", nullptr, true, 0)),
        log(source->GetRoot()) {}

  void Change() {
    ASSERT_EQ(0u, source->GetErrorState());
    ASSERT_TRUE(source->GetRoot());
    ASSERT_TRUE(ApplyChanges(source->GetRoot(), side, route));
    log.Clear();
  }
  void Save() { SaveBy(*source, route, form, path); }
  std::string Tree() const { return Dump(source->GetRoot()); }

  std::u16string path;
  const Form& form;
  char side;
  Route route;
  std::unique_ptr<TInFileKey> source;
  EventLog log;
};

class SharingTest : public sources_test::FormTest {
 protected:
  void WriteBase() {
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
    BuildBase(tree, form());
    ASSERT_TRUE(sources_test::WriteTree(tree, Path("shared.kdr"), u"Sample", form().text,
                                        form().version));
  }

  void ExpectFileHolds(const std::vector<Edit>& changes) {
    unsigned error = 99;
    EXPECT_TRUE(SameTree(ExpectedTree(form(), changes), Reload("shared.kdr", &error)));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(std::vector<std::string>{"shared.kdr"}, Files());
    EXPECT_TRUE(ScratchEmpty());
  }

  // The first saver, after the second saved: Refresh brings the second's
  // changes, once.
  void ExpectRefreshBrings(Host& first, const Edit& second, const std::vector<Edit>& both) {
    first.log.Clear();
    EXPECT_TRUE(first.source->Refresh());
    EXPECT_TRUE(HeardOf(first.log, second.side, second.route));
    EXPECT_TRUE(SameTree(ExpectedTree(form(), both), first.Tree()));
    EXPECT_TRUE(AllClean(first.source->GetRoot()));
    first.log.Clear();
    EXPECT_FALSE(first.source->Refresh());
    EXPECT_TRUE(first.log.Events().empty()) << first.log.Text();
  }
};

std::string Order(Route first, Route second) {
  return std::string(RouteName(first)) + " then " + RouteName(second);
}

TEST_P(SharingTest, TwoSourcesInOneProcessKeepBothChanges) {
  for (Route firstRoute : kRoutes) {
    for (Route secondRoute : kRoutes) {
      SCOPED_TRACE(Order(firstRoute, secondRoute));
      WriteBase();
      Host first(Wide("shared.kdr"), form(), 'A', firstRoute);
      Host second(Wide("shared.kdr"), form(), 'B', secondRoute);
      first.Change();
      second.Change();
      const Edit a{'A', firstRoute}, b{'B', secondRoute};

      first.Save();
      EXPECT_TRUE(SameTree(ExpectedTree(form(), {a}), first.Tree()));
      EXPECT_TRUE(first.log.Events().empty()) << first.log.Text();
      ExpectFileHolds({a});

      second.Save();
      EXPECT_TRUE(HeardOf(second.log, 'A', firstRoute));
      EXPECT_TRUE(SameTree(ExpectedTree(form(), {a, b}), second.Tree()));
      ExpectFileHolds({a, b});

      ExpectRefreshBrings(first, b, {a, b});
    }
  }
}

// A value that a host wrote and saved is its own no longer: the other
// host's later write of it wins at the first host's next save (which
// merges the file it finds), by either route of either save.
TEST_P(SharingTest, AValueSavedBeforeTakesTheOtherHostsLaterWrite) {
  for (bool firstInPlace : {true, false}) {
    for (bool secondInPlace : {true, false}) {
      SCOPED_TRACE(std::string(firstInPlace ? "append" : "replace") + " then " +
                   (secondInPlace ? "append" : "replace"));
      WriteBase();
      TInFileKey a(Wide("shared.kdr").c_str(), u"Sample", nullptr, true, 0);
      ASSERT_TRUE(SetNumber(a.GetRoot(), u"Shared\\A", 10));
      ASSERT_TRUE(a.Save(firstInPlace, form().version));
      {
        TInFileKey b(Wide("shared.kdr").c_str(), u"Sample", nullptr, true, 0);
        ASSERT_TRUE(SetNumber(b.GetRoot(), u"Shared\\A", 20));
        ASSERT_TRUE(b.Save(true, form().version));
      }
      ASSERT_TRUE(SetNumber(a.GetRoot(), u"Shared\\B", 30));
      ASSERT_TRUE(a.Save(secondInPlace, form().version));
      EXPECT_EQ(20u, GetNumber(a.GetRoot(), u"Shared\\A"));
      TInFileKey again(Wide("shared.kdr").c_str(), u"", nullptr, false, 0);
      EXPECT_EQ(20u, GetNumber(again.GetRoot(), u"Shared\\A"));
      EXPECT_EQ(30u, GetNumber(again.GetRoot(), u"Shared\\B"));
    }
  }
}

// The child's part: a host in a process of its own. Arguments: the file,
// the form, its side and route, a file to wait for before it saves ("":
// none), and whether it saves second (its tree must then hold the other
// host's changes, and it must have heard of them).
TEST(SharingChild, DISABLED_Host) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(7u, args.size());
  const std::u16string path = U16(args[0]);
  const Form& form = sources_test::FormNamed(args[1]);
  const char side = args[2][0];
  const Route route = RouteNamed(args[3]);
  const std::string waitFor = args[4];
  const bool second = args[5] == "second";
  const char otherSide = args[6][0];
  const Route otherRoute = RouteNamed(args[6].substr(2));

  Host host(path, form, side, route);
  host.Change();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(rovodaro_test::SendToParent("ready"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waitFor.empty() && !rovodaro_test::Exists(waitFor)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no go from the parent";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host.Save();
  if (second) {
    EXPECT_TRUE(HeardOf(host.log, otherSide, otherRoute));
    EXPECT_TRUE(SameTree(ExpectedTree(form, {{otherSide, otherRoute}, {side, route}}),
                         host.Tree()));
  } else {
    EXPECT_TRUE(SameTree(ExpectedTree(form, {{side, route}}), host.Tree()));
  }
}

class TwoProcessesTest : public SharingTest {
 protected:
  bool StartChild(ChildProcess& child, char side, Route route, const std::string& waitFor,
                  bool second, char otherSide, Route otherRoute) {
    return child.Start("SharingChild.DISABLED_Host",
                       {Path("shared.kdr"), form().name, std::string(1, side), RouteName(route),
                        waitFor, second ? "second" : "first",
                        std::string(1, otherSide) + ":" + RouteName(otherRoute)});
  }
};

TEST_P(TwoProcessesTest, ThisProcessSavesFirst) {
  for (Route firstRoute : kRoutes) {
    for (Route secondRoute : kRoutes) {
      SCOPED_TRACE(Order(firstRoute, secondRoute));
      WriteBase();
      Remove("go");
      Host first(Wide("shared.kdr"), form(), 'A', firstRoute);
      first.Change();
      ChildProcess child;
      ASSERT_TRUE(StartChild(child, 'B', secondRoute, Path("go"), true, 'A', firstRoute));
      std::string line;
      ASSERT_TRUE(child.ReadLine(line));
      ASSERT_EQ("ready", line);

      first.Save();
      ExpectFileHolds({{'A', firstRoute}});
      rovodaro_test::WriteFile(Path("go"), "");
      const rovodaro_test::ChildExit exit = child.Wait();
      EXPECT_TRUE(exit.Exited(0)) << "the child host: " << exit.Describe();
      Remove("go");

      ExpectFileHolds({{'A', firstRoute}, {'B', secondRoute}});
      ExpectRefreshBrings(first, {'B', secondRoute}, {{'A', firstRoute}, {'B', secondRoute}});
    }
  }
}

TEST_P(TwoProcessesTest, OtherProcessSavesFirst) {
  for (Route firstRoute : kRoutes) {
    for (Route secondRoute : kRoutes) {
      SCOPED_TRACE(Order(firstRoute, secondRoute));
      WriteBase();
      Host second(Wide("shared.kdr"), form(), 'B', secondRoute);
      second.Change();
      ChildProcess child;
      ASSERT_TRUE(StartChild(child, 'A', firstRoute, "", false, 'B', secondRoute));
      const rovodaro_test::ChildExit exit = child.Wait();
      EXPECT_TRUE(exit.Exited(0)) << "the child host: " << exit.Describe();
      ExpectFileHolds({{'A', firstRoute}});

      second.Save();
      EXPECT_TRUE(HeardOf(second.log, 'A', firstRoute));
      EXPECT_TRUE(SameTree(ExpectedTree(form(), {{'A', firstRoute}, {'B', secondRoute}}),
                           second.Tree()));
      ExpectFileHolds({{'A', firstRoute}, {'B', secondRoute}});
    }
  }
}

SOURCES_INSTANTIATE_FORMS(SharingTest);
SOURCES_INSTANTIATE_FORMS(TwoProcessesTest);

}  // namespace
