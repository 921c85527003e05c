// Binary values: storage rules, result codes, refusals and allocation
// failure.

#include "registry/foundation/bin_value.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "rovodaro/fault_injection.h"

namespace {

using rovodaro_test::Call;
using rovodaro_test::ScopedFault;

const unsigned char* Bytes(const char16_t* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

std::vector<unsigned char> Copy(const unsigned char* data, size_t n) {
  return std::vector<unsigned char>(data, data + n);
}

const unsigned char kNine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const unsigned char kEight[8] = {8, 7, 6, 5, 4, 3, 2, 1};

// How SetData stores (type, size, data, copy).
struct StorageCase {
  const char* what;
  unsigned type;
  unsigned size;
  const unsigned char* data;
  bool copy;
  unsigned char storage;
  int dataSize;      // GetDataSize()
  size_t stored;     // bytes that must read back equal
  bool borrowsData;  // GetData() is the caller's pointer
};

TEST(SimpleBinValue, StoresBytesByTheirMeasuredLength) {
  const StorageCase cases[] = {
      {"short text inline without copy", 5, 0, Bytes(u"ab"), false,
       TSimpleBinValue::kStorageInline, 6, 6, false},
      {"short text inline with copy", 5, 0, Bytes(u"ab"), true, TSimpleBinValue::kStorageInline,
       6, 6, false},
      {"long text borrowed", 5, 0, Bytes(u"abcde"), false, TSimpleBinValue::kStorageBorrowed, 12,
       12, true},
      {"long text copied", 5, 0, Bytes(u"abcde"), true, TSimpleBinValue::kStorageShared, 12, 12,
       false},
      {"8 bytes inline", 4, 8, kEight, false, TSimpleBinValue::kStorageInline, 8, 8, false},
      {"9 bytes borrowed", 4, 9, kNine, false, TSimpleBinValue::kStorageBorrowed, 9, 9, true},
      {"9 bytes copied", 4, 9, kNine, true, TSimpleBinValue::kStorageShared, 9, 9, false},
      // Size 0 measures the bytes as a text for every type but the list
      // of strings, while the size rule counts them only for type 5.
      {"size 0 of another type", 7, 0, Bytes(u"abc"), false, TSimpleBinValue::kStorageInline, 0,
       8, false},
  };
  for (const StorageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSimpleBinValue v;
    EXPECT_EQ(zu_com::kBinValueOk, v.SetValue({c.type, c.size, 1}, c.data, c.copy));
    EXPECT_EQ(c.storage, v.GetStorage());
    EXPECT_EQ(1, v.IsPresent());
    EXPECT_EQ(c.type, v.GetType());
    EXPECT_EQ(c.size, v.GetSize());
    EXPECT_EQ(c.dataSize, v.GetDataSize());
    ASSERT_NE(nullptr, v.GetData());
    EXPECT_EQ(c.borrowsData, v.GetData() == c.data);
    EXPECT_EQ(0, std::memcmp(c.data, v.GetData(), c.stored));
    const zu_com::bin_value_info info = v.GetInfo();
    EXPECT_EQ(c.type, info.type);
    EXPECT_EQ(c.size, info.size);
    EXPECT_EQ(1u, info.count);
    EXPECT_EQ(v.GetData(), v.GetValue());
  }
}

// A list of strings (type 6) of size 0 is measured up to its empty string:
// the value holds the whole list, whichever way it stores it.
TEST(SimpleBinValue, StringListOfSizeZeroIsKeptWhole) {
  // "ab", "cdef", then the empty string: 18 bytes.
  const char16_t list[] = {u'a', u'b', 0, u'c', u'd', u'e', u'f', 0, 0};
  const char16_t shortList[] = {u'a', 0, 0};  // 6 bytes
  struct Case {
    const char16_t* data;
    size_t bytes;
    bool copy;
    unsigned char storage;
  } cases[] = {
      {list, sizeof list, true, TSimpleBinValue::kStorageShared},
      {list, sizeof list, false, TSimpleBinValue::kStorageBorrowed},
      {shortList, sizeof shortList, false, TSimpleBinValue::kStorageInline},
  };
  for (const Case& c : cases) {
    TSimpleBinValue v;
    EXPECT_TRUE(v.SetData(6, Bytes(c.data), 0, c.copy));
    EXPECT_EQ(c.storage, v.GetStorage()) << c.bytes << c.copy;
    EXPECT_EQ(0u, v.GetSize());
    ASSERT_NE(nullptr, v.GetData());
    EXPECT_EQ(Copy(Bytes(c.data), c.bytes), Copy(v.GetData(), c.bytes)) << c.bytes << c.copy;
    // Taking its own copy keeps the whole list too.
    TSimpleBinValue copy;
    EXPECT_EQ(0, copy.Assign(v));
    EXPECT_EQ(Copy(Bytes(c.data), c.bytes), Copy(copy.GetData(), c.bytes)) << c.bytes;
  }
}

TEST(SimpleBinValue, NullDataEmptiesButKeepsTypeAndSize) {
  TSimpleBinValue v;
  v.SetValue({4, 9, 1}, kNine, true);
  EXPECT_EQ(zu_com::kBinValueOk, v.SetValue({5, 12, 1}, nullptr, true));
  EXPECT_EQ(nullptr, v.GetData());
  EXPECT_EQ(0, v.GetDataSize());
  EXPECT_EQ(0, v.IsPresent());
  EXPECT_EQ(TSimpleBinValue::kStorageNone, v.GetStorage());
  EXPECT_EQ(5u, v.GetType());
  EXPECT_EQ(12u, v.GetSize());
}

TEST(SimpleBinValue, FreshValueIsEmpty) {
  TSimpleBinValue v;
  EXPECT_EQ(0, v.IsPresent());
  EXPECT_EQ(nullptr, v.GetData());
  EXPECT_EQ(0u, v.GetType());
  EXPECT_EQ(0u, v.GetSize());
}

TEST(SimpleBinValue, CopyIsPrivateAndReplacedCleanly) {
  unsigned char source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TSimpleBinValue v;
  v.SetValue({4, 9, 1}, source, true);
  source[0] = 99;
  EXPECT_EQ(1, v.GetData()[0]);
  // Setting again frees the first block (the leak checker of the sanitizer
  // build sees it otherwise) and stores the new bytes.
  const unsigned char other[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  v.SetValue({4, 10, 1}, other, true);
  EXPECT_EQ(TSimpleBinValue::kStorageShared, v.GetStorage());
  EXPECT_EQ(Copy(other, 10), Copy(v.GetData(), 10));
}

TEST(SimpleBinValue, SourceInsideItsOwnStorageIsSafe) {
  TSimpleBinValue v;
  v.SetValue({4, 9, 1}, kNine, true);
  EXPECT_EQ(0, v.Assign(v));
  EXPECT_EQ(Copy(kNine, 9), Copy(v.GetData(), 9));
  // Borrowing its own block would dangle once the block is released.
  v.SetValue(v.GetInfo(), v.GetValue(), false);
  EXPECT_EQ(TSimpleBinValue::kStorageShared, v.GetStorage());
  EXPECT_EQ(Copy(kNine, 9), Copy(v.GetData(), 9));
  // Inline bytes re-read from themselves, with a shorter size.
  TSimpleBinValue w;
  w.SetValue({4, 8, 1}, kEight, false);
  w.SetValue({4, 4, 1}, w.GetData() + 2, false);
  EXPECT_EQ(Copy(kEight + 2, 4), Copy(w.GetData(), 4));
}

TEST(SimpleBinValue, FailedAllocationLeavesItEmptyAndReportsFailure) {
  // Call 1 is the buffer, call 2 the shared block: each failure point.
  for (unsigned nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    TSimpleBinValue v;
    v.SetValue({4, 9, 1}, kNine, true);  // a private block, released on failure
    {
      ScopedFault fault(Call::kMalloc, nth, ENOMEM);
      EXPECT_EQ(zu_com::kBinValueFailed, v.SetValue({4, 9, 1}, kNine, true));
      EXPECT_EQ(1u, fault.Failures());
    }
    EXPECT_EQ(0, v.IsPresent());
    EXPECT_EQ(TSimpleBinValue::kStorageNone, v.GetStorage());
    EXPECT_EQ(nullptr, v.GetData());
    EXPECT_EQ(0, v.GetDataSize());
  }
  // Assign reports it as 1; bytes that fit inline need no memory at all.
  TSimpleBinValue source;
  source.SetValue({4, 9, 1}, kNine, false);
  TSimpleBinValue v;
  ScopedFault fault(Call::kMalloc, 1, ENOMEM, ScopedFault::kFromNth);
  EXPECT_EQ(1, v.Assign(source));
  EXPECT_EQ(0, v.IsPresent());
  EXPECT_EQ(zu_com::kBinValueOk, v.SetValue({4, 8, 1}, kEight, true));
  EXPECT_EQ(Copy(kEight, 8), Copy(v.GetData(), 8));
}

TEST(SimpleBinValue, AssignTakesItsOwnCopy) {
  unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TSimpleBinValue borrowed;
  borrowed.SetValue({4, 9, 1}, bytes, false);
  TSimpleBinValue v;
  EXPECT_EQ(0, v.Assign(borrowed));
  EXPECT_EQ(TSimpleBinValue::kStorageShared, v.GetStorage());
  bytes[0] = 42;
  EXPECT_EQ(1, v.GetData()[0]);
}

// --- TBinValue<unsigned char> ----------------------------------------------

struct ByteCase {
  const char* what;
  unsigned type;
  unsigned size;
  bool accepted;
  unsigned typeAfter;
  unsigned sizeAfter;
};

TEST(ByteValue, AcceptsOnlyOneByteOfType3OrEmpties) {
  const unsigned char seven = 7;
  const ByteCase cases[] = {
      {"type 3 size 1", 3, 1, true, 3, 1},
      {"text of 4 bytes", 5, 4, false, 0, 0},
      {"type 3 of another size", 3, 2, false, 0, 0},
      {"type 0 empties", 0, 1, true, 0, 0},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.what);
    TBinValue<unsigned char> v(1);
    EXPECT_EQ(c.accepted ? zu_com::kBinValueOk : zu_com::kBinValueFailed,
              v.SetValue({c.type, c.size, 1}, &seven, false));
    EXPECT_EQ(c.typeAfter, v.GetType());
    EXPECT_EQ(c.sizeAfter, v.GetSize());
    EXPECT_EQ(c.typeAfter == 3, v.GetData() != nullptr);
    EXPECT_EQ(static_cast<int>(c.sizeAfter), v.GetDataSize());
    if (c.typeAfter == 3) {
      EXPECT_EQ(7, *v.GetData());
    }
  }
}

TEST(ByteValue, NullDataKeepsTheOldByte) {
  TBinValue<unsigned char> v(5);
  EXPECT_TRUE(v.SetData(3, nullptr, 1, true));
  EXPECT_EQ(5, v.Get());
  EXPECT_EQ(3u, v.GetType());
}

TEST(ByteValue, AssignFromSimpleValue) {
  const unsigned char nine = 9;
  TSimpleBinValue byte;
  byte.SetValue({3, 1, 1}, &nine, false);
  TBinValue<unsigned char> v;
  EXPECT_EQ(0, v.Assign(byte));
  EXPECT_EQ(9, v.Get());
  EXPECT_EQ(3u, v.GetType());

  TSimpleBinValue wide;
  wide.SetValue({4, 8, 1}, kEight, false);
  EXPECT_EQ(1, v.Assign(wide));
  EXPECT_EQ(0u, v.GetType());
  EXPECT_EQ(nullptr, v.GetData());

  // And back: a simple value takes the byte.
  v.SetData(3, &nine, 1, false);
  TSimpleBinValue back;
  EXPECT_EQ(0, back.Assign(v));
  EXPECT_EQ(3u, back.GetType());
  EXPECT_EQ(9, *back.GetData());
}

// The base Assign goes through SetValue and its result codes.
class EightByteValue : public TBinaryValue {
 public:
  unsigned GetType() const override { return present ? 4 : 0; }
  unsigned GetSize() const override { return present ? 8 : 0; }
  const unsigned char* GetData() const override { return present ? bytes : nullptr; }
  bool SetData(unsigned type, const unsigned char* data, unsigned size, bool) override {
    present = type == 4 && size == 8 && data;
    if (present) std::memcpy(bytes, data, 8);
    return present;
  }
  unsigned char bytes[8] = {};
};

TEST(BinValue, BaseAssignReportsTheResultCodeOfSetValue) {
  TSimpleBinValue wide;
  wide.SetValue({4, 8, 1}, kEight, false);
  EightByteValue v;
  zu_com::bin_value& target = v;
  EXPECT_EQ(zu_com::kBinValueOk, target.Assign(wide));
  EXPECT_EQ(Copy(kEight, 8), Copy(v.GetData(), 8));
  TBinValue<unsigned char> byte(1);
  EXPECT_EQ(zu_com::kBinValueFailed, target.Assign(byte));
}

TEST(BinValue, SizeRule) {
  // A text at an odd address is measured all the same.
  unsigned char unaligned[16] = {};
  std::memcpy(unaligned + 1, u"abc", 8);
  struct {
    unsigned type;
    const unsigned char* data;
    unsigned size;
    int expected;
  } cases[] = {
      {5, nullptr, 0, 0},       {5, Bytes(u""), 0, 2},   {5, Bytes(u"ab"), 0, 6},
      {5, unaligned + 1, 0, 8}, {5, Bytes(u"ab"), 3, 3}, {4, Bytes(u"ab"), 0, 0},
      {4, kNine, 9, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, zu_com::DataSizeOf(c.type, c.data, c.size));
}

}  // namespace
