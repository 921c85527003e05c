// The character search under every name, line and text the reader scans:
// against a plain search, for every length up to a few blocks, every place
// of the character (and none), both alignments of UTF-16 data, and decoys
// that hold the character's bytes without being the character.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "registry/files/detail/key_file_parser.h"

namespace {

using rarazurorov_detail::Byte;
using rarazurorov_detail::TAnsiChars;
using rarazurorov_detail::TUtf16Chars;

// The first unit `c` of `unit` bytes in [p, end), counting units from p.
const Byte* PlainFind(const Byte* p, const Byte* end, unsigned c, int unit) {
  for (; end - p >= unit; p += unit) {
    const unsigned at = unit == 1 ? p[0] : static_cast<unsigned>(p[0] | (p[1] << 8));
    if (at == c) return p;
  }
  return nullptr;
}

template <class Chars>
void CheckAll(unsigned c, const std::vector<unsigned>& decoys) {
  const int unit = static_cast<int>(Chars::kSize);
  for (int offset = 0; offset < 2; ++offset) {
    for (int units = 0; units <= 100; ++units) {
      for (int place = -1; place < units; ++place) {
        // One spare byte behind the data: an odd number of bytes must not
        // make the last one half a unit found.
        std::vector<Byte> buffer(static_cast<size_t>(offset + units * unit + 1), 0xEE);
        Byte* p = buffer.data() + offset;
        for (int i = 0; i < units; ++i) {
          unsigned u = decoys[static_cast<size_t>(i) % decoys.size()];
          if (i == place) u = c;
          p[i * unit] = static_cast<Byte>(u);
          if (unit == 2) p[i * unit + 1] = static_cast<Byte>(u >> 8);
        }
        for (int extra = 0; extra <= 1; ++extra) {
          const Byte* end = p + units * unit + extra;
          ASSERT_EQ(Chars::Find(p, end, c), PlainFind(p, end, c, unit))
              << "offset " << offset << ", " << units << " units, the character at " << place
              << ", " << extra << " byte(s) more";
        }
      }
    }
  }
}

TEST(CharSearchTest, AnsiFindsTheFirstCharacterOrNone) {
  CheckAll<TAnsiChars>(0, {'a', 'Z', 0xFF, 0x80});
  CheckAll<TAnsiChars>('\n', {'a', '\r', 0x0B, 0x8A});
}

TEST(CharSearchTest, Utf16FindsTheFirstUnitOrNone) {
  // Decoys whose bytes hold the character's: 0x0100 and 0x0001 hold a 0
  // byte, and a pair of them holds 0x0000 across their middle.
  CheckAll<TUtf16Chars>(0, {0x0100, 0x0001, u'A', 0xFFFF});
  CheckAll<TUtf16Chars>(0x000A, {0x0A00, 0x0A0A, u'x', 0x000D});
}

}  // namespace
