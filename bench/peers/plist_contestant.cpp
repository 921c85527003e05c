// libplist: the tree as nested dictionaries in a binary property list, one
// item per child key and per value (integer: a uint node holding the
// value's 64-bit sign extension; text: a UTF-8 string; blob: data of 8
// bytes; array: an array of uint nodes). Loads with plist_from_bin (from a
// file: the file read first, then freed), saves with plist_to_bin and one
// write. Taken at the smaller sizes only: its binary writer does not scale
// to the largest tree in reasonable time.

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>

#include "contestant.h"

namespace peers {
namespace {

// Writes a generated tree to a binary property list, parses it back, answers lookups by walking
// dictionaries by name, and saves it whole or after a set of edits. One parsed tree serves lookups
// and full saves; a second, parsed separately, takes the edits, so they do not show in the first.
// Prepare must run first, since it writes the file that the file loads and BeginChange parse.
// PrepareLookups must precede Lookup, and BeginChange, Change and EndChange run in that order.
// Both trees are raw handles that the class frees itself.
constexpr int kLargestTree = 10000;

class PlistContestant : public Contestant {
 public:
  // plist_t is a plain handle with no destructor, so both trees are released here. Each release
  // skips a null handle and resets it, so an earlier Unload or EndChange does no harm.
  ~PlistContestant() override {
    Unload();
    EndChange();
  }

  std::string Name() const override { return "libplist (binary)"; }
  bool Takes(int keys) const override { return keys <= kLargestTree; }
  std::string Notes() const override {
    return "plist_from_bin / plist_to_bin; 1 %: nodes set, the whole file rewritten; up to " +
           std::to_string(kLargestTree) + " keys";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, "plist", "plist");
    // Key 0 is the root dictionary itself: its children are added, but its own name and values do
    // not appear in the file.
    plist_t root = plist_new_dict();
    AddChildren(root, 0);
    Write(root, m_file);
    plist_free(root);
  }

  void Load(Source source) override {
    // The vector from ReadFile is a temporary that lives until the whole expression ends, so its
    // bytes outlast the parse. A tree still in m_root is overwritten, not freed, so Unload has to
    // come first.
    m_root = source == Source::kFile ? Parse(ReadFile(m_file), m_file) : Parse(Bytes(), m_file);
  }
  void Unload() override {
    if (m_root) plist_free(m_root);
    m_root = nullptr;
  }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups = NamePaths(*m_tree, probes);
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    uint64_t sum = 0;
    for (int i : order) {
      const NamePath& path = m_lookups[i];
      plist_t node = m_root;
      for (const std::string& part : path.parts) node = plist_dict_get_item(node, part.c_str());
      if (!node) std::abort();
      sum += Sum(node, path.kind, path.element);
    }
    return sum;
  }

  size_t FullSave() override { return Write(m_root, m_saveFile); }

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    m_change = Parse(ReadFile(m_file), m_file);
    m_edits.clear();
    for (const peer_tree::Probe& p : probes) {
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      Edit e;
      // The handle points into m_change and holds only until EndChange frees that tree. For an
      // array it is moved on to the one element's node, which lets Change treat it like a plain
      // integer.
      e.target = Find(m_change, p.value);
      if (c.kind == peer_tree::kArray)
        e.target = plist_array_get_item(e.target, static_cast<uint32_t>(p.element));
      e.kind = c.kind;
      e.number = c.number;
      // A blob may contain zero bytes, so its length of 8 is given outright; building from a bare
      // pointer would stop at the first one.
      e.text = c.kind == peer_tree::kBlob ? std::string(reinterpret_cast<const char*>(c.blob), 8) : c.text;
      m_edits.push_back(e);
    }
  }

  void Change() override {
    for (const Edit& e : m_edits) {
      switch (e.kind) {
        case peer_tree::kInt32:
        case peer_tree::kArray: plist_set_uint_val(e.target, Widen(e.number)); break;
        case peer_tree::kText: plist_set_string_val(e.target, e.text.c_str()); break;
        case peer_tree::kBlob: plist_set_data_val(e.target, e.text.data(), 8); break;
      }
    }
    Write(m_change, m_changeFile);
  }
  void EndChange() override {
    if (m_change) plist_free(m_change);
    m_change = nullptr;
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    plist_t root = Parse(ReadFile(m_changeFile), m_changeFile);
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes)
      sum += Sum(Find(root, p.value), m_tree->values[p.value].kind, p.element);
    plist_free(root);
    return sum;
  }

 private:
  struct Edit {
    plist_t target;
    peer_tree::Kind kind;
    int32_t number = 0;
    std::string text;
  };

  // Going through int64_t copies the sign into the upper half: -1 becomes 0xFFFFFFFFFFFFFFFF, and
  // Sum's cast back to int32_t keeps the low 32 bits and gives -1 again.
  static uint64_t Widen(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

  static plist_t Parse(const std::vector<unsigned char>& bytes, const std::string& what) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                   &root);
    // The root starts as null and stays so when nothing could be parsed, so this one test covers
    // failure. The caller owns the tree returned.
    Check(root != nullptr, "plist: parse of " + what);
    return root;
  }

  static size_t Write(plist_t root, const std::string& path) {
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    Check(bin != nullptr, "plist: plist_to_bin");
    WriteFile(path, bin, length);
    plist_to_bin_free(bin);
    return length;
  }

  plist_t Find(plist_t node, int value) const {
    for (const std::string* part : m_tree->ValuePath(value)) node = plist_dict_get_item(node, part->c_str());
    Check(node != nullptr, "plist: value " + m_tree->values[value].name);
    return node;
  }

  static uint64_t Sum(plist_t node, peer_tree::Kind kind, int element) {
    uint64_t u = 0;
    switch (kind) {
      case peer_tree::kInt32:
        plist_get_uint_val(node, &u);
        return peer_tree::IntSum(static_cast<int32_t>(u));
      case peer_tree::kText: {
        uint64_t length = 0;
        // The pointer refers to the node's own buffer and must not be freed. An empty string gives
        // length 0 and a first byte of 0, its terminator.
        const char* text = plist_get_string_ptr(node, &length);
        return peer_tree::TextSum(length, static_cast<unsigned char>(text[0]));
      }
      case peer_tree::kBlob: {
        uint64_t length = 0;
        return peer_tree::BlobSum(reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &length)));
      }
      case peer_tree::kArray:
        plist_get_uint_val(plist_array_get_item(node, static_cast<uint32_t>(element)), &u);
        return peer_tree::IntSum(static_cast<int32_t>(u));
    }
    return 0;
  }

  void AddChildren(plist_t dict, int k) {
    for (int child : m_tree->key(k).children) {
      plist_t node = plist_new_dict();
      AddChildren(node, child);
      const int first = peer_tree::Tree::FirstValue(child);
      for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
        const peer_tree::Value& v = m_tree->values[i];
        plist_t item = nullptr;
        switch (v.kind) {
          case peer_tree::kInt32: item = plist_new_uint(Widen(v.number)); break;
          case peer_tree::kText: item = plist_new_string(v.text.c_str()); break;
          case peer_tree::kBlob: item = plist_new_data(reinterpret_cast<const char*>(v.blob), 8); break;
          case peer_tree::kArray:
            item = plist_new_array();
            for (int e = 0; e < peer_tree::kArrayLength; ++e)
              plist_array_append_item(item, plist_new_uint(Widen(m_tree->Array(v)[e])));
            break;
        }
        // The dictionary takes over the item, so freeing the root later frees it too. Values and
        // child keys share one dictionary, so a repeated name would replace the earlier entry.
        plist_dict_set_item(node, v.name.c_str(), item);
      }
      plist_dict_set_item(dict, m_tree->key(child).name.c_str(), node);
    }
  }

  plist_t m_root = nullptr;
  plist_t m_change = nullptr;
  std::vector<NamePath> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakePlist() { return std::unique_ptr<Contestant>(new PlistContestant); }

}  // namespace peers
