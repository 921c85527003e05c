// pugixml: one element per key, named by the key, inside the element
// "tree"; one attribute per value (integer: decimal; text; blob: 16 hex
// digits; array: 16 decimals separated by spaces). Loads with load_file and
// load_buffer (which copies), saves with save_file, raw format. Lookups
// walk child() and attribute(), linear searches of siblings.

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "contestant.h"

namespace peers {
namespace {

// Stores the tree as XML and reads values back by walking elements by name to the owning key and
// then picking an attribute. Lookups and full saves use one document; edits go to a second one
// parsed from the prepared file, so they leave the first untouched. BeginChange resolves the
// attributes and formats their new text, Change sets them and writes the file, and ChangedSum
// parses that file afresh to sum what was really written. Prepare has to run first, as it creates
// the file.
class PugixmlContestant : public Contestant {
 public:
  std::string Name() const override { return "pugixml"; }
  std::string Notes() const override {
    return "load_file / load_buffer (copies); save_file raw; 1 %: attributes set, the whole file "
           "rewritten";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, "pugixml", "xml");
    pugi::xml_document doc;
    // Key 0 becomes the element "tree"; its own name and values are not written, only the keys
    // below it.
    AddChildren(doc.append_child("tree"), 0);
    Check(doc.save_file(m_file.c_str(), "", pugi::format_raw), "pugixml: write " + m_file);
  }

  void Load(Source source) override {
    m_doc.reset(new pugi::xml_document);
    pugi::xml_parse_result result;
    if (source == Source::kFile) {
      result = m_doc->load_file(m_file.c_str());
    } else {
      const std::vector<unsigned char>& bytes = Bytes();
      result = m_doc->load_buffer(bytes.data(), bytes.size());
    }
    Check(static_cast<bool>(result), "pugixml: parse of " + m_file);
  }
  void Unload() override { m_doc.reset(); }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups = NamePaths(*m_tree, probes);
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    const pugi::xml_node top = m_doc->document_element();
    uint64_t sum = 0;
    for (int i : order) {
      const NamePath& path = m_lookups[i];
      pugi::xml_node node = top;
      // The last part names the attribute and those before it name elements: with parts a, b, v
      // this is 2, giving two child steps and then attribute v. The path must hold at least one
      // part, or the unsigned subtraction wraps.
      const size_t keys = path.parts.size() - 1;
      for (size_t c = 0; c < keys; ++c) node = node.child(path.parts[c].c_str());
      const pugi::xml_attribute a = node.attribute(path.parts[keys].c_str());
      // In pugixml a search on an empty node gives another empty handle, so a part missing
      // anywhere on the way ends up here and one test is enough.
      if (!a) std::abort();
      sum += Sum(a, path.kind, path.element);
    }
    return sum;
  }

  size_t FullSave() override {
    Check(m_doc->save_file(m_saveFile.c_str(), "", pugi::format_raw), "pugixml: save");
    return FileSize(m_saveFile);
  }

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    m_change.reset(new pugi::xml_document);
    Check(static_cast<bool>(m_change->load_file(m_file.c_str())), "pugixml: parse of " + m_file);
    m_edits.clear();
    for (const peer_tree::Probe& p : probes) {
      const peer_tree::Value& v = m_tree->values[p.value];
      Edit e;
      // An attribute handle points into m_change and stays usable only while that document exists.
      e.target = Find(*m_change, p.value);
      Check(static_cast<bool>(e.target), "pugixml: attribute " + v.name);
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      switch (c.kind) {
        case peer_tree::kInt32: e.text = std::to_string(c.number); break;
        case peer_tree::kText: e.text = c.text; break;
        case peer_tree::kBlob: e.text = Hex8(c.blob); break;
        case peer_tree::kArray: {
          // One attribute holds the whole array, so changing one element means rewriting all of
          // its text. The copy starts from the tree's own numbers, not from an earlier edit's.
          int32_t changed[peer_tree::kArrayLength];
          std::memcpy(changed, m_tree->Array(v), sizeof changed);
          changed[p.element] = c.number;
          e.text = ArrayText(changed);
          break;
        }
      }
      m_edits.push_back(e);
    }
  }

  void Change() override {
    for (Edit& e : m_edits) e.target.set_value(e.text.c_str());
    Check(m_change->save_file(m_changeFile.c_str(), "", pugi::format_raw), "pugixml: save");
  }
  void EndChange() override {
    m_change.reset();
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    pugi::xml_document doc;
    Check(static_cast<bool>(doc.load_file(m_changeFile.c_str())), "pugixml: parse of change");
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes) {
      const pugi::xml_attribute a = Find(doc, p.value);
      Check(static_cast<bool>(a), "pugixml: changed attribute");
      sum += Sum(a, m_tree->values[p.value].kind, p.element);
    }
    return sum;
  }

 private:
  struct Edit {
    pugi::xml_attribute target;
    std::string text;
  };

  pugi::xml_attribute Find(const pugi::xml_document& doc, int value) const {
    pugi::xml_node node = doc.document_element();
    // The path starts below the document element, which stands for key 0. A missing element yields
    // an empty attribute, not an error, so callers test the result.
    for (const std::string* part : m_tree->KeyPath(peer_tree::Tree::OwnerOf(value)))
      node = node.child(part->c_str());
    return node.attribute(m_tree->values[value].name.c_str());
  }

  static uint64_t Sum(const pugi::xml_attribute& a, peer_tree::Kind kind, int element) {
    switch (kind) {
      case peer_tree::kInt32: return peer_tree::IntSum(a.as_int());
      case peer_tree::kText: {
        const char* text = a.value();
        return peer_tree::TextSum(std::strlen(text), static_cast<unsigned char>(text[0]));
      }
      case peer_tree::kBlob: {
        uint8_t b[8];
        Unhex8(a.value(), b);
        return peer_tree::BlobSum(b);
      }
      case peer_tree::kArray: {
        const char* p = a.value();
        // Each step moves past one space: in "7 -2 40" element 2 takes two steps and lands on 40,
        // while element 0 takes none.
        for (int e = 0; e < element; ++e) p = std::strchr(p, ' ') + 1;
        // strtol stops at the space after the number, so the rest of the array needs no cutting
        // off.
        return peer_tree::IntSum(static_cast<int32_t>(std::strtol(p, nullptr, 10)));
      }
    }
    return 0;
  }

  static std::string ArrayText(const int32_t* array) {
    std::string text;
    for (int e = 0; e < peer_tree::kArrayLength; ++e) {
      // One space between numbers and none at the ends is what Sum counts on when it steps from
      // space to space.
      if (e) text += ' ';
      text += std::to_string(array[e]);
    }
    return text;
  }

  void AddChildren(pugi::xml_node node, int k) {
    for (int child : m_tree->key(k).children) {
      // Names are used as they stand, so a key's name must be a valid XML name for the file to
      // parse again.
      pugi::xml_node element = node.append_child(m_tree->key(child).name.c_str());
      const int first = peer_tree::Tree::FirstValue(child);
      for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
        const peer_tree::Value& v = m_tree->values[i];
        pugi::xml_attribute a = element.append_attribute(v.name.c_str());
        switch (v.kind) {
          case peer_tree::kInt32: a.set_value(v.number); break;
          case peer_tree::kText: a.set_value(v.text.c_str()); break;
          case peer_tree::kBlob: a.set_value(Hex8(v.blob).c_str()); break;
          case peer_tree::kArray: a.set_value(ArrayText(m_tree->Array(v)).c_str()); break;
        }
      }
      AddChildren(element, child);
    }
  }

  std::unique_ptr<pugi::xml_document> m_doc, m_change;
  std::vector<NamePath> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakePugixml() {
  return std::unique_ptr<Contestant>(new PugixmlContestant);
}

}  // namespace peers
