// tests/sources/forms.h
//
// The four forms of a key file (ANSI or UTF-16, text or binary) as a test
// parameter, and a fixture that runs a test once in each:
//
//   class MyTest : public sources_test::FormTest {};
//   TEST_P(MyTest, Saves) {
//     WriteSampleInForm("a.kdr");           // the sample tree, in GetParam()'s form
//     TInFileKey source(Wide("a.kdr").c_str(), u"Sample", nullptr, true, 0);
//     ...
//     EXPECT_EQ(Dump(source.GetRoot()), Reload("a.kdr"));
//   }
//   SOURCES_INSTANTIATE_FORMS(MyTest);
//
// A text form's tree carries "Save As Text" = 1, so that its saves keep the
// form (and may append).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "source_test_util.h"

namespace sources_test {

struct Form {
  const char* name;
  bool text;
  unsigned long version;  // 0x100 ANSI, 0x200 UTF-16LE

  bool Unicode() const { return version == 0x200; }
  size_t CharSize() const { return Unicode() ? 2 : 1; }
  // `ascii` in the form's encoding.
  std::string Encode(const std::string& ascii) const {
    if (!Unicode()) return ascii;
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }
  // What ends the root: an empty line (text) or one NUL (binary).
  std::string Terminator() const { return text ? Encode("\r\n") : std::string(CharSize(), '\0'); }
  // What ends a key: a "}" line (text) or one NUL (binary).
  std::string KeyEnd() const { return text ? Encode("}\r\n") : std::string(CharSize(), '\0'); }
};

inline const Form kForms[] = {
    {"BinaryUtf16", false, 0x200},
    {"BinaryAnsi", false, 0x100},
    {"TextUtf16", true, 0x200},
    {"TextAnsi", true, 0x100},
};

// The form of that name (a child process gets it as an argument); the
// first form for an unknown name.
inline const Form& FormNamed(const std::string& name) {
  for (const Form& form : kForms)
    if (name == form.name) return form;
  return kForms[0];
}

inline void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

inline std::string FormName(const ::testing::TestParamInfo<Form>& info) { return info.param.name; }

class FormTest : public SourcesDir, public ::testing::WithParamInterface<Form> {
 protected:
  const Form& form() const { return GetParam(); }

  // `tree` as `name` in the form (a text form gets "Save As Text" = 1).
  void WriteInForm(TGenericRegistryKeyImp* tree, const std::string& name,
                   const char16_t* comment = u"Sample") {
    if (form().text) {
      ASSERT_TRUE(SetByte(tree, kSaveAsText, 1));
    }
    ASSERT_TRUE(WriteTree(tree, Path(name), comment, form().text, form().version));
  }

  // The sample tree as `name` in the form.
  void WriteSampleInForm(const std::string& name) { WriteForm(name, form().text, form().version); }

  // A source on `name`, writable, expecting the comment "Sample".
  std::unique_ptr<TInFileKey> Open(const std::string& name) {
    return std::unique_ptr<TInFileKey>(
        new TInFileKey(Wide(name).c_str(), u"Sample", nullptr, true, 0));
  }

  // The host's change number `n`: an existing value, a value in a new key,
  // and (text forms) the flag that keeps the form.
  void Change(TGenericRegistryKeyImp* root, unsigned n) {
    ASSERT_TRUE(SetNumber(root, u"Audio\\Rate", 1000 + n));
    ASSERT_TRUE(SetNumber(root, u"Added\\Value", n));
    if (form().text) {
      ASSERT_TRUE(SetByte(root, kSaveAsText, 1));
    }
  }

  // The bytes of `tree` written in the form (through a file beside the
  // test's files, removed again).
  std::string BytesInForm(TGenericRegistryKeyImp* tree, const char16_t* comment = u"Sample") {
    const std::string name = "form-bytes.kdr";
    WriteInForm(tree, name, comment);
    const std::string bytes = Bytes(name);
    ::unlink(Path(name).c_str());
    return bytes;
  }
};

}  // namespace sources_test

#define SOURCES_INSTANTIATE_FORMS(suite)                                          \
  INSTANTIATE_TEST_SUITE_P(Forms, suite, ::testing::ValuesIn(sources_test::kForms), \
                           sources_test::FormName)
