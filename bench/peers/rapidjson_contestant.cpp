// RapidJSON: the tree as nested JSON objects, one member per child key and
// per value (integer: a number; text: a UTF-8 string; blob: 16 hex digits;
// array: an array of numbers). Loads with Document::Parse (strings copied
// into the document's pool, so the input can go), saves with a Writer on a
// FileWriteStream. Lookups walk FindMember, a linear search of members.

#include <rapidjson/document.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <memory>

#include "contestant.h"

namespace peers {
namespace {

using rapidjson::Document;
using rapidjson::Value;

// Keeps the tree as a JSON DOM, finds values by walking members by name, and streams the DOM back
// to a file to save it. Lookups and full saves share one document; edits are made in a second one
// parsed from the prepared file. BeginChange turns each probe into a pointer into that second DOM
// with its new contents, Change writes through the pointers and saves, and ChangedSum parses the
// result again. Prepare must come first, and the change calls depend on their order because the
// pointers die with the document.
class RapidJsonContestant : public Contestant {
 public:
  std::string Name() const override { return "RapidJSON"; }
  std::string Notes() const override {
    return "Document::Parse (strings copied); Writer over FileWriteStream; 1 %: the DOM changed, "
           "the whole file rewritten";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, "rapidjson", "json");
    Document doc;
    // A new Document holds null, and AddMember works only on an object.
    doc.SetObject();
    AddChildren(doc, doc, 0);
    Write(doc, m_file);
  }

  void Load(Source source) override { m_doc = Parse(source == Source::kFile ? nullptr : &Bytes(), m_file); }
  void Unload() override { m_doc.reset(); }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups = NamePaths(*m_tree, probes);
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    uint64_t sum = 0;
    for (int i : order) {
      const NamePath& path = m_lookups[i];
      const Value* v = m_doc.get();
      for (const std::string& part : path.parts) {
        const Value::ConstMemberIterator it =
            v->FindMember(rapidjson::StringRef(part.data(), part.size()));
        if (it == v->MemberEnd()) std::abort();
        v = &it->value;
      }
      sum += Sum(*v, path.kind, path.element);
    }
    return sum;
  }

  size_t FullSave() override {
    Write(*m_doc, m_saveFile);
    return FileSize(m_saveFile);
  }

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    m_change = Parse(nullptr, m_file);
    m_edits.clear();
    for (const peer_tree::Probe& p : probes) {
      Value* v = Find(*m_change, p.value);
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      Edit e;
      e.kind = c.kind;
      // The pointer reaches into the DOM of m_change, down to the single element for an array. It
      // stays good because Change overwrites values in place and adds or removes no members, which
      // could move them.
      e.target = c.kind == peer_tree::kArray ? &(*v)[p.element] : v;
      e.number = c.number;
      e.text = c.kind == peer_tree::kBlob ? Hex8(c.blob) : c.text;
      m_edits.push_back(e);
    }
  }

  void Change() override {
    // New strings are copied with the document's own allocator, since they must live as long as
    // the DOM and not depend on m_edits.
    Document::AllocatorType& pool = m_change->GetAllocator();
    for (const Edit& e : m_edits) {
      if (e.kind == peer_tree::kInt32 || e.kind == peer_tree::kArray)
        e.target->SetInt(e.number);
      else
        e.target->SetString(e.text.data(), static_cast<rapidjson::SizeType>(e.text.size()), pool);
    }
    Write(*m_change, m_changeFile);
  }
  void EndChange() override {
    m_change.reset();
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    std::unique_ptr<Document> doc = Parse(nullptr, m_changeFile);
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes)
      sum += Sum(*Find(*doc, p.value), m_tree->values[p.value].kind, p.element);
    return sum;
  }

 private:
  struct Edit {
    Value* target;
    peer_tree::Kind kind;
    int32_t number = 0;
    std::string text;
  };

  // The value's node in `doc`.
  Value* Find(Document& doc, int value) const {
    Value* v = &doc;
    for (const std::string* part : m_tree->ValuePath(value)) {
      const Value::MemberIterator it = v->FindMember(rapidjson::StringRef(part->data(), part->size()));
      Check(it != v->MemberEnd(), "rapidjson: member " + *part);
      v = &it->value;
    }
    return v;
  }

  // From `bytes`, or from the file at `path` read whole (and freed).
  static std::unique_ptr<Document> Parse(const std::vector<unsigned char>* bytes,
                                         const std::string& path) {
    std::unique_ptr<Document> doc(new Document);
    if (bytes) {
      doc->Parse(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    } else {
      // The bytes are freed at the end of this block, after the parse. That works because this
      // form of Parse copies strings into the document.
      const std::vector<unsigned char> read = ReadFile(path);
      doc->Parse(reinterpret_cast<const char*>(read.data()), read.size());
    }
    // The root must be an object too, since Lookup and Find call FindMember on it, which is
    // allowed only on objects.
    Check(!doc->HasParseError() && doc->IsObject(), "rapidjson: parse of " + path);
    return doc;
  }

  static void Write(const Value& doc, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "rapidjson: create " + path);
    char buffer[65536];
    rapidjson::FileWriteStream stream(f, buffer, sizeof buffer);
    rapidjson::Writer<rapidjson::FileWriteStream> writer(stream);
    const bool ok = doc.Accept(writer);
    // Characters still in the local buffer have to reach the FILE before it is closed.
    stream.Flush();
    // fclose stands first so that the file is closed even when the writer reported failure. Its
    // own result counts as well, because buffered data may fail to be written only then.
    Check(std::fclose(f) == 0 && ok, "rapidjson: write " + path);
  }

  uint64_t Sum(const Value& v, peer_tree::Kind kind, int element) const {
    switch (kind) {
      case peer_tree::kInt32: return peer_tree::IntSum(v.GetInt());
      case peer_tree::kText:
        // The string is null-terminated, so an empty one gives length 0 and a first byte of 0.
        return peer_tree::TextSum(v.GetStringLength(), static_cast<unsigned char>(v.GetString()[0]));
      case peer_tree::kBlob: {
        uint8_t b[8];
        Unhex8(v.GetString(), b);
        return peer_tree::BlobSum(b);
      }
      case peer_tree::kArray: return peer_tree::IntSum(v[element].GetInt());
    }
    return 0;
  }

  void AddChildren(Value& object, Document& doc, int k) {
    Document::AllocatorType& pool = doc.GetAllocator();
    for (int child : m_tree->key(k).children) {
      Value node(rapidjson::kObjectType);
      AddChildren(node, doc, child);
      const int first = peer_tree::Tree::FirstValue(child);
      for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
        const peer_tree::Value& v = m_tree->values[i];
        Value value;
        switch (v.kind) {
          case peer_tree::kInt32: value.SetInt(v.number); break;
          case peer_tree::kText:
            value.SetString(v.text.data(), static_cast<rapidjson::SizeType>(v.text.size()), pool);
            break;
          case peer_tree::kBlob: {
            const std::string hex = Hex8(v.blob);
            // hex dies at the end of this case, so its 16 digits are copied into the pool; a mere
            // reference would dangle.
            value.SetString(hex.data(), 16, pool);
            break;
          }
          case peer_tree::kArray:
            value.SetArray();
            for (int e = 0; e < peer_tree::kArrayLength; ++e) value.PushBack(m_tree->Array(v)[e], pool);
            break;
        }
        // AddMember moves the value in and leaves the local one null, so each pass starts with a
        // fresh Value. It does not look for duplicates: names must differ, as FindMember stops at
        // the first match.
        node.AddMember(Value(v.name.data(), static_cast<rapidjson::SizeType>(v.name.size()), pool),
                       value, pool);
      }
      const std::string& name = m_tree->key(child).name;
      // The node is moved, not copied, and is complete by now: its own children and values are
      // already in it.
      object.AddMember(Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), pool), node,
                       pool);
    }
  }

  // m_edits holds pointers into m_change, so EndChange drops both together.
  std::unique_ptr<Document> m_doc, m_change;
  std::vector<NamePath> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakeRapidJson() {
  return std::unique_ptr<Contestant>(new RapidJsonContestant);
}

}  // namespace peers
