// Value storage: the in-memory kinds, the in-file kinds read from an image
// in a buffer, copy-on-write, bounds and refusals.

#include "registry/foundation/value_array_descriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "registry/scheme/setting_key_scheme.h"
#include "rovodaro/fault_injection.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ScopedFault;

// A literal's own terminator comes along with the cast pointer, which is what lets the
// variable-size kinds measure a text without being given a length.
const unsigned char* Bytes(const char16_t* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// Each unit is copied out with memcpy, so the text may start at an odd offset, as those in the
// InFileTest image do. The caller must pass a non-null, terminated text; a null element would be
// read through, so tests check for null first where it is possible.
std::u16string Text(const unsigned char* data) {
  std::u16string text;
  for (;; data += 2) {
    char16_t unit;
    std::memcpy(&unit, data, 2);
    if (!unit) return text;
    text += unit;
  }
}

// Destroys a descriptor at the end of a test.
struct Owned {
  // Declared as a local in a test body, so the descriptor goes before the fixture's tree does and
  // its owner node is still alive when Destroy runs. Destroying a forwarding descriptor takes its
  // target with it, so a target must not get an Owned of its own.
  explicit Owned(TKeyValueArrayDescriptor* d) : d(d) {}
  ~Owned() { TKeyValueArrayDescriptor::Destroy(d); }
  TKeyValueArrayDescriptor* operator->() const { return d; }
  TKeyValueArrayDescriptor* d;
};

// A scheme node to own descriptors: its grcSetValue bit shows what was
// reported.
class DescriptorTest : public ::testing::Test {
 protected:
  // The node is held by the tree, so the raw pointer is good for as long as root is. The downcast
  // relies on CreateRoot building a tree of TSettingKeyScheme nodes.
  DescriptorTest() : root(TSettingKeyScheme::CreateRoot(u"root")) {
    root->AddKey(u"Key", 1);
    node = static_cast<TSettingKeyScheme*>(root->GetKey(u"Key"));
  }
  // Asking also resets: the flags of the whole tree are cleared, so a second call without a write
  // in between gives false. Any check of the flags of root or node must therefore come before this
  // call.
  bool Reported() {
    const bool reported = (node->IsDirty() & grcSetValue) != 0;
    root->ClearDirty(true);
    return reported;
  }

  TGenericRegistryKeyPtr root;
  TSettingKeyScheme* node;
};

// --- Fixed size in memory -----------------------------------------------------

TEST_F(DescriptorTest, FixedSizeStartsZeroedAndNumbersElementsInstanceMajor) {
  // 3 instances of 3 elements of 4 bytes: larger than the inline storage.
  Owned d(TConstSizeKeyValueArrayDescr::Create(node, u"Gain", 4, 4, 3, 3));
  ASSERT_TRUE(d->IsValid());
  EXPECT_EQ(4u, d->GetType());
  EXPECT_EQ(3, d->GetDim());
  EXPECT_EQ(4, d->GetSize());
  EXPECT_EQ(3, d->GetInstances());
  EXPECT_EQ(u"Gain", std::u16string(d->GetName()));
  const unsigned char zero[4] = {};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, std::memcmp(zero, d->GetValue(i, k), 4));
  // Element (2, 1) is element 5.
  EXPECT_EQ(d->GetValue(0, 0) + 5 * 4, d->GetValue(2, 1));
  // Element number is instance * dim + index: 2 * 3 + 2 = 8, the last of the nine, which starts at
  // byte 32 of the 36.
  EXPECT_EQ(d->GetValue(0, 0) + 8 * 4, d->GetValue(2, 2));
}

TEST_F(DescriptorTest, FixedSizeReportsOnlyRealChanges) {
  for (int bytes : {1, 16}) {  // inline and separate storage
    SCOPED_TRACE(bytes);
    Owned d(TConstSizeKeyValueArrayDescr::Create(node, u"V", 4, bytes, 1, 1));
    // Clears whatever building the tree and the descriptor may have marked, so that the checks
    // below see the writes alone.
    root->ClearDirty(true);
    std::vector<unsigned char> value(bytes, 0);
    EXPECT_TRUE(d->SetValue(0, 0, value.data()));  // equal to the zeroed element
    EXPECT_FALSE(Reported());
    // The change is in the last byte, so a comparison that stopped short of the full element size
    // would miss it and fail here for 16 bytes.
    value[bytes - 1] = 7;
    EXPECT_TRUE(d->SetValue(0, 0, value.data()));
    // Has to stand before Reported(), which clears the flags of the ancestors as well.
    EXPECT_NE(0u, root->IsDirty() & grcSetValue);  // ancestors are marked too
    EXPECT_TRUE(Reported());
    EXPECT_EQ(7, d->GetValue(0, 0)[bytes - 1]);
    // A second buffer with equal bytes: the write must be judged by contents, not by the address
    // of the source.
    const std::vector<unsigned char> again(value);
    EXPECT_TRUE(d->SetValue(0, 0, again.data()));
    EXPECT_FALSE(Reported());
    EXPECT_TRUE(d->SetValue(0, 0, d->GetValue(0, 0)));  // the element itself
    EXPECT_FALSE(Reported());
  }
}

TEST_F(DescriptorTest, OutOfRangeAndNullSourcesAreRefused) {
  Owned fixed(TConstSizeKeyValueArrayDescr::Create(node, u"F", 4, 2, 3, 2));
  Owned text(TNullSizeKeyValueArrayDescr::Create(node, u"T", 5, 3, 2));
  const unsigned char two[2] = {1, 2};
  // With dim 3, {3, 0} works out as element 0 * 3 + 3 = 3, which exists but belongs to instance 1.
  // Checking just the element number against 6 would let it through, so index and instance need
  // bounds of their own. The INT_MAX and INT_MIN rows would overflow if the number were computed
  // before the check.
  const struct {
    int index;
    int instance;
  } outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT_MAX, 0}, {0, INT_MIN}};
  for (const auto& at : outside) {
    SCOPED_TRACE(testing::Message() << at.index << "," << at.instance);
    EXPECT_EQ(nullptr, fixed->GetValue(at.index, at.instance));
    EXPECT_FALSE(fixed->SetValue(at.index, at.instance, two));
    EXPECT_EQ(nullptr, text->GetValue(at.index, at.instance));
    EXPECT_FALSE(text->SetValue(at.index, at.instance, Bytes(u"x")));
  }
  root->ClearDirty(true);
  // In range, but a fixed-size element has no empty form to store, so null is refused and the
  // zeroed bytes stay. Variable-size values treat null differently, as
  // NullSourceStoresTheEmptyElementOnce shows.
  EXPECT_FALSE(fixed->SetValue(1, 1, nullptr));
  EXPECT_FALSE(Reported());
  EXPECT_EQ(0, fixed->GetValue(1, 1)[0]);
}

// Two outcomes are kept apart: a count of zero or less gives a valid value with no readable
// element, while a bad size, a bad type or an oversized product gives an invalid one. The limits
// are hit closely: 8 * 2^14 * 2^14 is 2^31 bytes, one more than an int can hold, and 2^30 cubed is
// 2^90. Type 254 is the largest accepted, next to the mark 255; 259 cut to 8 bits would pass as 3.
TEST_F(DescriptorTest, StorageIsNeverSizedFromBadCounts) {
  struct {
    const char* what;
    unsigned type;
    int size;
    int dim;
    int instances;
    bool valid;
    int elements;  // dim * instances that can be read
  } cases[] = {
      {"negative dim", 4, 4, -3, 2, true, 0},
      {"negative instances", 4, 4, 3, -2, true, 0},
      {"product beyond 64 bits", 4, 1 << 30, 1 << 30, 1 << 30, false, 0},
      {"storage beyond 2 GiB", 4, 8, 1 << 14, 1 << 14, false, 0},
      {"negative size", 4, -4, 1, 1, false, 0},
      {"forwarding mark as type", 255, 4, 1, 1, false, 0},
      {"type beyond 8 bits", 259, 4, 1, 1, false, 0},
      {"dimension 0", 4, 4, 0, 5, true, 0},
      {"ordinary", 254, 4, 2, 2, true, 4},
  };
  for (const auto& c : cases) {
    // No owner node is given, so creation has to cope with a null one.
    SCOPED_TRACE(c.what);
    Owned fixed(TConstSizeKeyValueArrayDescr::Create(nullptr, u"F", c.type, c.size, c.dim,
                                                     c.instances));
    Owned text(TNullSizeKeyValueArrayDescr::Create(nullptr, u"T", c.type, c.dim, c.instances));
    EXPECT_EQ(c.valid, fixed->IsValid());
    // A type of 255 taken over as it is would make the value look as if it forwarded, and reads
    // would then follow a target that does not exist.
    EXPECT_FALSE(fixed->IsForward());
    int readable = 0;
    // Probes a border of one around the 2 by 2 shape of the ordinary case: 16 places, of which 4
    // may be readable.
    for (int k = -1; k <= 2; ++k)
      for (int i = -1; i <= 2; ++i) readable += fixed->GetValue(i, k) != nullptr;
    EXPECT_EQ(c.elements, readable);
    EXPECT_FALSE(text->IsForward());
  }
}

TEST_F(DescriptorTest, MissingMemoryLeavesTheValueWithoutStorage) {
  // Must be set up before Create, as the allocations are counted from here. The size of 100 is too
  // large for inline storage, which is what makes the second allocation happen.
  ScopedFault fault(Call::kMalloc, 2, ENOMEM);  // 1 is the descriptor, 2 its storage
  Owned big(TConstSizeKeyValueArrayDescr::Create(nullptr, u"F", 4, 100, 1, 1));
  EXPECT_FALSE(big->IsValid());
  EXPECT_EQ(nullptr, big->GetValue(0, 0));
  // The source is 49 characters and a terminator, 100 bytes in all, so it covers a whole element
  // and the refusal can be due to nothing but the lack of storage.
  EXPECT_FALSE(big->SetValue(0, 0, Bytes(u"0123456789012345678901234567890123456789012345678")));
  EXPECT_EQ(1u, fault.Failures());
}

// --- Variable size in memory --------------------------------------------------

TEST_F(DescriptorTest, VariableSizeTextsCompareByContents) {
  Owned d(TNullSizeKeyValueArrayDescr::Create(node, u"Name", 5, 2, 2));
  EXPECT_EQ(0, d->GetSize());
  // Unlike fixed-size elements, which start zeroed, these have no bytes at all until they are
  // written.
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(nullptr, d->GetValue(i, k));
  root->ClearDirty(true);

  const std::u16string first = u"abc";
  EXPECT_TRUE(d->SetValue(1, 1, Bytes(first.c_str())));
  EXPECT_TRUE(Reported());
  // Kept to show below that writing an equal text leaves the stored buffer in place instead of
  // replacing it.
  const unsigned char* stored = d->GetValue(1, 1);
  EXPECT_NE(Bytes(first.c_str()), stored);  // a private copy
  EXPECT_EQ(u"abc", Text(stored));

  const std::u16string same = u"abc";  // another buffer, the same text
  EXPECT_TRUE(d->SetValue(1, 1, Bytes(same.c_str())));
  EXPECT_FALSE(Reported());
  EXPECT_EQ(stored, d->GetValue(1, 1));

  EXPECT_TRUE(d->SetValue(1, 1, Bytes(u"abcd")));
  EXPECT_TRUE(Reported());
  EXPECT_EQ(u"abcd", Text(d->GetValue(1, 1)));
  EXPECT_EQ(nullptr, d->GetValue(0, 1));  // the others untouched

  // A source inside the stored element itself: "bcd".
  EXPECT_TRUE(d->SetValue(1, 1, d->GetValue(1, 1) + 2));
  // The source was one unit into the buffer being replaced, so the new copy has to be made before
  // the old buffer is freed.
  EXPECT_EQ(u"bcd", Text(d->GetValue(1, 1)));
}

TEST_F(DescriptorTest, NullSourceStoresTheEmptyElementOnce) {
  Owned d(TNullSizeKeyValueArrayDescr::Create(node, u"Name", 5, 1, 1));
  // Gives the element contents first, since null over an element that was never written changes
  // nothing.
  d->SetValue(0, 0, Bytes(u"abc"));
  root->ClearDirty(true);
  EXPECT_TRUE(d->SetValue(0, 0, nullptr));
  EXPECT_TRUE(Reported());
  // The element is now an empty text, not null; the assertion guards Text, which would read
  // through a null pointer.
  ASSERT_NE(nullptr, d->GetValue(0, 0));
  EXPECT_EQ(u"", Text(d->GetValue(0, 0)));
  EXPECT_TRUE(d->SetValue(0, 0, nullptr));
  EXPECT_FALSE(Reported());
  EXPECT_TRUE(d->SetValue(0, 0, Bytes(u"")));  // an empty text is the same element
  EXPECT_FALSE(Reported());
}

TEST_F(DescriptorTest, NullSourceOverAnElementNeverWrittenIsNoChange) {
  // Nothing over nothing: the element stays null, nothing is marked.
  for (unsigned type : {5u, 6u, 0u}) {
    SCOPED_TRACE("type " + std::to_string(type));
    Owned d(TNullSizeKeyValueArrayDescr::Create(node, u"Name", type, 2, 1));
    root->ClearDirty(true);
    EXPECT_TRUE(d->SetValue(1, 0, nullptr));
    EXPECT_FALSE(Reported());
    EXPECT_EQ(nullptr, d->GetValue(1, 0));
  }
}

TEST_F(DescriptorTest, StringListsAreStoredWhole) {
  static const char16_t kList[] = u"ab\0c\0";  // "ab", "c", then the empty end
  Owned d(TNullSizeKeyValueArrayDescr::Create(node, u"List", 6, 1, 1));
  EXPECT_TRUE(d->SetValue(0, 0, Bytes(kList)));
  // Six units: 'a', 'b', 0, 'c', 0 and the 0 the literal adds, which is the empty string that ends
  // the list. Measured as a single text it would stop after 6 bytes. The assertion also keeps the
  // memcmp below within the stored element.
  ASSERT_EQ(12u, TNullSizeKeyValueArrayDescr::ElementLength(6, d->GetValue(0, 0)));
  EXPECT_EQ(0, std::memcmp(kList, d->GetValue(0, 0), 12));
}

// The limit is in bytes and must take in the terminator: "abc" needs 8, and at 7 its last unit is
// cut in half, so no end is found. Null data and a type that is neither text nor list have length
// 0 and succeed even with a limit of 0.
TEST(ElementLength, MeasuresWithinBounds) {
  static const char16_t kList[] = u"ab\0c\0";
  struct {
    unsigned type;
    const unsigned char* data;
    size_t limit;
    bool ends;
    size_t length;
  } cases[] = {
      {5, Bytes(u"abc"), 8, true, 8},  {5, Bytes(u"abc"), 7, false, 0},
      {6, Bytes(kList), 12, true, 12}, {6, Bytes(kList), 11, false, 0},
      {5, nullptr, 0, true, 0},        {4, Bytes(u"abc"), 0, true, 0},
  };
  for (const auto& c : cases) {
    // A value no case expects, so a successful call that forgot to set the length would show.
    size_t length = 99;
    EXPECT_EQ(c.ends, TNullSizeKeyValueArrayDescr::BoundedElementLength(c.type, c.data, c.limit,
                                                                         &length));
    if (c.ends) {
      EXPECT_EQ(c.length, length);
    }
  }
}

// --- In-file kinds ---------------------------------------------------------------

// An image with a fixed-size value (2 elements of 4 bytes in 3 instances)
// and three texts, all at odd offsets.
class InFileTest : public DescriptorTest {
 protected:
  // Byte b of element e is 10 * e + b, from 0 to 53, so a read from a wrong element or offset
  // gives different bytes. The copy lengths include the terminators: 8 bytes for "one", 12 for
  // "three", 12 for the list with its empty end.
  InFileTest() {
    for (int e = 0; e < 6; ++e)
      for (int b = 0; b < 4; ++b) image[kFixed + 4 * e + b] = static_cast<unsigned char>(10 * e + b);
    std::memcpy(image + kText0, u"one", 8);
    std::memcpy(image + kText1, u"three", 12);
    std::memcpy(image + kList, u"x\0yz\0", 12);
    // A snapshot to compare with later: writes must go to owned storage and leave the image as it
    // was.
    original.assign(image, image + sizeof image);
  }
  TKeyValueArrayDescriptor* MakeFixed() {
    return TConstSizeInFileKeyValueArrayDescr::Create(node, u"Fixed", 4, 4, 2, 3, image + kFixed);
  }
  TNotConstSizeInFileKeyValueArrayDescr* MakeTexts() {
    TNotConstSizeInFileKeyValueArrayDescr* d =
        TNotConstSizeInFileKeyValueArrayDescr::Create(node, u"Texts", 5, 0, 2, 2);
    // Elements 0 and 3 are (0, 0) and (1, 1), as 1 * 2 + 1 = 3. Elements 1 and 2 get no pointer
    // and read as null, which the copy has to preserve.
    d->SetElement(0, image + kText0);
    d->SetElement(3, image + kText1);
    return d;
  }

  // The blocks do not overlap: the fixed value takes bytes 3 to 26, the texts 31 to 38 and 41 to
  // 52, the list 55 to 66.
  static constexpr int kFixed = 3;
  static constexpr int kText0 = 31;
  static constexpr int kText1 = 41;
  static constexpr int kList = 55;
  unsigned char image[80] = {};
  std::vector<unsigned char> original;
};

TEST_F(InFileTest, FixedSizeReadsInPlace) {
  Owned d(MakeFixed());
  EXPECT_EQ(image + kFixed, d->GetValue(0, 0));
  EXPECT_EQ(image + kFixed + 5 * 4, d->GetValue(1, 2));
  // Index 2 would number as element 2, which is really (0, 1), so this too must be stopped by the
  // index bound.
  EXPECT_EQ(nullptr, d->GetValue(2, 0));
  EXPECT_EQ(nullptr, d->GetValue(0, 3));
}

TEST_F(InFileTest, FirstWriteCopiesOnceAndKeepsTheHandle) {
  Owned d(MakeFixed());
  root->ClearDirty(true);
  const unsigned char fresh[4] = {9, 9, 9, 9};
  EXPECT_TRUE(d->SetValue(1, 1, fresh));
  EXPECT_TRUE(d->IsForward());
  EXPECT_TRUE(Reported());
  // The same handle: the new element and the old contents of all others.
  EXPECT_EQ(0, std::memcmp(fresh, d->GetValue(1, 1), 4));
  for (int e = 0; e < 6; ++e) {
    // Element 3 is the (1, 1) just written, as 1 * 2 + 1 = 3. The loop undoes the same numbering:
    // e % 2 is the index and e / 2 the instance, so e = 5 is (1, 2).
    if (e == 3) continue;
    const unsigned char* element = d->GetValue(e % 2, e / 2);
    EXPECT_EQ(0, std::memcmp(&original[kFixed + 4 * e], element, 4)) << e;
    EXPECT_NE(image + kFixed + 4 * e, element);  // now in owned storage
  }
  EXPECT_EQ(4u, d->GetType());
  EXPECT_EQ(4, d->GetSize());
  EXPECT_EQ(2, d->GetDim());
  EXPECT_EQ(3, d->GetInstances());
  EXPECT_EQ(u"Fixed", std::u16string(d->GetName()));
  EXPECT_EQ(original, std::vector<unsigned char>(image, image + sizeof image));

  // A second write goes to the same copy.
  TKeyValueArrayDescriptor* copy = d->Resolve();
  // The handle stays the caller's and merely points on to the copy. The copy belongs to it, so it
  // gets no Owned here.
  EXPECT_NE(d.d, copy);
  const unsigned char other[4] = {1, 1, 1, 1};
  EXPECT_TRUE(d->SetValue(0, 0, other));
  EXPECT_EQ(copy, d->Resolve());
  EXPECT_EQ(0, std::memcmp(other, copy->GetValue(0, 0), 4));
  EXPECT_EQ(0, std::memcmp(fresh, copy->GetValue(1, 1), 4));

  // A rename through the handle has to reach the copy, or the two would answer with different
  // names.
  d->Rename(u"Renamed");
  EXPECT_EQ(u"Renamed", std::u16string(copy->GetName()));
  EXPECT_EQ(u"Renamed", std::u16string(d->Name()));
}

TEST_F(InFileTest, CopyingReportsNothingButTheWrite) {
  Owned d(MakeFixed());
  root->ClearDirty(true);
  // The same bytes again: the value is copied, and nothing changed.
  EXPECT_TRUE(d->SetValue(0, 1, &original[kFixed + 8]));
  // Copying happens on any accepted write, before it is known whether the bytes differ; offset 8
  // is element 2, which is (0, 1), so here they are equal.
  EXPECT_TRUE(d->IsForward());
  EXPECT_FALSE(Reported());
}

// Range and null checks come before the copy, so a refused write costs no memory and the value
// still reads from the image.
TEST_F(InFileTest, RefusedWritesMakeNoCopy) {
  Owned fixed(MakeFixed());
  const unsigned char four[4] = {};
  EXPECT_FALSE(fixed->SetValue(2, 0, four));
  EXPECT_FALSE(fixed->SetValue(0, -1, four));
  EXPECT_FALSE(fixed->SetValue(0, 0, nullptr));
  EXPECT_FALSE(fixed->IsForward());
  Owned texts(MakeTexts());
  EXPECT_FALSE(texts->SetValue(0, 2, Bytes(u"x")));
  EXPECT_FALSE(texts->IsForward());
}

TEST_F(InFileTest, TextsCopyOnWrite) {
  // Kept under its own type because SetElement is not reached through the base pointer in Owned;
  // both name the same object, and Owned destroys it.
  TNotConstSizeInFileKeyValueArrayDescr* raw = MakeTexts();
  Owned d(raw);
  // There are 2 * 2 elements, so 4 is the first number past the end.
  EXPECT_FALSE(raw->SetElement(4, image + kText0));
  EXPECT_FALSE(raw->SetElement(-1, image + kText0));
  EXPECT_EQ(image + kText0, d->GetValue(0, 0));
  EXPECT_EQ(image + kText1, d->GetValue(1, 1));
  EXPECT_EQ(nullptr, d->GetValue(1, 0));

  root->ClearDirty(true);
  EXPECT_TRUE(d->SetValue(0, 1, Bytes(u"two")));
  EXPECT_TRUE(Reported());
  EXPECT_TRUE(d->IsForward());
  EXPECT_FALSE(raw->SetElement(0, image + kText1));  // a forwarding value takes no pointers
  EXPECT_EQ(u"one", Text(d->GetValue(0, 0)));
  EXPECT_EQ(u"two", Text(d->GetValue(0, 1)));
  EXPECT_EQ(u"three", Text(d->GetValue(1, 1)));
  EXPECT_EQ(nullptr, d->GetValue(1, 0));
  EXPECT_EQ(0, d->GetSize());
  EXPECT_EQ(5u, d->GetType());
  EXPECT_EQ(original, std::vector<unsigned char>(image, image + sizeof image));
}

TEST_F(InFileTest, StringListsSurviveTheCopy) {
  Owned d(TNotConstSizeInFileKeyValueArrayDescr::Create(node, u"List", 6, 0, 2, 1));
  static_cast<TNotConstSizeInFileKeyValueArrayDescr*>(d.d)->SetElement(0, image + kList);
  // Writes the other element, so the list in element 0 reaches the copy by being carried over;
  // measuring it as one text would keep just "x".
  EXPECT_TRUE(d->SetValue(1, 0, Bytes(u"q\0")));
  ASSERT_TRUE(d->IsForward());
  EXPECT_EQ(0, std::memcmp(image + kList, d->GetValue(0, 0), 12));
}

TEST_F(InFileTest, FailedCopyKeepsReadingTheImage) {
  Owned d(MakeTexts());
  // Every allocation of the copy in turn: the copy itself, its table, then
  // one buffer per text.
  for (unsigned nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    // Ends with each pass, so the write after the loop has memory again. The same descriptor
    // serves every pass: a failed copy must leave no trace, or the next pass would not start again
    // from the image.
    ScopedFault fault(Call::kMalloc, nth, ENOMEM);
    EXPECT_FALSE(d->SetValue(1, 0, Bytes(u"new")));
    EXPECT_FALSE(d->IsForward());
    EXPECT_EQ(image + kText0, d->GetValue(0, 0));
  }
  EXPECT_TRUE(d->SetValue(1, 0, Bytes(u"new")));
  EXPECT_EQ(u"new", Text(d->GetValue(1, 0)));
}

TEST_F(InFileTest, MakeForwardReplacesAnEarlierTarget) {
  // Destroying the forwarder destroys its target; a second target replaces
  // (and destroys) the first. The sanitizer build checks both.
  Owned d(MakeFixed());
  // The forwarder owns the target from here on, so the pointer is not kept.
  d->MakeForward(TConstSizeKeyValueArrayDescr::Create(node, u"A", 3, 1, 1, 1));
  d->MakeForward(TConstSizeKeyValueArrayDescr::Create(node, u"B", 3, 1, 1, 1));
  EXPECT_EQ(u"B", std::u16string(d->GetName()));
  EXPECT_EQ(1, d->GetSize());
}

// An in-memory variable-size value that is made to forward still frees the
// elements it holds, and only those: forwarding reuses the place of its
// shape, not of its elements.
TEST_F(DescriptorTest, ForwardingVariableSizeValueFreesItsOwnElements) {
  for (int dim : {1, 3}) {
    // Holds 2 or 6 elements while the target below has 4. Freeing by the target's shape would run
    // past the end in the first case and leak two texts in the second.
    Owned d(TNullSizeKeyValueArrayDescr::Create(node, u"T", 5, dim, 2));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < dim; ++i) ASSERT_TRUE(d->SetValue(i, k, Bytes(u"element")));
    d->MakeForward(TNullSizeKeyValueArrayDescr::Create(node, u"U", 5, 2, 2));
    EXPECT_TRUE(d->IsForward());
    EXPECT_EQ(2, d->GetDim());
    // Null comes from the unwritten target. For dim 3 the old value has a text at this place, so
    // reading its own elements would show here.
    EXPECT_EQ(nullptr, d->GetValue(1, 1));
    EXPECT_TRUE(d->SetValue(1, 1, Bytes(u"new")));
    EXPECT_EQ(u"new", Text(d->GetValue(1, 1)));
  }
}

}  // namespace
