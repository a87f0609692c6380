// The files that entries become, a backup in the backup folder and the file
// extract writes, and the one rule about them: two entries whose files would
// have the same name, A to Z folded, cannot both have theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quern {

// The keys under which the files of entry name (a picture or not) clash with
// other entries' files: its backup's name and its extracted file's name,
// folded, each marked with its kind (a backup never clashes with an
// extracted file).
struct FileKeys {
  std::string backup;
  std::string extracted;
};
FileKeys FileKeysOf(const std::string& name, bool picture);
// The key of a file's name alone, for files named otherwise (extract's
// switches choose other names).
std::string FileKeyOf(const std::string& file_name);

// Entries (each a number of the caller's choosing) given one by one with the
// keys of their files; finds those that share a file with another. An
// archive's table asks this of every entry it stores: the keys sit in one
// table of their own, probed in place, and the entries under each key in one
// list, so that adding and finding cost no allocation of their own.
class TFileNameClashes {
  struct Link {
    std::int32_t who;
    std::int32_t next;  // in links_; -1 after the last
  };

 public:
  // Every who under a key, oldest first.
  class Owners {
   public:
    class Iterator {
     public:
      Iterator(const std::vector<Link>* links, std::int32_t at) : links_(links), at_(at) {}
      std::int32_t operator*() const { return (*links_)[static_cast<std::size_t>(at_)].who; }
      Iterator& operator++() {
        at_ = (*links_)[static_cast<std::size_t>(at_)].next;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return at_ != other.at_; }

     private:
      const std::vector<Link>* links_;
      std::int32_t at_;
    };
    Owners(const std::vector<Link>* links, std::int32_t first) : links_(links), first_(first) {}
    Iterator begin() const { return {links_, first_}; }
    Iterator end() const { return {links_, -1}; }

   private:
    const std::vector<Link>* links_;
    std::int32_t first_;
  };

  // Adds who under each of keys; answers the first who added before under
  // any of them, or -1.
  std::int32_t Add(std::int32_t who, std::initializer_list<std::string_view> keys);
  // Every who added under key, oldest first.
  Owners Under(std::string_view key) const;
  void Clear();

 private:
  struct Key {
    std::string text;
    std::size_t hash;
    std::int32_t first;  // in links_
    std::int32_t last;
  };
  // The slot of key in slots_: the one that holds it, or the empty one where
  // it would go.
  std::size_t SlotOf(std::string_view key, std::size_t hash) const;
  void Grow();

  // For each slot, 1 + the index in keys_ of the key there; 0 where empty.
  // A power of two long, never more than half full.
  std::vector<std::int32_t> slots_;
  std::vector<Key> keys_;
  std::vector<Link> links_;
};

}  // namespace quern
