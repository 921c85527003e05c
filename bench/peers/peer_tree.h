// bench/peers/peer_tree.h
//
// The logical tree every contestant of the peer benchmark stores: `keys`
// keys below a root (depth 1 to 5), each with 10 named values, drawn from a
// seed. Of the values 45 % are 32-bit integers, 35 % texts, 15 % 8-byte
// blobs and 5 % arrays of 16 integers. Names and contents depend on the
// seed and the key count alone, so every contestant builds the same tree.
//
//   peer_tree::Tree tree(100000, 1);
//   for (int k = 1; k < tree.KeyCount(); ++k) ... tree.key(k), tree.ValuesOf(k)
//
// Key names are a word and the key's index among its siblings
// ("Channel12"); value names are words without digits, so no value shares
// its name with a sibling key and every contestant can keep both in one
// namespace per key. Texts are ASCII letters and digits, starting with a
// letter; they stand for UTF-16 texts and each contestant stores them in
// its own text encoding.
//
// Probes: the 4,096 random values read by the lookup measures
// (LookupProbes) and the 1 % of values that the change measure writes
// (ChangeProbes), each with the element it reads or writes and a checksum
// of what it must read. A contestant's read gives ReadSum of the same
// fields, so the harness can check every contestant against the tree.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace peer_tree {

constexpr int kValuesPerKey = 10;
constexpr int kMaxDepth = 5;
constexpr int kArrayLength = 16;
constexpr int kLookupProbes = 4096;

enum Kind : uint8_t { kInt32, kText, kBlob, kArray };

// A seeded generator that is the same on every platform (splitmix64).
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }

 private:
  uint64_t m_state;
};

struct Value {
  std::string name;
  Kind kind;
  int32_t number;        // kInt32
  std::string text;      // kText
  uint8_t blob[8];       // kBlob
  int32_t array;         // kArray: index into Tree::arrays (kArrayLength integers)
};

struct Key {
  int parent;            // -1 for the root
  int depth;             // 0 for the root
  std::string name;
  std::vector<int> children;
};

// One read or write of one element of one value.
struct Probe {
  int value;             // index into Tree::values
  int element;           // 0, or the array element
};

// The fields a read of one element yields, folded into one number: the
// integer; the text's length and first character; the blob's 8 bytes; the
// array element.
inline uint64_t IntSum(int32_t v) { return static_cast<uint32_t>(v); }
inline uint64_t TextSum(size_t length, unsigned first) {
  return static_cast<uint64_t>(length) * 1000003u + first;
}
inline uint64_t BlobSum(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

class Tree {
 public:
  // `keys` keys (at least 1) below the root; key 0 is the root.
  Tree(int keys, uint64_t seed) : m_seed(seed) {
    Random random(seed);
    BuildShape(keys, random);
    values.resize(static_cast<size_t>(keys) * kValuesPerKey);
    for (int k = 1; k <= keys; ++k) FillValues(k, random);
  }

  int KeyCount() const { return static_cast<int>(this->keys.size()); }  // with the root
  int ValueCount() const { return static_cast<int>(values.size()); }
  const Key& key(int k) const { return keys[k]; }
  // Key k (k >= 1) owns values [FirstValue(k), FirstValue(k) + kValuesPerKey).
  static int FirstValue(int k) { return (k - 1) * kValuesPerKey; }
  static int OwnerOf(int value) { return value / kValuesPerKey + 1; }
  const int32_t* Array(const Value& v) const { return &arrays[static_cast<size_t>(v.array) * kArrayLength]; }
  int Depth() const { return m_depth; }

  // The names from the root's child down to key k.
  std::vector<const std::string*> KeyPath(int k) const {
    std::vector<const std::string*> path;
    for (; k > 0; k = keys[k].parent) path.insert(path.begin(), &keys[k].name);
    return path;
  }
  // KeyPath of the value's owner, then the value's name.
  std::vector<const std::string*> ValuePath(int value) const {
    std::vector<const std::string*> path = KeyPath(OwnerOf(value));
    path.push_back(&values[value].name);
    return path;
  }
  // The paths joined with `separator`.
  std::string JoinedPath(int value, char separator) const { return Join(ValuePath(value), separator); }
  std::string JoinedKeyPath(int k, char separator) const { return Join(KeyPath(k), separator); }
  static std::string Join(const std::vector<const std::string*>& parts, char separator) {
    std::string joined;
    for (const std::string* part : parts) {
      if (!joined.empty()) joined += separator;
      joined += *part;
    }
    return joined;
  }

  // What a read of the probe's element yields (see IntSum...).
  uint64_t ReadSum(const Probe& p) const {
    const Value& v = values[p.value];
    switch (v.kind) {
      case kInt32: return IntSum(v.number);
      case kText: return TextSum(v.text.size(), static_cast<unsigned char>(v.text[0]));
      case kBlob: return BlobSum(v.blob);
      case kArray: return IntSum(Array(v)[p.element]);
    }
    return 0;
  }

  // kLookupProbes values drawn at random (repeats allowed), each reading a
  // random element of an array and element 0 of anything else.
  std::vector<Probe> LookupProbes() const {
    Random random(m_seed ^ 0x10061006ull);
    std::vector<Probe> probes(kLookupProbes);
    for (Probe& p : probes) p = MakeProbe(static_cast<int>(random.Below(ValueCount())), random);
    return probes;
  }

  // 1 % of the values (at least one), distinct, in random order.
  std::vector<Probe> ChangeProbes() const {
    Random random(m_seed ^ 0xC4A6E5ull);
    std::vector<int> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    const size_t count = order.size() / 100 > 0 ? order.size() / 100 : 1;
    std::vector<Probe> probes;
    for (size_t i = 0; i < count; ++i) {
      const size_t j = i + random.Below(static_cast<uint32_t>(order.size() - i));
      std::swap(order[i], order[j]);
      probes.push_back(MakeProbe(order[i], random));
    }
    return probes;
  }

  // What the change measure writes into the probe's element, of the same
  // size as the old contents (so that contestants that can only overwrite
  // in place can take it): the integer (or array element) with its lowest
  // bit flipped, the text with another first letter, the blob with its
  // first byte inverted.
  struct NewContents {
    Kind kind;
    int32_t number = 0;  // kInt32, kArray
    std::string text;    // kText
    uint8_t blob[8] = {};  // kBlob
  };
  NewContents Changed(const Probe& p) const {
    const Value& v = values[p.value];
    NewContents c;
    c.kind = v.kind;
    switch (v.kind) {
      case kInt32: c.number = v.number ^ 1; break;
      case kArray: c.number = Array(v)[p.element] ^ 1; break;
      case kText: {
        c.text = v.text;
        const char first = c.text[0];  // always an upper-case letter
        c.text[0] = first == 'Z' ? 'A' : static_cast<char>(first + 1);
        break;
      }
      case kBlob:
        std::memcpy(c.blob, v.blob, 8);
        c.blob[0] = static_cast<uint8_t>(~c.blob[0]);
        break;
    }
    return c;
  }
  // ReadSum of the probe's element after the change.
  uint64_t ChangedSum(const Probe& p) const {
    const NewContents c = Changed(p);
    switch (c.kind) {
      case kInt32:
      case kArray: return IntSum(c.number);
      case kText: return TextSum(c.text.size(), static_cast<unsigned char>(c.text[0]));
      case kBlob: return BlobSum(c.blob);
    }
    return 0;
  }

  std::vector<Key> keys;
  std::vector<Value> values;
  std::vector<int32_t> arrays;

 private:
  // Element 0, or a random element of an array.
  Probe MakeProbe(int value, Random& random) const {
    return {value, values[value].kind == kArray ? static_cast<int>(random.Below(kArrayLength)) : 0};
  }

  // Breadth first: each key of depth < 5 gets 1 to 2b-1 children (b the
  // fan-out for which b + b^2 + ... + b^5 = keys) until the count is
  // reached; a shortfall at the last level is spread over the keys above it.
  void BuildShape(int count, Random& random) {
    double fanout = 1.0;
    while (fanout < 64.0) {
      double total = 0, level = 1;
      for (int d = 0; d < kMaxDepth; ++d) total += (level *= fanout);
      if (total >= count) break;
      fanout += 0.01;
    }
    const uint32_t spread = static_cast<uint32_t>(std::lround(2 * fanout - 1));
    keys.push_back({-1, 0, std::string(), {}});
    std::vector<int> level = {0};
    int made = 0;
    for (int depth = 1; depth <= kMaxDepth && made < count; ++depth) {
      std::vector<int> next;
      for (int parent : level) {
        const int want = 1 + static_cast<int>(random.Below(spread > 0 ? spread : 1));
        for (int i = 0; i < want && made < count; ++i) next.push_back(AddKey(parent, random)), ++made;
      }
      level.swap(next);
    }
    for (int parent = 0; made < count; parent = (parent + 1) % static_cast<int>(keys.size())) {
      if (keys[parent].depth < kMaxDepth) AddKey(parent, random), ++made;
    }
    for (const Key& k : keys)
      if (k.depth > m_depth) m_depth = k.depth;
  }

  int AddKey(int parent, Random& random) {
    static const char* const kWords[] = {
        "Device",   "Channel",   "Output",      "Input",           "Mixer",   "Bus",
        "Preset",   "Profile",   "Window",      "Layout",          "Plugin",  "Network",
        "Adapter",  "Scheduler", "Recording",   "Playback",        "Monitor", "Calibration",
        "Session",  "Track",     "Diagnostics", "AccessibilityOptions",       "Group",
        "Filter",   "Effect",    "Controller",  "Surface",         "MidiPort", "Template"};
    const int n = sizeof kWords / sizeof kWords[0];
    const int k = static_cast<int>(keys.size());
    const int sibling = static_cast<int>(keys[parent].children.size());
    keys.push_back({parent, keys[parent].depth + 1,
                    kWords[random.Below(n)] + std::to_string(sibling), {}});
    keys[parent].children.push_back(k);
    return k;
  }

  void FillValues(int k, Random& random) {
    static const char* const kNames[] = {
        "Gain",        "Volume",     "Enabled",   "DisplayName",  "SampleRate", "BufferSize",
        "Latency",     "Color",      "Position",  "Width",        "Height",     "Description",
        "LastModified", "Identifier", "Checksum", "Coefficients", "Threshold",  "Ratio",
        "Attack",      "Release",    "Mode",      "Priority",     "Timeout",    "RetryCount",
        "Path",        "Label",      "Tooltip",   "Shortcut",     "Order",      "Flags",
        "ConnectionTimeoutMilliseconds",          "Balance"};
    const int n = sizeof kNames / sizeof kNames[0];
    int pick[n];
    for (int i = 0; i < n; ++i) pick[i] = i;
    for (int i = 0; i < kValuesPerKey; ++i) {
      std::swap(pick[i], pick[i + random.Below(n - i)]);
      Value& v = values[FirstValue(k) + i];
      v.name = kNames[pick[i]];
      const uint32_t draw = random.Below(100);
      v.kind = draw < 45 ? kInt32 : draw < 80 ? kText : draw < 95 ? kBlob : kArray;
      v.number = 0;
      v.array = -1;
      std::memset(v.blob, 0, sizeof v.blob);
      switch (v.kind) {
        case kInt32: v.number = RandomInt(random); break;
        case kText: v.text = RandomText(random); break;
        case kBlob:
          for (uint8_t& b : v.blob) b = static_cast<uint8_t>(random.Next());
          break;
        case kArray:
          v.array = static_cast<int32_t>(arrays.size() / kArrayLength);
          for (int e = 0; e < kArrayLength; ++e) arrays.push_back(RandomInt(random));
          break;
      }
    }
  }

  // Mostly small numbers, as settings hold, some of every magnitude.
  static int32_t RandomInt(Random& random) {
    const uint32_t draw = random.Below(100);
    if (draw < 60) return static_cast<int32_t>(random.Below(1000));
    if (draw < 85) return static_cast<int32_t>(random.Below(200001)) - 100000;
    return static_cast<int32_t>(static_cast<uint32_t>(random.Next()));
  }

  // 4 to 40 letters and digits, a letter first.
  static std::string RandomText(Random& random) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(4 + random.Below(37), ' ');
    text[0] = kChars[random.Below(26)];
    for (size_t i = 1; i < text.size(); ++i) text[i] = kChars[random.Below(sizeof kChars - 1)];
    return text;
  }

  uint64_t m_seed;
  int m_depth = 0;
};

}  // namespace peer_tree
