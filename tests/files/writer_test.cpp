// The key file writer: exact bytes of every form, the walk over instances,
// changed-only writes, appending, and failures of the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files/files_test_util.h"
#include "files/tree_dump.h"
#include "files/writer_test_util.h"
#include "registry/files/key_file_format.h"
#include "rovodaro/fault_injection.h"
#include "rovodaro/streams.h"

namespace files_test {
namespace {

// Checks a writer of registry trees by comparing its output with bytes spelled out by hand, or by
// reading the output back and comparing trees. A test builds a tree in memory, sends it through
// TGenRegOutFile into a file or a memory buffer, ends the writer with Close or by destruction, and
// only then looks at the bytes. Two switches give four forms: text or binary, and version 0x100
// for ANSI or 0x200 for UTF-16. The fixture holds the temporary directory and the images that
// loaded trees refer to. Append tests also depend on dirty marks, which have to be cleared between
// building a tree and changing it.
typedef std::vector<uint8_t> Bytes;

Bytes B(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
Bytes Ansi(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first, as the byte order mark FF FE announces: u"C" becomes 43 00. A character outside
// the 16-bit range would come out as its two surrogates, each written this way.
Bytes Wide(const std::u16string& s) {
  Bytes out;
  for (char16_t u : s) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}
// The left operand is taken by value, so the sum grows a copy and the named operand stays as it
// was. This lets expected files be put together from header, names and raw numbers.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::u16string Path(const std::string& path) { return U16(path); }

class WriterTest : public ::testing::Test {
 protected:
  // Writes the contents of `root` in one form and returns the file's bytes.
  Bytes Write(TGenericRegistryKeyImp* root, bool text, unsigned long version,
              const char16_t* comment = u"C") {
    // The counter gives each call a new file, so several calls within one test never read or
    // overwrite each other's output.
    const std::string path = m_dir.File("out" + std::to_string(m_count++) + ".kdr");
    {
      // The writer lives in a block of its own, so it is closed and destroyed before the file is
      // read. The first false selects a new file rather than appending, the one given to DeepCopy
      // writes the whole tree rather than the changed part.
      TGenRegOutFile out(Path(path).c_str(), comment, text, false, version);
      EXPECT_EQ(out.GetError(), 0);
      EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
      EXPECT_TRUE(out.Close());
    }
    return ReadFileBytes(path);
  }

  // The example tree: key K (dimension 2) with value V (one byte per
  // instance: 0a, 0b), and a root text T "hi".
  static TGenericRegistryKeyPtr ExampleTree() {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
    root->AddKey(u"K", 2);
    TGenericRegistryKeyImp* k = root->GetKey(u"K");
    TBinValue<unsigned char> byte(0x0a);
    u64 h = k->AddValue(u"V", byte, 1);
    const unsigned char b = 0x0b;
    // The indices are element 0, instance 1. V has a single element, so the 1 can only select the
    // second instance of K; instance 0 keeps the 0a that AddValue was given.
    k->SetValue(h, 0, 1, &b);
    TSimpleBinValue text;
    // The 5 and the 0 come back in the file as the value's type and size. With size 0 the length
    // is not stored, so the text ends at its NUL in the binary forms and at the line end in the
    // text forms.
    text.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(u"hi"), false);
    root->AddValue(u"T", text, 1);
    return root;
  }

  TempDir m_dir;
  int m_count = 0;
  // Images and the trees read from them, kept to the end of the test.
  RecordKeeper m_records;
  // Members are destroyed in reverse order, so the trees in m_keys go before the images whose
  // memory they were opened on. Swapping these two declarations would free the bytes under a
  // living tree.
  std::vector<std::unique_ptr<HeapImage>> m_images;
  std::vector<std::unique_ptr<TInImageKey>> m_keys;
};

TEST_F(WriterTest, EmptyTreeInEveryFormIsExact) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  // ANSI binary: "0", "KDR", "B", 00 01 00 00, the comment, its NUL, the
  // final terminator.
  EXPECT_EQ(Write(root, false, 0x100), Ansi("0KDRB") + B({0, 1, 0, 0, 'C', 0, 0}));
  // UTF-16 text: FF FE, "0KDRT" and at once the version's digit pairs
  // 00 02 00 00 with its line end, the comment's line, an empty line.
  EXPECT_EQ(Write(root, true, 0x200), B({0xFF, 0xFE}) + Wide(u"0KDRT00020000\r\nC\r\n\r\n"));
  // The version is spelled as its bytes in memory order, not as a number: 0x100 is 00 01 00 00 and
  // so reads 00010000. ANSI files carry no byte order mark.
  EXPECT_EQ(Write(root, true, 0x100), Ansi("0KDRT00010000\r\nC\r\n\r\n"));
  // Letters take two bytes each here but the version stays four raw bytes. The last four zeros are
  // two things: the NUL of the comment and the terminator, two bytes each.
  EXPECT_EQ(Write(root, false, 0x200),
            B({0xFF, 0xFE}) + Wide(u"0KDRB") + B({0, 2, 0, 0}) + Wide(u"C") + B({0, 0, 0, 0}));
}

TEST_F(WriterTest, DestructionWritesTheTerminator) {
  // DeepCopy of an empty root in binary UTF-16, then destruction: the header
  // and two zero bytes.
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  const std::string path = m_dir.File("destroyed.kdr");
  {
    // Close is not called, so whatever ends the file has to come from the destructor at the end of
    // this block.
    TGenRegOutFile out(Path(path).c_str(), u"", false, false, 0x200);
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
  }
  // The first pair of zeros is the NUL of the empty comment, which is written even when there is
  // no text before it; the second pair is the terminator.
  EXPECT_EQ(ReadFileBytes(path),
            B({0xFF, 0xFE}) + Wide(u"0KDRB") + B({0, 2, 0, 0}) + B({0, 0}) + B({0, 0}));
}

TEST_F(WriterTest, TextRecordsAreExact) {
  TGenericRegistryKeyPtr root = ExampleTree();
  // The order is part of the format: a key with its values comes before the values of its parent,
  // so K is closed by its brace before T starts. Numbers are little-endian hex, so dimension 2
  // reads 02000000. V's two lines are its instances 0 and 1, while a text is written as itself and
  // not as hex.
  const std::string expected =
      "0KDRT00010000\r\nC\r\n"
      "//Start of new key\r\n{\r\n//Key name\r\nK\r\n//Key dimensions\r\n02000000\r\n"
      "//Start of value\r\n=\r\n//Value name\r\nV\r\n//Value dimensions\r\n01000000\r\n"
      "//Value type\r\n03000000\r\n//Value size\r\n01000000\r\n//Actual Values\r\n0a\r\n0b\r\n"
      "}\r\n"
      "//Start of value\r\n=\r\n//Value name\r\nT\r\n//Value dimensions\r\n01000000\r\n"
      "//Value type\r\n05000000\r\n//Value size\r\n00000000\r\n//Actual Values\r\nhi\r\n"
      "\r\n";
  EXPECT_EQ(Write(root, true, 0x100), Ansi(expected));
  std::string unicode = expected;
  // The two text forms differ in the version field, the mark and the character width, nothing
  // else. find returns the first match, which is the version right after "0KDRT".
  unicode.replace(unicode.find("00010000"), 8, "00020000");
  EXPECT_EQ(Write(root, true, 0x200), B({0xFF, 0xFE}) + Wide(U16(unicode)));
}

TEST_F(WriterTest, BinaryRecordsAreExact) {
  TGenericRegistryKeyPtr root = ExampleTree();
  // In a UTF-16 file the tags are single bytes and the end of a key is two.
  const Bytes unicode = B({0xFF, 0xFE}) + Wide(u"0KDRB") + B({0, 2, 0, 0}) + Wide(u"C") +
                        B({0, 0, 'k'}) + Wide(u"K") + B({0, 0, 2, 0, 0, 0, 'v'}) + Wide(u"V") +
                        B({0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x0a, 0x0b, 0, 0, 'v'}) +
                        Wide(u"T") + B({0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}) + Wide(u"hi") +
                        B({0, 0, 0, 0});
  EXPECT_EQ(Write(root, false, 0x200), unicode);
  // The same records with one-byte characters: every NUL, the end of K and the terminator shrink
  // to a single zero, while the 32-bit numbers keep their four bytes.
  const Bytes ansi = Ansi("0KDRB") + B({0, 1, 0, 0, 'C', 0, 'k', 'K', 0, 2, 0, 0, 0, 'v', 'V', 0,
                                           1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x0a, 0x0b, 0,
                                           'v', 'T', 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,
                                           'h', 'i', 0, 0});
  EXPECT_EQ(Write(root, false, 0x100), ansi);
}

TEST_F(WriterTest, ElementsAreWrittenInstanceByInstance) {
  // A value of dimension 2 under a key of dimension 3: six elements.
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  ASSERT_TRUE(top.AddKey(u"K", 3, false));
  TBinValue<unsigned char> zero(0);
  ASSERT_NE(TGenericRegistryKey(top, u"K", 0, false).AddValue(u"V", zero, 2, false), 0u);
  for (int i = 0; i < 3; ++i) {
    TGenericRegistryKey k(top, u"K", i, false);
    for (int e = 0; e < 2; ++e) {
      // The value encodes its own position: the high digit is the instance of K, the low digit the
      // element. Instance 2, element 1 holds 0x21, so a wrong order shows in the bytes.
      TBinValue<unsigned char> v(static_cast<unsigned char>(0x10 * i + e));
      ASSERT_TRUE(k.SetValue(u"V", v, e, false, false));
    }
  }
  const Bytes bytes = Write(root, false, 0x100);
  // All elements of one instance come before the next instance. A walk by element first would give
  // 00 10 20 01 11 21 instead.
  const Bytes elements{0x00, 0x01, 0x10, 0x11, 0x20, 0x21};
  // Eight bytes are the six elements of one byte each, plus one zero for the end of K and one for
  // the terminator, as this is the ANSI form.
  const Bytes tail(bytes.end() - 8, bytes.end());
  EXPECT_EQ(tail, Bytes(elements) + B({0, 0}));  // then the end of K and the terminator
}

TEST_F(WriterTest, WriteKeyWritesOneInstanceAsDimensionOne) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenericRegistryKey top(root, 0);
  ASSERT_TRUE(top.AddKey(u"K", 3, false));
  for (int i = 0; i < 3; ++i) {
    TBinValue<unsigned char> v(static_cast<unsigned char>(i + 1));
    // V has not been added before, so the first call has to create it; that is what the true asks
    // for. Instance i then holds i + 1, which makes the instance written later recognisable by its
    // value.
    TGenericRegistryKey(top, u"K", i, false).SetValue(u"V", v, 0, true, false);
  }
  const std::string path = m_dir.File("key.kdr");
  {
    TGenRegOutFile out(Path(path).c_str(), u"C", false, false, 0x100);
    EXPECT_TRUE(out.WriteKey(TGenericRegistryKey(top, u"K", 2, false), false));
    EXPECT_TRUE(out.Close());
  }
  // The key's dimension is written as 1 although K has 3 instances, and the one element is 3, the
  // value of instance 2. A reader therefore finds it as instance 0.
  const Bytes expected = Ansi("0KDRB") + B({0, 1, 0, 0, 'C', 0, 'k', 'K', 0, 1, 0, 0, 0, 'v',
                                               'V', 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0});
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(WriterTest, ChangedOnlySkipsCleanKeys) {
  TGenericRegistryKeyPtr root = ExampleTree();
  root->AddKey(u"Clean", 1);
  // Building a tree leaves its nodes marked as changed. Without this call the changed-only writes
  // below would also take the key "Clean", and the check for its absence would fail.
  root->ClearDirty(true);
  const std::string path = m_dir.File("changed.kdr");
  {
    TGenRegOutFile out(Path(path).c_str(), u"C", false, false, 0x100);
    // A clean key: true, nothing written.
    EXPECT_TRUE(out.WriteKey(TGenericRegistryKey(root->GetKey(u"K"), 0), true));
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), true));
    const unsigned char b = 0x0c;
    u64 h = root->GetKey(u"K")->HasValue(u"V");
    // The change comes after two changed-only calls on a clean tree, through the same writer.
    // Those calls must leave the writer usable, and the 0c read back below can only stem from the
    // call that follows.
    root->GetKey(u"K")->SetValue(h, 0, 0, &b);
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), true));
    EXPECT_TRUE(out.Close());
  }
  const Bytes bytes = ReadFileBytes(path);
  HeapImage image(bytes);
  TInImageKey key(image.data(), image.size(), CVelStringT());
  ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
  // K and the root's values were written; the clean key was not.
  EXPECT_TRUE(key.GetRoot()->GetKey(u"K"));
  EXPECT_FALSE(key.GetRoot()->GetKey(u"Clean"));
  EXPECT_EQ(ElementBytes(key.GetRoot(), u"K\\V", 0, 0), B({0x0c}));
}

TEST_F(WriterTest, MissingFixedSizeElementsAreWrittenAsZeros) {
  // A blank line before a hex element is passed by the reader, so a missing
  // element is spelled out as zero bytes; a missing text is an empty one.
  TGenericRegistryKeyPtr root(new HoleNode);
  const unsigned char blob[3] = {1, 2, 3};
  TSimpleBinValue v;
  v.SetValue({4, 3, 1}, blob, false);
  root->AddValue(u"B", v, 3);
  const char16_t text[2] = {u'x', 0};
  // Type 5 with size 4 is a text of fixed size: 'x' and its NUL take two bytes each. It therefore
  // reads back as four bytes even where the element is missing.
  v.SetValue({5, 4, 1}, reinterpret_cast<const unsigned char*>(text), false);
  root->AddValue(u"F", v, 3);
  for (const auto& form : {std::make_pair(true, 0x100ul), std::make_pair(true, 0x200ul),
                           std::make_pair(false, 0x100ul), std::make_pair(false, 0x200ul)}) {
    SCOPED_TRACE(std::string(form.first ? "text " : "binary ") + std::to_string(form.second));
    const Bytes bytes = Write(root, form.first, form.second);
    // Just this form can be searched as a plain string, since its characters are single bytes. All
    // four forms go through the reading back below.
    if (form.first && form.second == 0x100) {
      const std::string s(bytes.begin(), bytes.end());
      // The gap is three zero bytes in hex, as wide as its neighbours. In the text value the gap
      // is the empty line between the two x lines.
      EXPECT_NE(s.find("//Actual Values\r\n010203\r\n000000\r\n010203\r\n"), std::string::npos) << s;
      EXPECT_NE(s.find("//Actual Values\r\nx\r\n\r\nx\r\n"), std::string::npos) << s;
    }
    HeapImage image(bytes);
    TInImageKey key(image.data(), image.size(), CVelStringT());
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"B", 0), B({1, 2, 3}));
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"B", 1), B({0, 0, 0}));
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"B", 2), B({1, 2, 3}));
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"F", 1), B({0, 0, 0, 0}));
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"F", 2), B({'x', 0, 0, 0}));
  }
}

TEST_F(WriterTest, KeysWithoutInstancesAndValuesWithoutElementsAreLeftOut) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  // With no instances there is nothing to hold values, and with no elements a value has no data,
  // so neither gets a record. "Kept" shows that the records around them are still written.
  root->AddKey(u"None", 0);
  TBinValue<unsigned char> v(1);
  root->AddValue(u"Empty", v, 0);
  root->AddValue(u"Kept", v, 1);
  for (bool text : {false, true}) {
    const Bytes bytes = Write(root, text, 0x200);
    HeapImage image(bytes);
    TInImageKey key(image.data(), image.size(), CVelStringT());
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
    EXPECT_EQ(key.GetRoot()->GetKeysCount(), 0);
    EXPECT_EQ(key.GetRoot()->GetValuesCount(), 1);
  }
}

// ---- memory, changes ------------------------------------------------------------

TEST_F(WriterTest, MemoryOutputHoldsTheBytesOfTheFile) {
  TGenericRegistryKeyPtr root = MixedTree();
  for (Form form : kAllForms) {
    SCOPED_TRACE(FormName(form));
    const Written memory = WriteTree(root, form);
    ASSERT_TRUE(memory.ok);
    EXPECT_TRUE(memory.exact) << memory.reason;
    // Equality needs the same header comment on both sides, so WriteTree has to agree with the
    // default "C" of Write.
    EXPECT_TRUE(memory.bytes == Write(root, IsText(form), VersionOf(form)));
  }
}

// `s` as characters of `form`.
Bytes Encoded(Form form, const std::u16string& s) {
  Bytes out;
  for (char16_t u : s) {
    out.push_back(static_cast<uint8_t>(u));
    // For the ANSI forms the high byte is dropped without a check, so this fits only characters
    // below 0x100. The names searched for here are plain ASCII.
    if (IsUnicode(form)) out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// `from` must not exceed the size of `bytes`, as the start of the search would lie past the end.
// An empty `part` counts as found unless `from` is exactly the size.
bool Holds(const Bytes& bytes, size_t from, const Bytes& part) {
  return std::search(bytes.begin() + static_cast<long>(from), bytes.end(), part.begin(),
                     part.end()) != bytes.end();
}

// The changes of a loaded tree, appended: the values written since the
// load, the values and keys added, and a key added (here: renamed) since
// the load whole; nothing else.
TEST_F(WriterTest, WriteChangesWritesChangedValuesAndAddedKeysWhole) {
  for (Form form : kAllForms) {
    SCOPED_TRACE(FormName(form));
    const Written file = WriteTree(MixedTree(), form);
    ASSERT_EQ(file.state(), TInKey::esOk);
    // The appended records start where the old terminator stood. Searching from this offset sees
    // only what was added; the old bytes before it hold the unchanged names too and would match.
    const size_t kept = file.bytes.size() - TerminatorSize(form);
    TGenericRegistryKeyImp* root = file.root();
    TGenericRegistryKey top(root, 0);
    // The path picks one instance at each level: instance 2 of B inside instance 1 of A. The
    // change below thus touches a single spot deep inside the loaded tree.
    TGenericRegistryKey b(TGenericRegistryKey(top, u"A", 1, false), u"B", 2, false);
    TBinValue<unsigned char> byte(0x99);
    ASSERT_TRUE(b.SetValue(u"V", byte, 1, false, false));
    ASSERT_TRUE(top.SetValue(u"Added value", byte, 0, true, false));
    // Neither key of this path exists yet, so the call creates both of them and the value. Records
    // for the added keys have to be written along with it.
    ASSERT_TRUE(top.SetValue(u"Added key\\Inner\\Deeper value", byte, 2, true, false));
    const Written grown = AppendAndReadBack(file, root, form);
    for (const char16_t* unchanged : {u"Blob", u"One text", u"Never written", u"Deepest"})
      EXPECT_FALSE(Holds(grown.bytes, kept, Encoded(form, unchanged))) << "wrote " << vel_text::Utf16ToUtf8(unchanged);
    for (const char16_t* changed : {u"Added value", u"Deeper value"})
      EXPECT_TRUE(Holds(grown.bytes, kept, Encoded(form, changed)));

    // A key renamed since the load counts as added: its unchanged values
    // go with it.
    ASSERT_TRUE(b.GetRegistry()->RenameKey(u"Leaf", u"Moved"));
    // This starts again from the original bytes, not from those of the first append, so `kept` is
    // still the right offset.
    const Written renamed = AppendChanges(file.bytes, root, form, file.charge);
    ASSERT_EQ(renamed.state(), TInKey::esOk);
    EXPECT_TRUE(Holds(renamed.bytes, kept, Encoded(form, u"Deepest")));
    EXPECT_EQ(ElementBytes(renamed.root(), u"A\\B\\Moved\\Deepest", 0, 5),
              ElementBytes(root, u"A\\B\\Moved\\Deepest", 0, 5));
  }
}

TEST_F(WriterTest, WriteChangesOfACleanTreeWritesNothing) {
  const Written file = WriteTree(MixedTree(), Form::kUnicodeBinary);
  ASSERT_EQ(file.state(), TInKey::esOk);
  TGenRegOutBuffer buffer;
  // The start position is the old length less the two bytes of the UTF-16 terminator. The buffer
  // receives only what comes from there on, so it does not contain the old file.
  TGenRegOutFile out(buffer, false, 0x200, file.bytes.size() - 2, 0);
  EXPECT_TRUE(out.WriteChanges(TGenericRegistryKey(file.root(), 0)));
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(buffer.Size(), 2u);  // the final terminator alone
}

// ---- depth -------------------------------------------------------------------------

// A chain of keys `depth` deep below `top` ("Level", the deepest one named
// `last`), with a value in the deepest. Taken down from its bottom, so
// that no destruction runs through all of it.
class Chain {
 public:
  // A depth of 3 gives Level, Level, `last`. The depth must be at least 1: with 0 the value would
  // land in `top` itself and First() would have no node to return.
  Chain(TGenericRegistryKeyImp* top, int depth, const char16_t* last) : m_top(top) {
    TGenericRegistryKeyImp* node = top;
    for (int i = 0; i < depth; ++i) {
      const char16_t* name = i + 1 == depth ? last : u"Level";
      EXPECT_TRUE(node->AddKey(name, 1));
      node = node->GetKey(name);
      m_nodes.push_back(node);
    }
    TBinValue<unsigned char> bottom(9);
    node->AddValue(u"Bottom", bottom, 1);
  }
  // With three nodes, i runs 2, 1, 0, and the node at 0 is deleted from m_top. Each deleted key
  // has already lost its child, so a deletion never goes deeper than one level. m_top has to
  // outlive the chain, which is why the tests declare the root first.
  ~Chain() {
    for (size_t i = m_nodes.size(); i-- > 0;) {
      TGenericRegistryKeyImp* parent = i ? m_nodes[i - 1] : m_top;
      parent->DeleteKey(m_nodes[i]->Name());
    }
  }
  TGenericRegistryKeyImp* First() const { return m_nodes.front(); }

 private:
  TGenericRegistryKeyImp* m_top;
  std::vector<TGenericRegistryKeyImp*> m_nodes;
};

// A reader takes 512 levels of keys: the writer writes them, and refuses
// the 513th before anything of it is written.
TEST_F(WriterTest, KeysDeeperThanAReaderTakesAreRefused) {
  for (Form form : kAllForms) {
    SCOPED_TRACE(FormName(form));
    for (const bool asKey : {false, true}) {
      SCOPED_TRACE(asKey ? "WriteKey of the first level" : "DeepCopy of the root");
      TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
      // The chain belongs to one round of this loop and removes itself at its end, so the second
      // depth starts from a bare root again.
      for (const int depth : {key_file::kMaxKeyDepth, key_file::kMaxKeyDepth + 1}) {
        Chain chain(root, depth, u"Deepest level");
        // WriteKey starts at the first level and DeepCopy at the root above it, yet both must stop
        // at the same depth: the first level counts as level 1 either way. The root holds nothing
        // but this chain, so the dumps of both can be compared with the whole root.
        const Written w =
            asKey ? WriteTree(TGenericRegistryKey(chain.First(), 0), form, Walk::kWriteKey)
                  : WriteTree(root, form);
        if (depth == key_file::kMaxKeyDepth) {
          ASSERT_TRUE(w.ok) << w.error;
          EXPECT_TRUE(w.exact);
          ASSERT_EQ(w.state(), TInKey::esOk) << TInKey::DescribeError(w.state());
          EXPECT_EQ(DumpTree(w.root()), DumpTree(root));
        } else {
          EXPECT_FALSE(w.ok);
          EXPECT_EQ(w.error, -ELOOP);
          // Refused means that the tree was the reason for the failure, in contrast to an error of
          // the stream, where the error code is set but IsRefused stays false.
          EXPECT_TRUE(w.refused);
          EXPECT_FALSE(Holds(w.bytes, 0, Encoded(form, u"Deepest level")));
        }
        // The same through the node contract.
        if (!asKey) {
          // The walk through the proxy has to stop at the same place, so the bytes are compared
          // even where the write was refused and only a partial output exists.
          TGenericRegistryKeyPtr proxy = ProxyNode::Over(root);
          const Written contract = WriteTree(proxy, form);
          EXPECT_TRUE(contract.bytes == w.bytes);
          EXPECT_EQ(contract.error, w.error);
        }
      }
    }
  }
}

// Built by the host, 100,000 levels deep: refused cleanly, with no
// recursion through the tree.
TEST_F(WriterTest, AHundredThousandLevelsFailCleanly) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  // Declared after `root` and so destroyed before it. By the time the root goes, the 100,000 keys
  // have been removed one by one from the bottom.
  Chain chain(root, 100000, u"Deepest level");
  for (Form form : kAllForms) {
    SCOPED_TRACE(FormName(form));
    const Written w = WriteTree(root, form);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, -ELOOP);
    EXPECT_TRUE(w.refused);
  }
  const std::string path = m_dir.File("deep.kdr");
  TGenRegOutFile out(Path(path).c_str(), u"C", false, false, 0x200);
  EXPECT_FALSE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
  EXPECT_EQ(out.GetError(), -ELOOP);
  // A refused tree also makes Close fail, so a caller that looks only at the result of Close still
  // learns that the file is incomplete.
  EXPECT_FALSE(out.Close());
}

// ---- appending ---------------------------------------------------------------

class AppendTest : public WriterTest {
 protected:
  // Appends the dirty part of `root` to the file at `path` in place.
  bool Append(const std::string& path, TGenericRegistryKeyImp* root, bool text,
              unsigned long version) {
    // Opened for reading as well as writing, since the file already has content that is to be
    // continued. The stream is declared before the writer that uses its handle, so it is still
    // open when the writer is destroyed.
    TFileStream file(Path(path).c_str(), TFileStream::kRead | TFileStream::kWrite);
    EXPECT_TRUE(file.IsOpen());
    TGenRegOutFile out(file.GetHandle(), CVelStringT(u"C"), text, true, version);
    // Only the changed part is copied, so a caller that wants a small addition has to clear the
    // dirty marks first. If DeepCopy fails, Close is skipped and the destructor ends the writer.
    return out.DeepCopy(TGenericRegistryKey(root, 0), true) && out.Close(true);
  }
};

TEST_F(AppendTest, TextAppendReplacesTheFinalEmptyLine) {
  TGenericRegistryKeyPtr root = ExampleTree();
  const std::string path = m_dir.File("append.kdr");
  {
    TGenRegOutFile out(Path(path).c_str(), u"C", true, false, 0x100);
    out.DeepCopy(TGenericRegistryKey(root, 0), false);
  }
  const Bytes before = ReadFileBytes(path);
  root->ClearDirty(true);
  root->AddKey(u"New", 1);
  ASSERT_TRUE(Append(path, root, true, 0x100));
  const Bytes after = ReadFileBytes(path);
  const std::string added =
      "//Start of new key\r\n{\r\n//Key name\r\nNew\r\n//Key dimensions\r\n01000000\r\n}\r\n";
  // The old bytes without their final empty line, the new record, the
  // final empty line again. The root's values are written again: it is dirty.
  ASSERT_GT(after.size(), before.size());
  // The final empty line is the two bytes CR LF in this form. Everything before it must stay
  // untouched, and the new record begins exactly where it stood.
  EXPECT_TRUE(std::equal(before.begin(), before.end() - 2, after.begin()));
  const std::string tail(after.begin() + static_cast<long>(before.size()) - 2, after.end());
  EXPECT_EQ(tail.substr(0, added.size()), added);
  // The first CR LF ends the last line of data, the second is the empty line that ends the file.
  EXPECT_EQ(tail.substr(tail.size() - 4), "\r\n\r\n");
  HeapImage image(after);
  TInImageKey key(image.data(), image.size(), CVelStringT(u"C"));
  ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
  EXPECT_TRUE(key.GetRoot()->GetKey(u"New"));
  EXPECT_EQ(ElementBytes(key.GetRoot(), u"K\\V", 0, 1), B({0x0b}));
}

TEST_F(AppendTest, BinaryAppendKeepsTheOldBytesAndReadsBackMerged) {
  for (unsigned long version : {0x100ul, 0x200ul}) {
    TGenericRegistryKeyPtr root = ExampleTree();
    const std::string path = m_dir.File("append" + std::to_string(version) + ".kdr");
    {
      TGenRegOutFile out(Path(path).c_str(), u"C", false, false, version);
      out.DeepCopy(TGenericRegistryKey(root, 0), false);
    }
    const Bytes before = ReadFileBytes(path);
    root->ClearDirty(true);
    const unsigned char b = 0x0e;
    TGenericRegistryKeyImp* k = root->GetKey(u"K");
    u64 h = k->HasValue(u"V");
    k->SetValue(h, 0, 1, &b);
    ASSERT_TRUE(Append(path, root, false, version));
    const Bytes after = ReadFileBytes(path);
    // The terminator is as wide as one character: two bytes for 0x200 and one for 0x100.
    const size_t terminator = version > 256 ? 2 : 1;
    EXPECT_TRUE(std::equal(before.begin(), before.end() - static_cast<long>(terminator), after.begin()));
    HeapImage image(after);
    TInImageKey key(image.data(), image.size(), CVelStringT(u"C"));
    ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
    // The old record of K is still in the file and says 0b for this instance. The appended record
    // comes later and wins, while instance 0 and the text T keep what they had.
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"K\\V", 0, 1), B({0x0e}));
    EXPECT_EQ(ElementBytes(key.GetRoot(), u"K\\V", 0, 0), B({0x0a}));
    EXPECT_EQ(ElementText(key.GetRoot(), u"T", 0), u"hi");
  }
}

TEST_F(AppendTest, AFileWithoutTerminatorIsContinuedAfterItsLastByte) {
  // The reader accepts a file that ends after a complete record; appending
  // must not overwrite that record's last byte.
  const std::string path = m_dir.File("unterminated.kdr");
  // These 27 bytes end with the element 7f, not with a zero. Stepping back one byte, as for a
  // terminated ANSI file, would destroy the only element of V.
  const Bytes original = Ansi("0KDRB") + B({0, 1, 0, 0, 'C', 0, 'v', 'V', 0, 1, 0, 0, 0, 3,
                                               0, 0, 0, 1, 0, 0, 0, 0x7f});
  {
    std::ofstream f(rovodaro_test::FsPath(path), std::ios::binary);
    f.write(reinterpret_cast<const char*>(original.data()), static_cast<long>(original.size()));
  }
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  // The dirty marks are not cleared here, so the new key counts as changed and the changed-only
  // copy in Append writes it.
  root->AddKey(u"New", 1);
  ASSERT_TRUE(Append(path, root, false, 0x100));
  const Bytes after = ReadFileBytes(path);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin()));
  HeapImage image(after);
  TInImageKey key(image.data(), image.size(), CVelStringT());
  ASSERT_EQ(key.GetErrorState(), TInKey::esOk);
  EXPECT_EQ(ElementBytes(key.GetRoot(), u"V", 0), B({0x7f}));
  EXPECT_TRUE(key.GetRoot()->GetKey(u"New"));
}

// ---- failures ----------------------------------------------------------------


TEST_F(WriterTest, AFailedWriteIsReportedAndEndsTheWriting) {
  TGenericRegistryKeyPtr root = ExampleTree();
  // A record of one such key takes at least 72 characters in text form, 144 bytes in UTF-16, so
  // 200 of them exceed 28,000 bytes. The failure is expected from DeepCopy itself and not only
  // from Close.
  for (int i = 0; i < 200; ++i) root->AddKey(U16("Key" + std::to_string(i)).c_str(), 1);
  const std::string path = m_dir.File("fail.kdr");
  // Each write from the first on fails, and the fault is declared before the writer, so it also
  // covers whatever the writer's destructor tries.
  rovodaro_test::ScopedFault full(rovodaro_test::Call::kWrite, 1, ENOSPC,
                                  rovodaro_test::ScopedFault::kFromNth);
  TGenRegOutFile out(Path(path).c_str(), u"C", true, false, 0x200);
  EXPECT_FALSE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
  EXPECT_EQ(out.GetError(), -ENOSPC);
  EXPECT_FALSE(out.IsRefused());  // the disk, not the tree
  // The error sticks: further calls fail as well, and the code read at the end is still the first
  // one. Closing twice is allowed and gives the same answer.
  EXPECT_FALSE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
  EXPECT_FALSE(out.Close());
  EXPECT_FALSE(out.Close());
  EXPECT_EQ(out.GetError(), -ENOSPC);
}

// Memory running out anywhere in a write either fails the write or leaves a
// complete file: never a file that lacks part of the tree but is reported
// as written. Into a file and into memory (whose block grows), through the
// scheme's entries and through the node contract (whose value iterator
// makes descriptors).
TEST_F(WriterTest, NoMemoryFailsTheWriteOrLeavesACompleteFile) {
  TGenericRegistryKeyPtr root = ExampleTree();
  root->AddKey(u"Outer", 1);
  TGenericRegistryKeyImp* outer = root->GetKey(u"Outer");
  outer->AddKey(u"Inner", 3);
  TBinValue<unsigned char> byte(0x5c);
  outer->GetKey(u"Inner")->AddValue(u"B", byte, 2);
  outer->AddValue(u"B", byte, 1);
  // Larger than a memory block's first size, so that it grows.
  const std::vector<uint8_t> large(16 * 1024, 0x3c);
  for (const char16_t* name : {u"L1", u"L2", u"L3", u"L4"})
    AddFilled(outer, name, 4, static_cast<unsigned>(large.size()), 1, large.data());
  const std::string expected = DumpTree(root);
  const std::string path = m_dir.File("nomem.kdr");

  for (const bool toMemory : {false, true}) {
    for (const bool throughContract : {false, true}) {
      SCOPED_TRACE(std::string(toMemory ? "memory" : "file") +
                   (throughContract ? ", node contract" : ", scheme entries"));
      TGenericRegistryKeyPtr tree = root;
      if (throughContract) {
        // Loaded in place, so that the contract's walk makes descriptors.
        const Written file = WriteTree(root, Form::kUnicodeBinary);
        ASSERT_TRUE(file.ok);
        HeapImage* image = new HeapImage(file.bytes);
        // The fixture owns the image and the key, as `tree` goes on referring to them after this
        // block has ended.
        m_images.emplace_back(image);
        TInImageKey* key = new TInImageKey(image->data(), image->size(), u"C");
        m_keys.emplace_back(key);
        ASSERT_EQ(key->GetErrorState(), TInKey::esOk);
        m_records.Convert(key->GetRoot());
        tree = ProxyNode::Over(key->GetRoot());
      }
      std::vector<uint8_t> image;
      // Both steps are run and their results joined at the end, so a failed DeepCopy cannot be
      // hidden by a Close that succeeds. The bytes are taken after Close, because the terminator
      // is written there.
      auto write = [&] {
        if (toMemory) {
          TGenRegOutBuffer buffer;
          TGenRegOutFile out(buffer, CVelStringT(u"C"), false, 0x200);
          const bool wrote = out.DeepCopy(TGenericRegistryKey(tree, 0), false);
          const bool closed = out.Close();
          image.assign(buffer.Data(), buffer.Data() + buffer.Size());
          return closed && wrote;
        }
        TGenRegOutFile out(Path(path).c_str(), u"C", false, false, 0x200);
        const bool wrote = out.DeepCopy(TGenericRegistryKey(tree, 0), false);
        const bool closed = out.Close();
        image = ReadFileBytes(path);
        return closed && wrote;
      };
      unsigned mallocs;
      {
        // A run without faults counts the allocations of one write. This number is the upper limit
        // of the loop below, which then makes each of them fail in turn.
        auto counter = rovodaro_test::ScopedFault::Counter(rovodaro_test::Call::kMalloc);
        ASSERT_TRUE(write());
        mallocs = counter.Calls();
      }
      // Writing to a file through the scheme's entries may need no allocation at all. The count
      // may then be 0 and the loop below does not run.
      if (toMemory || throughContract) {
        ASSERT_GT(mallocs, 0u);
      }
      for (unsigned n = 1; n <= mallocs; ++n) {
        SCOPED_TRACE("malloc #" + std::to_string(n));
        bool wrote;
        {
          // The fault ends with this block, so the reading back and the dump below are not
          // affected by it.
          rovodaro_test::ScopedFault fault(rovodaro_test::Call::kMalloc, n, ENOMEM);
          wrote = write();
        }
        // A write that reports its failure is a correct outcome whatever bytes it left. Just the
        // writes reported as successful have to hold the whole tree.
        if (!wrote) continue;
        TInImageKey back(image.data(), image.size(), u"C");
        ASSERT_EQ(0u, back.GetErrorState());
        EXPECT_EQ(expected, DumpTree(back.GetRoot()));
      }
    }
  }
}

TEST_F(WriterTest, APathThatCannotBeOpenedFailsAtOnce) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
  TGenRegOutFile out(u"/nonexistent-dir-of-the-test/x.kdr", u"C", false, false, 0x200);
  EXPECT_LT(out.GetError(), 0);
  EXPECT_FALSE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
  // A default key refers to no node, so the call must fail on the state of the writer or on the
  // empty key without touching either.
  EXPECT_FALSE(out.WriteKey(TGenericRegistryKey(), false));
  EXPECT_FALSE(out.Close(true));
}

TEST_F(WriterTest, CloseWithSyncMakesTheDataDurable) {
  TGenericRegistryKeyPtr root = ExampleTree();
  {
    // With 0 as the call number and as the error, no sync is made to fail; the object just counts
    // the calls.
    rovodaro_test::ScopedFault syncs(rovodaro_test::Call::kFsync, 0, 0);
    TGenRegOutFile out(Path(m_dir.File("sync.kdr")).c_str(), u"C", false, false, 0x200);
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
    EXPECT_TRUE(out.Close(true));
    EXPECT_GE(syncs.Calls(), 1u);
  }
  {
    // The writes themselves succeed and only the sync fails. Close must still return false, as the
    // caller asked for data that is on the disk.
    rovodaro_test::ScopedFault unsynced(rovodaro_test::Call::kFsync, 1, EIO,
                                        rovodaro_test::ScopedFault::kFromNth);
    TGenRegOutFile out(Path(m_dir.File("nosync.kdr")).c_str(), u"C", false, false, 0x200);
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
    EXPECT_FALSE(out.Close(true));
    EXPECT_EQ(out.GetError(), -EIO);
  }
  {
    // The same fault as before, but this Close does not ask for a sync. It would fail here if the
    // writer synced without being told to.
    rovodaro_test::ScopedFault unsynced(rovodaro_test::Call::kFsync, 1, EIO,
                                        rovodaro_test::ScopedFault::kFromNth);
    TGenRegOutFile out(Path(m_dir.File("nosync2.kdr")).c_str(), u"C", false, false, 0x200);
    EXPECT_TRUE(out.DeepCopy(TGenericRegistryKey(root, 0), false));
    EXPECT_TRUE(out.Close(false));  // no sync asked
  }
}

}  // namespace
}  // namespace files_test
