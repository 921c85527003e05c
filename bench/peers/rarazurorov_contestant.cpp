// This library in one of its four file forms, through its public classes
// only, so that the same code measures every version of the storage behind
// them.
//
// The tree: keys of dimension 1; an integer is a value of type 2 and size
// 4, a text type 5 of size 0 (UTF-16), a blob type 4 of size 8, an array
// type 2 of size 4 with 16 elements. The text forms carry the root value
// "Save As Text" (1), without which a save writes the binary form.
//
// Load from a file: TInFileKey (the file read into memory of the source's
// own; read-only for the load and lookup measures, writable for the
// saves). From memory: TInImageKey on the harness's copy of the file. Full
// save: Save to the source's own path with inPlace false (a replacement
// through a temporary file, its bytes checked by the reader before the
// rename). Change: the new contents
// through value handles resolved beforehand, then Save(true, version), in
// place. fsync is made a no-op by the harness for the whole run.

#include <cstring>
#include <memory>

#include "contestant.h"
#include "registry/rarazurorov.h"

namespace peers {
namespace {

// Builds the tree as registry keys, writes it in one of four forms (text or binary, version 0x200
// or 0x100) and runs loads, lookups, full saves and in-place changes on it. Each job has its own
// source: m_source for loads and lookups, m_save and m_change on writable copies, so the prepared
// file stays as it was. The Begin calls copy and open, the middle calls save, the End calls close,
// and they must run in that order. A failed open shows in GetErrorState, which is tested after
// each construction.
constexpr unsigned kIntType = 2;
constexpr unsigned kBlobType = 4;
const char16_t kComment[] = u"Peer Bench";

CVelStringT KdrName(const std::string& ascii) {
  return CVelStringT(ascii.c_str(), static_cast<int>(ascii.size()), vel_text::cpAnsi);
}

// Each char becomes one UTF-16 unit by value, which is right for ASCII only; other bytes could
// turn into wrong characters.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class KdrContestant : public Contestant {
 public:
  // Two independent choices come out of the form: text or binary, and version 0x200 for the two
  // UTF-16 forms against 0x100 for the others. kTextAnsi, for example, gives true and 0x100.
  explicit KdrContestant(KdrForm form)
      : m_text(form == KdrForm::kTextUtf16 || form == KdrForm::kTextAnsi),
        m_version(form == KdrForm::kBinaryUtf16 || form == KdrForm::kTextUtf16 ? 0x200 : 0x100) {}

  std::string Name() const override {
    return std::string("rarazurorov ") + (m_text ? "text" : "binary") +
           (m_version == 0x200 ? " UTF-16" : " ANSI");
  }
  std::string Notes() const override {
    return "load: TInFileKey (read into memory of its own, read-only) / TInImageKey; full save: "
           "TInFileKey::Save to its own path, not in place (temporary file checked by the reader, "
           "rename); 1 %: value handles, then Save(true, version) in place; the text forms carry "
           "the root value \"Save As Text\"";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, std::string("kdr_") + (m_text ? "text" : "binary") + (m_version == 0x200 ? "_utf16" : "_ansi"),
          "kdr");
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"File Root");
    if (m_text) {
      TBinValue<unsigned char> flag(1);
      Check(root->AddValue(u"Save As Text", flag, 1) != 0, "kdr: Save As Text");
    }
    AddChildren(root, 0);
    const std::u16string path = Wide(m_file);
    TGenRegOutFile out(path.c_str(), kComment, m_text, false, m_version);
    // Close runs only if the copy succeeded, and the file counts as written only when both report
    // success.
    Check(out.DeepCopy(TGenericRegistryKey(root, 0), false) && out.Close(false),
          "kdr: writing " + m_file);
  }

  void Load(Source source) override {
    if (source == Source::kFile) {
      const std::u16string path = Wide(m_file);
      m_source.reset(new TInFileKey(path.c_str(), kComment, nullptr, false, 0));
    } else {
      const std::vector<unsigned char>& bytes = Bytes();
      m_source.reset(new TInImageKey(bytes.data(), bytes.size(), kComment));
    }
    Check(m_source->GetErrorState() == TInKey::esOk, "kdr: load of " + m_file);
  }
  void Unload() override { m_source.reset(); }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups.clear();
    // Paths are joined with backslashes and converted once here, so that Lookup spends nothing on
    // conversion.
    for (const peer_tree::Probe& p : probes)
      m_lookups.push_back({KdrName(m_tree->JoinedPath(p.value, '\\')), p.element,
                           m_tree->values[p.value].kind});
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    const TGenericRegistryKey top(m_source->GetRoot(), 0);
    // One value object serves the whole loop; each GetValue fills it anew, so Sum has to read it
    // before the next.
    TSimpleBinValue value;
    uint64_t sum = 0;
    for (int i : order) {
      const LookupPath& l = m_lookups[i];
      if (!top.GetValue(l.path, value, l.element, false)) std::abort();
      sum += Sum(value, l.kind);
    }
    return sum;
  }

  void BeginFullSave() override {
    // The save replaces its source's file, so it works on a copy; saving over m_file would alter
    // what later loads read.
    CopyFile(m_file, m_saveFile);
    const std::u16string path = Wide(m_saveFile);
    m_save.reset(new TInFileKey(path.c_str(), kComment, nullptr, true, 0));
    Check(m_save->GetErrorState() == TInKey::esOk, "kdr: open of " + m_saveFile);
  }
  size_t FullSave() override {
    Check(m_save->Save(m_save->GetPath(), false, m_version), "kdr: full save of " + m_saveFile);
    return FileSize(m_saveFile);
  }
  void EndFullSave() override { m_save.reset(); }

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    // Save works in place here, so the edits need a file of their own; on m_file they would spoil
    // later loads.
    CopyFile(m_file, m_changeFile);
    const std::u16string path = Wide(m_changeFile);
    m_change.reset(new TInFileKey(path.c_str(), kComment, nullptr, true, 0));
    Check(m_change->GetErrorState() == TInKey::esOk, "kdr: open of " + m_changeFile);
    const TGenericRegistryKey top(m_change->GetRoot(), 0);
    m_edits.clear();
    m_edits.reserve(probes.size());
    for (const peer_tree::Probe& p : probes) {
      const peer_tree::Value& v = m_tree->values[p.value];
      const std::string keyPath = m_tree->JoinedKeyPath(peer_tree::Tree::OwnerOf(p.value), '\\');
      m_edits.emplace_back();
      Edit& e = m_edits.back();
      const std::u16string wideKey = Wide(keyPath);
      e.key = TGenericRegistryKey(top, wideKey.c_str(), 0, false);
      Check(static_cast<bool>(e.key), "kdr: key " + keyPath);
      // A handle of 0 means the value was not found. Keeping key and handle lets Change reach the
      // value without searching by name again.
      e.handle = e.key.HasValue(KdrName(v.name));
      Check(e.handle != 0, "kdr: value " + v.name);
      e.element = p.element;
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      e.kind = c.kind;
      if (c.kind == peer_tree::kText)
        e.text = Wide(c.text);
      else if (c.kind == peer_tree::kBlob)
        std::memcpy(e.bytes, c.blob, 8);
      else
        std::memcpy(e.bytes, &c.number, 4);
    }
  }

  void Change() override {
    TSimpleBinValue value;
    for (Edit& e : m_edits) {
      if (e.kind == peer_tree::kText) {
        // The size is given as 0 and no length goes along, so the end of the text has to come from
        // the terminator that c_str supplies.
        value.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(e.text.c_str()), false);
      } else {
        // Integers and array elements both go in as type 2 with 4 bytes, blobs as type 4 with 8;
        // e.bytes has room for the larger.
        value.SetValue({e.kind == peer_tree::kBlob ? kBlobType : kIntType,
                        e.kind == peer_tree::kBlob ? 8u : 4u, 1},
                       e.bytes, false);
      }
      if (!e.key.SetValue(e.handle, value, e.element, false)) std::abort();
    }
    if (!m_change->Save(true, m_version)) std::abort();
  }
  void EndChange() override {
    // The keys in m_edits were opened from this source, so they are of no use once it is gone and
    // are dropped along with it.
    m_change.reset();
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    const std::u16string path = Wide(m_changeFile);
    // A new source reads the file again, so the sum reflects what Save put there and not what
    // m_change holds in memory.
    TInFileKey source(path.c_str(), kComment, nullptr, false, 0);
    Check(source.GetErrorState() == TInKey::esOk, "kdr: reload of " + m_changeFile);
    const TGenericRegistryKey top(source.GetRoot(), 0);
    TSimpleBinValue value;
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes) {
      Check(top.GetValue(KdrName(m_tree->JoinedPath(p.value, '\\')), value, p.element, false),
            "kdr: changed value");
      sum += Sum(value, m_tree->values[p.value].kind);
    }
    return sum;
  }

 private:
  struct LookupPath {
    CVelStringT path;
    int element;
    peer_tree::Kind kind;
  };
  struct Edit {
    TGenericRegistryKey key;
    u64 handle = 0;
    int element = 0;
    peer_tree::Kind kind = peer_tree::kInt32;
    std::u16string text;
    unsigned char bytes[8] = {};  // a blob, or an integer in its first 4
  };

  static uint64_t Sum(const TSimpleBinValue& value, peer_tree::Kind kind) {
    const unsigned char* data = value.GetData();
    switch (kind) {
      case peer_tree::kInt32:
      case peer_tree::kArray: {
        int32_t v;
        // Copying the bytes out avoids relying on the alignment of data. For an array the value
        // already holds the single element asked for, hence the shared case.
        std::memcpy(&v, data, 4);
        return peer_tree::IntSum(v);
      }
      case peer_tree::kText: {
        char16_t first;
        std::memcpy(&first, data, 2);
        // The size counts bytes and includes the terminator: a text of 5 characters takes 12, and
        // 12 / 2 - 1 gives 5. An empty text takes 2 and gives 0.
        return peer_tree::TextSum(static_cast<size_t>(value.GetDataSize()) / 2 - 1, first);
      }
      case peer_tree::kBlob: return peer_tree::BlobSum(data);
    }
    return 0;
  }

  void AddChildren(TGenericRegistryKeyImp* node, int k) {
    for (int child : m_tree->key(k).children) {
      const CVelStringT name = KdrName(m_tree->key(child).name);
      Check(node->AddKey(name, 1), "kdr: AddKey");
      // The result of AddKey is used only as a success test, so the new key is fetched by name
      // before it can be filled.
      TGenericRegistryKeyImp* childNode = node->GetKey(name);
      AddValues(childNode, child);
      AddChildren(childNode, child);
    }
  }

  void AddValues(TGenericRegistryKeyImp* node, int k) {
    TSimpleBinValue value;
    const int first = peer_tree::Tree::FirstValue(k);
    for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
      const peer_tree::Value& v = m_tree->values[i];
      // Declared outside the switch so that its characters still exist when AddValue runs after
      // it.
      std::u16string text;
      int dim = 1;
      switch (v.kind) {
        case peer_tree::kInt32:
          value.SetValue({kIntType, 4, 1}, reinterpret_cast<const unsigned char*>(&v.number), true);
          break;
        case peer_tree::kText:
          text = Wide(v.text);
          value.SetValue({5, 0, 1}, reinterpret_cast<const unsigned char*>(text.c_str()), true);
          break;
        case peer_tree::kBlob: value.SetValue({kBlobType, 8, 1}, v.blob, true); break;
        case peer_tree::kArray:
          // This supplies element 0 only; the loop after AddValue sets the others.
          value.SetValue({kIntType, 4, 1}, reinterpret_cast<const unsigned char*>(m_tree->Array(v)),
                         true);
          dim = peer_tree::kArrayLength;
          break;
      }
      // The value is created with its full dimension, 1 or kArrayLength, because the elements
      // after the first are then set through its handle.
      u64 handle = node->AddValue(KdrName(v.name), value, dim);
      Check(handle != 0, "kdr: AddValue " + v.name);
      if (v.kind == peer_tree::kArray) {
        for (int e = 1; e < dim; ++e)
          Check(node->SetValue(handle, e, 0,
                               reinterpret_cast<const unsigned char*>(m_tree->Array(v) + e)),
                "kdr: array element");
      }
    }
  }

  const bool m_text;
  const unsigned long m_version;
  std::unique_ptr<TInKey> m_source;
  std::unique_ptr<TInFileKey> m_save;
  std::unique_ptr<TInFileKey> m_change;
  std::vector<LookupPath> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakeRarazurorov(KdrForm form) {
  return std::unique_ptr<Contestant>(new KdrContestant(form));
}

}  // namespace peers
