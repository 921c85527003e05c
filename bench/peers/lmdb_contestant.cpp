// LMDB: one record per value in one database, keyed by the value's path
// with '/' between the names; the record is a kind byte and the value
// (integer: 4 bytes; text: UTF-8; blob: 8 bytes; array: 64 bytes). The
// environment is one file (MDB_NOSUBDIR) opened with MDB_NOSYNC, so no
// commit syncs.
//
// "Load" is what LMDB needs before the first read: the environment opened
// and a read transaction begun; the records are read in place from the map
// on access. LMDB has no load from bytes in memory. The full save writes a
// new environment from the generator's tree (LMDB keeps no tree in memory
// to save from), all records in one transaction; the change is one write
// transaction over the same records.

#include <lmdb.h>
#include <unistd.h>

#include <cstring>

#include "contestant.h"

namespace peers {
namespace {

void Mdb(int rc, const char* what) {
  Check(rc == MDB_SUCCESS, std::string("lmdb: ") + what + ": " + mdb_strerror(rc));
}

class LmdbContestant : public Contestant {
 public:
  ~LmdbContestant() override { Unload(); }

  std::string Name() const override { return "LMDB"; }
  bool LoadsFromMemory() const override { return false; }
  bool OnlyOpens() const override { return true; }
  std::string Notes() const override {
    return "load: env open + read transaction (records read in place); MDB_NOSYNC; full save: a "
           "new environment from the generator's tree in one transaction; 1 %: one write "
           "transaction";
  }

  void Prepare(const peer_tree::Tree& tree, const std::string& dir) override {
    SetUp(tree, dir, "lmdb", "mdb");
    WriteAll(m_file);
  }

  void Load(Source) override {
    m_read = Open(m_file, true);
    Mdb(mdb_txn_begin(m_read, nullptr, MDB_RDONLY, &m_txn), "read txn");
    Mdb(mdb_dbi_open(m_txn, nullptr, 0, &m_dbi), "dbi");
  }
  void Unload() override {
    if (m_txn) mdb_txn_abort(m_txn);
    m_txn = nullptr;
    if (m_read) mdb_env_close(m_read);
    m_read = nullptr;
  }

  void PrepareLookups(const std::vector<peer_tree::Probe>& probes) override {
    m_lookups.clear();
    for (const peer_tree::Probe& p : probes)
      m_lookups.push_back({m_tree->JoinedPath(p.value, '/'), p.element});
  }

  uint64_t Lookup(const std::vector<int>& order) override {
    uint64_t sum = 0;
    for (int i : order) {
      const Path& path = m_lookups[i];
      MDB_val key{path.key.size(), const_cast<char*>(path.key.data())};
      MDB_val data;
      if (mdb_get(m_txn, m_dbi, &key, &data) != MDB_SUCCESS) std::abort();
      sum += Sum(data, path.element);
    }
    return sum;
  }

  void BeginFullSave() override {}
  size_t FullSave() override {
    WriteAll(m_saveFile);
    return FileSize(m_saveFile);
  }
  void EndFullSave() override {}

  void BeginChange(const std::vector<peer_tree::Probe>& probes) override {
    Remove(m_changeFile);
    CopyFile(m_file, m_changeFile);
    m_write = Open(m_changeFile);
    m_edits.clear();
    for (const peer_tree::Probe& p : probes) {
      const peer_tree::Tree::NewContents c = m_tree->Changed(p);
      Edit e;
      e.key = m_tree->JoinedPath(p.value, '/');
      MakeRecord(m_tree->values[p.value], e.record);
      switch (c.kind) {
        case peer_tree::kInt32: std::memcpy(&e.record[1], &c.number, 4); break;
        case peer_tree::kText: e.record.replace(1, std::string::npos, c.text); break;
        case peer_tree::kBlob: std::memcpy(&e.record[1], c.blob, 8); break;
        case peer_tree::kArray: std::memcpy(&e.record[1 + 4 * p.element], &c.number, 4); break;
      }
      m_edits.push_back(e);
    }
  }

  void Change() override {
    MDB_txn* txn;
    MDB_dbi dbi;
    Mdb(mdb_txn_begin(m_write, nullptr, 0, &txn), "write txn");
    Mdb(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    for (Edit& e : m_edits) {
      MDB_val key{e.key.size(), &e.key[0]};
      MDB_val data{e.record.size(), &e.record[0]};
      Mdb(mdb_put(txn, dbi, &key, &data, 0), "put");
    }
    Mdb(mdb_txn_commit(txn), "commit");
  }
  void EndChange() override {
    if (m_write) mdb_env_close(m_write);
    m_write = nullptr;
    m_edits.clear();
  }

  uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) override {
    MDB_env* env = Open(m_changeFile, true);
    MDB_txn* txn;
    MDB_dbi dbi;
    Mdb(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read txn");
    Mdb(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    uint64_t sum = 0;
    for (const peer_tree::Probe& p : probes) {
      std::string path = m_tree->JoinedPath(p.value, '/');
      MDB_val key{path.size(), &path[0]};
      MDB_val data;
      Mdb(mdb_get(txn, dbi, &key, &data), "get changed");
      sum += Sum(data, p.element);
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return sum;
  }

 private:
  struct Path {
    std::string key;
    int element;
  };
  struct Edit {
    std::string key;
    std::string record;
  };

  // The kind byte, then the contents.
  void MakeRecord(const peer_tree::Value& v, std::string& record) const {
    record.assign(1, static_cast<char>(v.kind));
    switch (v.kind) {
      case peer_tree::kInt32: record.append(reinterpret_cast<const char*>(&v.number), 4); break;
      case peer_tree::kText: record += v.text; break;
      case peer_tree::kBlob: record.append(reinterpret_cast<const char*>(v.blob), 8); break;
      case peer_tree::kArray:
        record.append(reinterpret_cast<const char*>(m_tree->Array(v)), 4 * peer_tree::kArrayLength);
        break;
    }
  }

  static uint64_t Sum(const MDB_val& data, int element) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data.mv_data);
    int32_t n;
    switch (bytes[0]) {
      case peer_tree::kInt32:
        std::memcpy(&n, bytes + 1, 4);
        return peer_tree::IntSum(n);
      case peer_tree::kText: return peer_tree::TextSum(data.mv_size - 1, bytes[1]);
      case peer_tree::kBlob: return peer_tree::BlobSum(bytes + 1);
      case peer_tree::kArray:
        std::memcpy(&n, bytes + 1 + 4 * element, 4);
        return peer_tree::IntSum(n);
    }
    return 0;
  }

  static void Remove(const std::string& path) {
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
  }

  // Read-only environments skip the write transaction's tables (2 MB and
  // more), which a reader never needs.
  static MDB_env* Open(const std::string& path, bool readOnly = false) {
    MDB_env* env;
    Mdb(mdb_env_create(&env), "env");
    Mdb(mdb_env_set_mapsize(env, size_t(16) << 30), "mapsize");
    Mdb(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | (readOnly ? MDB_RDONLY : 0), 0644),
        "open");
    return env;
  }

  // A new environment at `path` holding the whole tree.
  void WriteAll(const std::string& path) {
    Remove(path);
    MDB_env* env = Open(path);
    MDB_txn* txn;
    MDB_dbi dbi;
    Mdb(mdb_txn_begin(env, nullptr, 0, &txn), "write txn");
    Mdb(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    std::string key, record;
    PutChildren(txn, dbi, 0, key, record);
    Mdb(mdb_txn_commit(txn), "commit");
    mdb_env_close(env);
  }

  void PutChildren(MDB_txn* txn, MDB_dbi dbi, int k, std::string& key, std::string& record) {
    const size_t base = key.size();
    for (int child : m_tree->key(k).children) {
      key.resize(base);
      if (base) key += '/';
      key += m_tree->key(child).name;
      const size_t own = key.size();
      const int first = peer_tree::Tree::FirstValue(child);
      for (int i = first; i < first + peer_tree::kValuesPerKey; ++i) {
        const peer_tree::Value& v = m_tree->values[i];
        key.resize(own);
        key += '/';
        key += v.name;
        MakeRecord(v, record);
        MDB_val mk{key.size(), &key[0]};
        MDB_val md{record.size(), &record[0]};
        Mdb(mdb_put(txn, dbi, &mk, &md, 0), "put");
      }
      key.resize(own);
      PutChildren(txn, dbi, child, key, record);
    }
    key.resize(base);
  }

  MDB_env* m_read = nullptr;
  MDB_txn* m_txn = nullptr;
  MDB_dbi m_dbi = 0;
  MDB_env* m_write = nullptr;
  std::vector<Path> m_lookups;
  std::vector<Edit> m_edits;
};

}  // namespace

std::unique_ptr<Contestant> MakeLmdb() { return std::unique_ptr<Contestant>(new LmdbContestant); }

}  // namespace peers
