// The helpers every contestant shares: whole-file reads and writes through
// stdio (a save here never syncs) and the hex form of blobs.

#include "contestant.h"

#include <cstdio>
#include <cstdlib>

namespace peers {

const std::vector<unsigned char>& Contestant::Bytes() {
  // An empty vector means not read yet, so the file is read once and again only after DropBytes;
  // an empty file would be reread on each call.
  if (m_bytes.empty()) m_bytes = ReadFile(File());
  return m_bytes;
}

void Contestant::SetUp(const peer_tree::Tree& tree, const std::string& dir,
                       const std::string& stem, const std::string& extension) {
  // Only the address is kept, so the tree must outlive its use by this contestant.
  m_tree = &tree;
  m_file = dir + "/" + stem + "." + extension;
  m_saveFile = dir + "/" + stem + ".save." + extension;
  m_changeFile = dir + "/" + stem + ".change." + extension;
}

std::vector<NamePath> NamePaths(const peer_tree::Tree& tree,
                                const std::vector<peer_tree::Probe>& probes) {
  std::vector<NamePath> paths;
  for (const peer_tree::Probe& p : probes) {
    NamePath path;
    // Copies each name, so the finished paths hold no pointers into the tree.
    for (const std::string* part : tree.ValuePath(p.value)) path.parts.push_back(*part);
    path.element = p.element;
    path.kind = tree.values[p.value].kind;
    paths.push_back(path);
  }
  return paths;
}

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "peers_bench: failed: %s\n", what.c_str());
  // std::exit does not unwind the stack: destructors of the callers' local objects do not run.
  std::exit(2);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr, "open " + path);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  const bool ok = size >= 0 && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closed before the check, because a failed Check does not return.
  std::fclose(f);
  Check(ok, "read " + path);
  return bytes;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "create " + path);
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose flushes what stdio still buffers, so a full disk may show only here; it comes first in
  // the condition so that it runs even after a short fwrite.
  Check(std::fclose(f) == 0 && written, "write " + path);
}

void CopyFile(const std::string& from, const std::string& to) {
  const std::vector<unsigned char> bytes = ReadFile(from);
  WriteFile(to, bytes.data(), bytes.size());
}

size_t FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr, "open " + path);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return static_cast<size_t>(size);
}

std::string Hex8(const uint8_t* bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 0; i < 8; ++i) {
    // High half first: 0xA5 gives 'a' (10), then '5'.
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

namespace {
// Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), giving 15. Characters
// are not validated.
int Nibble(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
}  // namespace

void Unhex8(const char* hex, uint8_t* bytes) {
  // Reads exactly 16 characters, with no terminator needed; "a5" gives 10 << 4 | 5 = 165.
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
}

}  // namespace peers
