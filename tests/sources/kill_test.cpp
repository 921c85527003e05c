// A save killed at each system call that can change a file, just before
// the call and just after it, in each form and by each route. After the
// kill the file loads without error and holds the tree from before the
// save or the one it was making; then a save by a fresh process must be in
// the file when it is read again (a kill must not leave a file whose next
// save is lost).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generations.h"
#include "rovodaro/fault_injection.h"
#include "support/child_process.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ChildProcess;
using rovodaro_test::ScopedFault;
using sources_test::Consistent;
using sources_test::Form;
using sources_test::KindOf;
using sources_test::SaveRoute;

// The entries of the system call table through which a save changes files
// (their contents, names, sizes, modes, owners, what is durable) or the
// locks that order the processes.
#if defined(_WIN32)
constexpr Call kChangingCalls[] = {
    Call::kOpen,       Call::kWrite,        Call::kFtruncate,    Call::kFsync,
    Call::kRename,     Call::kMoveFileEx,   Call::kUnlink,       Call::kLockFileEx,
    Call::kUnlockFileEx, Call::kCreateMutex, Call::kWaitForSingleObject, Call::kReleaseMutex};
#else
constexpr Call kChangingCalls[] = {
    Call::kOpen,   Call::kWrite, Call::kPwrite, Call::kFtruncate, Call::kFsync, Call::kRename,
    Call::kUnlink, Call::kMkstemp, Call::kChmod, Call::kFchmod, Call::kFchown, Call::kFcntl};
#endif

// Loads the file, makes the next generation and saves it by `route`.
bool SaveNext(const std::u16string& path, const Form& form, SaveRoute route,
              unsigned* saved) {
  TInFileKey source(path.c_str(), u"Kill", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  if (source.GetErrorState() != 0 || !root) return false;
  const unsigned generation = sources_test::GetNumber(root, u"Counter") + 1;
  if (!sources_test::Advance(root, generation, KindOf(route))) return false;
  if (saved) *saved = generation;
  return sources_test::SaveBy(source, route, form.version);
}

// The child's part: saves the next generation, killed at call `nth` of
// entry `call`, before or after it; with nth 0 it saves without a kill and
// sends the generation it saved. Arguments: the file, the form's name,
// "append" or "replace", the entry's number, nth, "before" or "after". A
// save that ends when it should have been killed is a failure (the parent
// counted wrong).
TEST(KillChild, DISABLED_SaveOnce) {
  const std::vector<std::string> args = rovodaro_test::ChildArguments();
  ASSERT_EQ(6u, args.size());
  const SaveRoute route = sources_test::RouteNamed(args[2]);
  const Call call = static_cast<Call>(std::stoi(args[3]));
  const unsigned nth = static_cast<unsigned>(std::stoul(args[4]));
  const auto when = args[5] == "before" ? ScopedFault::kBeforeCall : ScopedFault::kAfterCall;
  const std::u16string path = vel_text::Utf8ToUtf16(args[0]);
  const Form& form = sources_test::FormNamed(args[1]);
  if (nth == 0) {
    unsigned saved = 0;
    ASSERT_TRUE(SaveNext(path, form, route, &saved));
    ASSERT_TRUE(rovodaro_test::SendToParent(std::to_string(saved)));
    return;
  }
  TInFileKey source(path.c_str(), u"Kill", nullptr, true, 0);
  TGenericRegistryKeyPtr root = source;
  ASSERT_TRUE(root);
  const unsigned generation = sources_test::GetNumber(root, u"Counter") + 1;
  ASSERT_TRUE(sources_test::Advance(root, generation, KindOf(route)));
  {
    ScopedFault kill = ScopedFault::Kill(call, nth, when);
    sources_test::SaveBy(source, route, form.version);
  }
  FAIL() << "the save was not killed";
}

class KillTest : public sources_test::FormAndRouteTest {
 protected:
  // The file of generation 1, as a save of this route left it; every other
  // file of the directory goes (what earlier kills left).
  void WriteStart() {
    for (const std::string& name : Files()) std::filesystem::remove_all(Path(name));
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
    ASSERT_TRUE(sources_test::StartGenerations(tree));
    if (form().text) {
      ASSERT_TRUE(sources_test::SetByte(tree, sources_test::kSaveAsText, 1));
    }
    ASSERT_TRUE(sources_test::WriteTree(tree, Path("kill.kdr"), u"Kill", form().text,
                                        form().version));
    ASSERT_TRUE(SaveNext(Wide("kill.kdr"), form(), route(), nullptr));
  }

  // A child that saves the next generation, killed at call `nth` of
  // `call` (nth 0: not killed).
  bool StartChild(ChildProcess& child, Call call, unsigned nth, const char* when) {
    return child.Start("KillChild.DISABLED_SaveOnce",
                       {Path("kill.kdr"), form().name, sources_test::RouteName(route()),
                        std::to_string(static_cast<int>(call)), std::to_string(nth), when});
  }

  // The generation the file holds, which must load and be consistent.
  unsigned FileGeneration() {
    TInFileKey check(Wide("kill.kdr").c_str(), u"Kill", nullptr, false, 0);
    EXPECT_EQ(0u, check.GetErrorState());
    unsigned generation = 0;
    EXPECT_TRUE(Consistent(check.GetRoot(), KindOf(route()), generation));
    return generation;
  }
};

TEST_P(KillTest, KilledAtAnyCallTheNextSaveHolds) {
  // The calls of each entry in the save the children make.
  WriteStart();
  std::vector<unsigned> counts;
  {
    TInFileKey source(Wide("kill.kdr").c_str(), u"Kill", nullptr, true, 0);
    ASSERT_TRUE(source.GetRoot());
    ASSERT_TRUE(sources_test::Advance(source.GetRoot(), 2, KindOf(route())));
    std::vector<std::unique_ptr<ScopedFault>> counters;
    for (Call call : kChangingCalls) counters.emplace_back(new ScopedFault(call, 0, 0));
    ASSERT_TRUE(sources_test::SaveBy(source, route(), form().version));
    for (const auto& counter : counters) counts.push_back(counter->Calls());
  }
  unsigned total = 0;
  for (unsigned count : counts) total += count;
  ASSERT_GT(total, 0u) << "a save that changes no file";

  for (size_t i = 0; i < counts.size(); ++i) {
    for (unsigned n = 1; n <= counts[i]; ++n) {
      for (const char* when : {"before", "after"}) {
        SCOPED_TRACE("entry " + std::to_string(static_cast<int>(kChangingCalls[i])) + ", call " +
                     std::to_string(n) + ", " + when);
        WriteStart();
        ChildProcess killed;
        ASSERT_TRUE(StartChild(killed, kChangingCalls[i], n, when));
        const rovodaro_test::ChildExit exit = killed.Wait();
        ASSERT_TRUE(exit.Killed()) << exit.Describe();

        const unsigned left = FileGeneration();
        EXPECT_TRUE(left == 1 || left == 2) << "the file holds generation " << left;
        ChildProcess next;
        ASSERT_TRUE(StartChild(next, kChangingCalls[i], 0, when));
        std::string saved;
        EXPECT_TRUE(next.ReadLine(saved)) << "the next save failed";
        const rovodaro_test::ChildExit nextExit = next.Wait();
        ASSERT_TRUE(nextExit.Exited(0)) << "the next save: " << nextExit.Describe();
        EXPECT_EQ(std::to_string(left + 1), saved);
        EXPECT_EQ(left + 1, FileGeneration()) << "the save after the kill is lost";
      }
    }
  }
}

SOURCES_INSTANTIATE_FORMS_AND_ROUTES(KillTest);

}  // namespace
