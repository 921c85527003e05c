// tests/sources/event_log.h
//
// EventLog: an observer of a whole tree that writes down every notification
// as one line, with the path of the key below the root:
//
//   set Audio\Rate[0] #0        element 0 of key instance 0 written
//   add value Audio\Fresh       (delete value ...)
//   add key Audio\Channels      (delete key ...)
//
//   EventLog log(root);
//   ... Refresh, Save ...
//   EXPECT_TRUE(log.Has("set Audio\\Rate[0] #0")) << log.Text();
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "registry/rarazurorov.h"

namespace sources_test {

class EventLog : public TGenRegKeyNotifyTarget {
 public:
  explicit EventLog(TGenericRegistryKeyImp* root) { Register(root, grcAll); }

  const std::vector<std::string>& Events() const { return m_events; }
  bool Has(const std::string& event) const {
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
  }
  // Every event, one per line (for failure messages).
  std::string Text() const {
    std::string out;
    for (const std::string& event : m_events) out += "  " + event + "\n";
    return out.empty() ? "  (no events)\n" : out;
  }
  void Clear() { m_events.clear(); }

  // The path of `node` below the root ("" for the root).
  static std::string PathOf(const TGenericRegistryKeyImp* node) {
    std::string path;
    for (; node && node->GetParent(); node = node->GetParent()) {
      const std::string name = vel_text::Utf16ToUtf8(node->Name().c_str(), node->Name().GetLength());
      path = path.empty() ? name : name + "\\" + path;
    }
    return path;
  }

  void NotifyDeleteKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp* parent) override {
    m_events.push_back("delete key " + PathOf(key));
    TGenRegKeyNotifyTarget::NotifyDeleteKey(key, parent);
  }
  void NotifyAddKey(TGenericRegistryKeyImp* key, TGenericRegistryKeyImp*) override {
    m_events.push_back("add key " + PathOf(key));
  }
  void NotifyDeleteValue(const CVelStringT& name, int, TGenericRegistryKeyImp* key, unsigned,
                         int) override {
    m_events.push_back("delete value " + Join(PathOf(key), name));
  }
  void NotifyAddValue(const CVelStringT& name, int, TGenericRegistryKeyImp* key, unsigned,
                      int) override {
    m_events.push_back("add value " + Join(PathOf(key), name));
  }
  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key) override {
    m_events.push_back("set " + Join(PathOf(key.GetRegistry()), name) + "[" +
                       std::to_string(index) + "] #" + std::to_string(key.GetTotalIndex()));
  }

 private:
  static std::string Join(const std::string& path, const CVelStringT& name) {
    const std::string leaf = vel_text::Utf16ToUtf8(name.c_str(), name.GetLength());
    return path.empty() ? leaf : path + "\\" + leaf;
  }

  std::vector<std::string> m_events;
};

}  // namespace sources_test
