// tests/sources/generations.h
//
// Numbered generations of a tree, for tests that kill a saving process:
// each generation changes values all over the tree, so that a file that
// mixes two generations, or holds neither, is told apart from one that
// holds exactly one.
//
//   Advance(root, 7, kind);                 // the tree of generation 7 from 6
//   unsigned g;
//   EXPECT_TRUE(Consistent(root, kind, g));  // exactly one generation: g
//
// FormAndRouteTest runs a test in each form by each route:
//   class MyTest : public sources_test::FormAndRouteTest {};
//   SOURCES_INSTANTIATE_FORMS_AND_ROUTES(MyTest);
#pragma once

#include <cstring>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "forms.h"

namespace sources_test {

// What a generation changes: values only (saves that may append), or
// values and a deletion every other generation (saves that replace).
enum class GenerationKind { kValues, kWithDeletions };

// How the generations are saved: in place (values only), or by a
// replacement that is asked for (with deletions).
enum class SaveRoute { kAppend, kReplace };

inline GenerationKind KindOf(SaveRoute route) {
  return route == SaveRoute::kAppend ? GenerationKind::kValues : GenerationKind::kWithDeletions;
}
inline bool SaveBy(TInFileKey& source, SaveRoute route, unsigned long version) {
  return source.Save(route == SaveRoute::kAppend, version);
}
inline const char* RouteName(SaveRoute route) {
  return route == SaveRoute::kAppend ? "append" : "replace";
}
inline SaveRoute RouteNamed(const std::string& name) {
  return name == "append" ? SaveRoute::kAppend : SaveRoute::kReplace;
}
inline void PrintTo(SaveRoute route, std::ostream* out) { *out << RouteName(route); }

inline std::u16string EntryText(unsigned generation) {
  const std::string text =
      "entry " + std::to_string(generation) + std::string((generation % 7) * 5, 'x');
  return vel_text::Utf8ToUtf16(text);
}

// The tree of the first generation (0): the values Advance changes.
inline bool StartGenerations(TGenericRegistryKeyImp* root) {
  return SetNumber(root, u"Counter", 0) && SetNumber(root, u"Sub\\Mirror", 0) &&
         SetNumber(root, u"Sub\\Toggle", 0) && SetText(root, u"Log\\Entry", EntryText(0).c_str());
}

// Makes the tree of `generation` from that of generation - 1.
inline bool Advance(TGenericRegistryKeyImp* root, unsigned generation, GenerationKind kind) {
  bool ok = SetNumber(root, u"Counter", generation) &&
            SetNumber(root, u"Sub\\Mirror", generation) &&
            SetText(root, u"Log\\Entry", EntryText(generation).c_str());
  if (kind == GenerationKind::kWithDeletions && generation % 2 == 0)
    ok = ok && TGenericRegistryKey(root, 0).DeleteValue(u"Sub\\Toggle");
  else
    ok = ok && SetNumber(root, u"Sub\\Toggle", generation);
  return ok;
}

// Whether the tree is exactly that of some generation; returns it.
inline ::testing::AssertionResult Consistent(TGenericRegistryKeyImp* root, GenerationKind kind,
                                             unsigned& generation) {
  if (!root) return ::testing::AssertionFailure() << "no tree";
  generation = GetNumber(root, u"Counter");
  if (generation == 0xFFFFFFFFu) return ::testing::AssertionFailure() << "no counter";
  if (GetNumber(root, u"Sub\\Mirror") != generation)
    return ::testing::AssertionFailure() << "mirror differs at " << generation;
  const unsigned toggle = GetNumber(root, u"Sub\\Toggle");
  const bool deleted = kind == GenerationKind::kWithDeletions && generation % 2 == 0 &&
                       generation != 0;
  if (deleted ? toggle != 0xFFFFFFFFu : toggle != generation)
    return ::testing::AssertionFailure() << "toggle " << toggle << " at " << generation;
  // Texts of binary files may lie at odd addresses: compared as bytes.
  TSimpleBinValue entry;
  const std::u16string text = EntryText(generation);
  if (!TGenericRegistryKey(root, 0).GetValue(u"Log\\Entry", entry, 0, false) ||
      entry.GetDataSize() != static_cast<int>((text.size() + 1) * 2) ||
      std::memcmp(entry.GetData(), text.c_str(), entry.GetDataSize()) != 0)
    return ::testing::AssertionFailure() << "entry differs at " << generation;
  return ::testing::AssertionSuccess();
}

// Tests run in each form by each route.
class FormAndRouteTest
    : public SourcesDir,
      public ::testing::WithParamInterface<std::tuple<Form, SaveRoute>> {
 protected:
  // Tests of these kinds save very often: in memory where possible.
  FormAndRouteTest() : SourcesDir(MemoryFolder()) {}
  const Form& form() const { return std::get<0>(GetParam()); }
  SaveRoute route() const { return std::get<1>(GetParam()); }
};

inline std::string FormAndRouteName(
    const ::testing::TestParamInfo<std::tuple<Form, SaveRoute>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == SaveRoute::kAppend ? "Append" : "Replace");
}

}  // namespace sources_test

#define SOURCES_INSTANTIATE_FORMS_AND_ROUTES(suite)                                             \
  INSTANTIATE_TEST_SUITE_P(                                                                    \
      FormsAndRoutes, suite,                                                                   \
      ::testing::Combine(::testing::ValuesIn(sources_test::kForms),                            \
                         ::testing::Values(sources_test::SaveRoute::kAppend,                   \
                                           sources_test::SaveRoute::kReplace)),                \
      sources_test::FormAndRouteName)
