// registry/files/in_key.h
//
// TInKey: the common base of the key sources. A key source owns one key
// tree built from a key file image (its root is a TInKeyImp named
// "File Root") and keeps what is known about the image: its name, the
// comment and version of its header, its syntax and encoding, the result of
// the last load and the offset at which reading stopped.
//
// TStringLookup: the host's string table. For UTF-16 files the reader asks
// it first for the string of a name (pointer to the units and their count);
// a non-null answer is used instead of building the name from the file.
//
// Error states (TErrorState): 0 read completely; 16 no data (no image, size
// 0, a file that failed to map, a resource not found); 17 bad header; 22
// data ends inside a record; 23 unrecognised tag or token; 24 bad key or
// value dimension; 25 element size larger than the file; 26 version neither
// 0x100 nor 0x200; 27 header comment differs from the expected one; 28
// nesting deeper than kMaxKeyDepth. Load failures are reported only here;
// constructors never fail otherwise.
//
// Thread-safety: none (see TCSInFileKey for a source shared by threads).
#pragma once

#include <cstddef>

#include "registry/core/generic_registry_key_imp.h"
#include "registry/foundation/export.h"

class TInKeyImp;
class TNodeStore;

class RARAZUROROV_API TStringLookup {
 public:
  // The string for `count` UTF-16 units at `text`, or null to let the reader
  // build it. The returned text must stay valid until the reader copied it.
  virtual const char16_t* Lookup(const char16_t* text, int count) = 0;
  virtual ~TStringLookup();
};

class RARAZUROROV_API TInKey {
 public:
  enum TErrorState : unsigned {
    esOk = 0,
    esNoData = 16,
    esBadHeader = 17,
    esTruncated = 22,
    esBadTag = 23,
    esBadDimension = 24,
    esBadSize = 25,
    esBadVersion = 26,
    esCommentMismatch = 27,
    esTooDeep = 28,
  };
  // Key records nest at most this deep below the root (as the Windows
  // registry); deeper files are refused with esTooDeep.
  static constexpr int kMaxKeyDepth = 512;

  // What a load found, or would find (Validate).
  struct TLoadFacts {
    TErrorState error = esNoData;
    // As GetErrorOffset.
    size_t offset = 0;
    // As EndsWithTerminator.
    bool endsWithTerminator = false;
    // As GetCopyBudgetCharged.
    size_t copyBudgetCharged = 0;
  };

  virtual ~TInKey();

  TErrorState GetErrorState() const { return m_error; }
  // Byte offset in the image at which the last load stopped: where the
  // header field or the record that failed begins, or after the last byte
  // read (the image size when a whole file was read to its end).
  size_t GetErrorOffset() const { return m_errorOffset; }
  // Whether the last load ended the root with its final terminator as the
  // very last bytes of the image: in binary files the root's end NUL, in
  // text files the empty last line. False after any fault, when the root
  // ended with a "}" line, when end markers were missing, when bytes follow
  // the terminator, and for a tree that was not loaded. Records may be
  // appended right behind an image that ends so.
  bool EndsWithTerminator() const { return m_endsWithTerminator; }
  // Bytes of zero-filled storage that the last load took from the image's
  // copy budget (text files whose elements are shorter than their size may
  // ask for at most 16 MiB plus 8 bytes per byte of the image; see
  // docs/key-file-format.md). 0 for binary files.
  size_t GetCopyBudgetCharged() const { return m_copyBudgetCharged; }
  // Bytes the last load put into its node store's arena: the nodes'
  // child and value arrays and the values that could not stay in the image.
  // The tree holds them as long as any of its nodes lives.
  size_t GetArenaBytes() const { return m_arenaBytes; }
  unsigned long GetVersion() const { return m_version; }
  bool IsTextFile() const { return m_text; }
  bool IsUnicode() const { return m_unicode; }
  CVelStringT GetName() const { return m_name; }
  CVelStringT GetFileComment() const { return m_comment; }
  TStringLookup* GetStringTable() const { return m_strings; }
  void SetName(const CVelStringT& name) { m_name = name; }
  void SetStringTable(TStringLookup* strings) { m_strings = strings; }

  // The root (null before any load).
  operator TGenericRegistryKeyPtr() const { return m_root; }  // NOLINT
  TGenericRegistryKeyPtr GetRoot() const { return m_root; }

  // Short English words for an error state (24: "value dimension 0 or
  // larger than the file"); "unknown error" for other numbers. The text is
  // static.
  static const char* DescribeError(unsigned errorState);

 protected:
  TInKey(const CVelStringT& name, TStringLookup* strings);
  TInKey(const TInKey&) = delete;
  TInKey& operator=(const TInKey&) = delete;

  // Slot 1: makes a node of the tree.
  virtual TInKeyImp* CreateKeyImp(const CVelStringT& name, int dim, int parentDim,
                                  TGenericRegistryKeyImp* parent, const TInKey& owner, bool text,
                                  bool unicode) const;

  // Starts an empty tree with `comment`: error state 0; without a root yet,
  // the root "File Root" (text false, this source's unicode flag) marked
  // dirty with grcAllChanges (62). An existing root stays as it is.
  void CreateKey(const CVelStringT& comment);
  // Checks the header of the image and reads its body into the root (made
  // first when there is none; an existing root is read into). Sets the
  // unicode, text, version and comment fields from what the header held;
  // 16 without data (or when memory ran out), 17 or 26 for a bad header, 27
  // when `expectedComment` is not empty and differs from the file's comment
  // (no tree is made), else the reader's result. The tree's dirty flags are
  // cleared after reading. Values of binary files refer to the image: it
  // must outlive them (see TInKeyImp).
  //
  // The image is read into a new root in one pass: every node keeps the
  // load store (SetLoadStore; one is made for the load when none is set),
  // whose arena holds the nodes' arrays and the values that cannot stay in
  // the image, and which may own the image. A root that exists already
  // stays and takes what the new one holds (see tree_sync.h).
  void CreateKey(const unsigned char* image, int size, const CVelStringT& expectedComment);
  // A new root "File Root" through CreateKeyImp, with the load store and
  // tracking of this source.
  TGenericRegistryKeyPtr NewRoot(bool text) const;

  // The facts a load of `image` would give (header and body, with
  // `expectedComment` and `strings` as a load takes them; 16 for no image,
  // size 0 or more than INT_MAX bytes), building nothing: the same error
  // state and offset as a load of the same bytes, unless memory runs out
  // during the load.
  static TLoadFacts Validate(const unsigned char* image, size_t size,
                             const CVelStringT& expectedComment, TStringLookup* strings);
  // The facts for records appended to the root of a file whose load ended
  // with its final terminator at its end: `fragment` holds the appended
  // records and the new final terminator. Counts and sizes are checked
  // against `logicalFileSize`, the size of the whole grown file, and the
  // copy budget of that size starts with `chargedSoFar` (the rest's
  // GetCopyBudgetCharged) spent; copyBudgetCharged includes it. The offset
  // counts from the fragment's start. Keys of the rest of the file are not
  // known here: a record naming one reads with the dimension it gives
  // (records of the fragment that repeat each other are read as a load
  // reads them). A `logicalFileSize` above INT_MAX gives esNoData, as a
  // load of so large an image does.
  static TLoadFacts ValidateContinuation(const unsigned char* fragment, size_t fragmentSize,
                                         size_t logicalFileSize, size_t chargedSoFar, bool text,
                                         bool unicode, TStringLookup* strings);

  // For the sources derived from this class.
  // The store that the next loads attach to the nodes they make (it holds
  // the image they read, when the source made a copy of it); null: none.
  void SetLoadStore(TNodeStore* store) { m_loadStore = store; }
  // Whether roots made from now on are tracked (their nodes remember the
  // names they lose until the next save; see setting_key_scheme.h).
  void SetTracked(bool tracked) { m_tracked = tracked; }
  void SetErrorState(TErrorState error) { m_error = error; }
  // The syntax and encoding of the file the tree now stands for: the
  // source's fields, and those of every node (keys added later inherit
  // them).
  void SetFileForm(bool text, bool unicode, unsigned long version);
  void SetVersion(unsigned long version) { m_version = version; }
  void SetTextFile(bool text) { m_text = text; }
  void SetUnicode(bool unicode) { m_unicode = unicode; }
  void SetFileComment(const CVelStringT& comment) { m_comment = comment; }

 private:
  TErrorState m_error;
  TGenericRegistryKeyPtr m_root;
  TStringLookup* m_strings;  // not owned
  CVelStringT m_name;
  CVelStringT m_comment;
  unsigned long m_version;
  bool m_text;
  bool m_unicode;
  size_t m_errorOffset;
  bool m_endsWithTerminator;
  size_t m_copyBudgetCharged;
  size_t m_arenaBytes;
  bool m_tracked = false;
  TNodeStore* m_loadStore = nullptr;  // not owned
  // During a first load: the memory of the nodes it makes (TInKeyImp).
  TNodeStore* m_loadNodes = nullptr;

  friend class TInKeyImp;
};

// A key source on an image in memory that the caller keeps alive as long as
// the tree (binary values are read in place). Any header comment is
// accepted when `expectedComment` is empty. An image of more than INT_MAX
// bytes is not read (error state 16).
//
//   TInImageKey key(bytes.data(), bytes.size(), u"");
//   if (key.GetErrorState() != TInKey::esOk)
//     printf("%u: %s at %zu\n", key.GetErrorState(),
//            TInKey::DescribeError(key.GetErrorState()), key.GetErrorOffset());
class RARAZUROROV_API TInImageKey : public TInKey {
 public:
  TInImageKey(const unsigned char* image, size_t size, const CVelStringT& expectedComment,
              TStringLookup* strings = nullptr);
  ~TInImageKey() override;
};
