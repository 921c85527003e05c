// FlexBuffers: the tree as nested maps (keys sorted by the builder, found
// by binary search), one entry per child key and per value (integer: Int;
// text: a UTF-8 String; blob: a Blob of 8 bytes; array: a typed vector of
// ints). The zero-copy reference: a load is the whole buffer verified
// (flexbuffers::VerifyBuffer), then read in place; from a file the buffer
// is read first. The full save builds a new buffer from the generator's
// tree (a FlexBuffer is immutable: there is no tree in memory to save
// from) and writes it. The change mutates the loaded buffer in place (the
// new contents have the old sizes) and writes all of it.

#include <flatbuffers/flexbuffers.h>

#include <cstring>

#include "contestant.h"

namespace peers {
namespace {

class FlexBuffersContestant : public Contestant {
 public:
  std::string Name() const override { return "FlexBuffers"; }
  std::string Notes() const override {
    return "load: VerifyBuffer, then read in place; full save: Builder from the generator's tree; "
           "1 %: mutated in place, the whole buffer written";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, "flexbuffers", "flex");
    WriteAll(m_file);
  }

  void Load(Source source) override {
    if (source == Source::kFile) {
      m_buffer = ReadFile(m_file);
      m_root = Verified(m_buffer, m_file);
    } else {
      m_root = Verified(Bytes(), m_file);
    }
  }
  void Unload() override {
    std::vector<unsigned char>().swap(m_buffer);
    m_root = flexbuffers::Reference();
  }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups = NamePaths(*m_tree, probes);
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    uint64_t sum = 0;
    for (int i : order) {
      const NamePath& path = m_lookups[i];
      flexbuffers::Reference r = m_root;
      for (const std::string& part : path.parts) r = r.AsMap()[part.c_str()];
      if (r.IsNull()) std::abort();
      sum += Sum(r, path.kind, path.element);
    }
    return sum;
  }

  void BeginFullSave() override {}
  size_t FullSave() override { return WriteAll(m_saveFile); }
  void EndFullSave() override {}

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    m_change = ReadFile(m_file);
    const flexbuffers::Reference root = Verified(m_change, m_file);
    m_edits.clear();
    for (const peer_tree::Probe& p : probes) {
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      Edit e;
      e.target = Find(root, p.value);
      if (c.kind == peer_tree::kArray) e.target = e.target.AsTypedVector()[p.element];
      e.kind = c.kind;
      e.number = c.number;
      e.text = c.kind == peer_tree::kBlob ? std::string(reinterpret_cast<const char*>(c.blob), 8) : c.text;
      m_edits.push_back(e);
    }
  }

  void Change() override {
    for (Edit& e : m_edits) {
      switch (e.kind) {
        case peer_tree::kInt32:
        case peer_tree::kArray:
          if (!e.target.MutateInt(e.number)) std::abort();
          break;
        case peer_tree::kText:
          if (!e.target.MutateString(e.text)) std::abort();
          break;
        case peer_tree::kBlob:
          std::memcpy(const_cast<uint8_t*>(e.target.AsBlob().data()), e.text.data(), 8);
          break;
      }
    }
    WriteFile(m_changeFile, m_change.data(), m_change.size());
  }
  void EndChange() override {
    std::vector<unsigned char>().swap(m_change);
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    const std::vector<unsigned char> buffer = ReadFile(m_changeFile);
    const flexbuffers::Reference root = Verified(buffer, m_changeFile);
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes)
      sum += Sum(Find(root, p.value), m_tree->values[p.value].kind, p.element);
    return sum;
  }

 private:
  struct Edit {
    flexbuffers::Reference target;
    peer_tree::Kind kind;
    int32_t number = 0;
    std::string text;
  };

  static flexbuffers::Reference Verified(const std::vector<unsigned char>& buffer,
                                         const std::string& what) {
    Check(flexbuffers::VerifyBuffer(buffer.data(), buffer.size()), "flexbuffers: verify " + what);
    return flexbuffers::GetRoot(buffer.data(), buffer.size());
  }

  flexbuffers::Reference Find(flexbuffers::Reference r, int value) const {
    for (const std::string* part : m_tree->ValuePath(value)) r = r.AsMap()[part->c_str()];
    Check(!r.IsNull(), "flexbuffers: value " + m_tree->values[value].name);
    return r;
  }

  static uint64_t Sum(const flexbuffers::Reference& r, peer_tree::Kind kind, int element) {
    switch (kind) {
      case peer_tree::kInt32: return peer_tree::IntSum(r.AsInt32());
      case peer_tree::kText: {
        const flexbuffers::String s = r.AsString();
        return peer_tree::TextSum(s.length(), static_cast<unsigned char>(s.c_str()[0]));
      }
      case peer_tree::kBlob: return peer_tree::BlobSum(r.AsBlob().data());
      case peer_tree::kArray: return peer_tree::IntSum(r.AsTypedVector()[element].AsInt32());
    }
    return 0;
  }

  // Builds the whole tree and writes it to `path`; its size.
  size_t WriteAll(const std::string& path) {
    flexbuffers::Builder builder(1 << 20);
    const size_t start = builder.StartMap();
    AddChildren(builder, 0);
    builder.EndMap(start);
    builder.Finish();
    const std::vector<uint8_t>& buffer = builder.GetBuffer();
    WriteFile(path, buffer.data(), buffer.size());
    return buffer.size();
  }

  void AddChildren(flexbuffers::Builder& b, int k) {
    for (int child : m_tree->key(k).children) {
      const size_t map = b.StartMap(m_tree->key(child).name.c_str());
      AddChildren(b, child);
      const int first = peer_tree::Tree::FirstValue(child);
      for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
        const peer_tree::Value& v = m_tree->values[i];
        b.Key(v.name);
        switch (v.kind) {
          case peer_tree::kInt32: b.Int(v.number); break;
          case peer_tree::kText: b.String(v.text); break;
          case peer_tree::kBlob: b.Blob(v.blob, 8); break;
          case peer_tree::kArray: {
            const size_t vector = b.StartVector();
            for (int e = 0; e < peer_tree::kArrayLength; ++e) b.Int(m_tree->Array(v)[e]);
            b.EndVector(vector, true, false);
            break;
          }
        }
      }
      b.EndMap(map);
    }
  }

  std::vector<unsigned char> m_buffer, m_change;
  flexbuffers::Reference m_root;
  std::vector<NamePath> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakeFlexBuffers() {
  return std::unique_ptr<Contestant>(new FlexBuffersContestant);
}

}  // namespace peers
