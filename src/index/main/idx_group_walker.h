#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "index/main/idx_file_set.h"
#include "index/query/idx_item_array.h"

namespace fv {

class ChannelIdxFiles;
struct IndexEnvironment;

// Loads whole dats from idx files. The sections of neighbouring dats may lie in several files: on
// both sides of a full file, or in the files of different locations. Files whose dat ranges
// interleave therefore form a group and are read together, group after group while there is room.
// A walker serves one Load.
class IdxGroupWalker {
 public:
  // What a load does with the dats that the storage has lost. Queries read none of them; cutting
  // dats out of the files' slots needs every item that the files hold.
  enum class LostDats { kLeaveOut, kKeep };

  // `files` are some of `owner`'s, and each has items. `brokenFile` may be null.
  IdxGroupWalker(IndexEnvironment& environment, ChannelIdxFiles& owner, IdxFileGroup files,
                 ZaFileInfo* brokenFile, LostDats lostDats = LostDats::kLeaveOut)
      : m_env(environment),
        m_owner(owner),
        m_files(files),
        m_brokenFile(brokenFile),
        m_lostDats(lostDats) {}

  // Replaces `dest` by the items of the dat and of as many neighbours in the direction as it is
  // worth reading, less those of dats that the storage has lost unless they are kept. Succeeds with
  // `dest` empty when the files do not list that dat, or it is lost.
  [[nodiscard]] bool Load(uint64_t datId, Direction direction, CIdxItemArray& dest);

 private:
  // A run of files. The groups' dat ranges ascend without overlap.
  struct Group {
    IdxFileGroup files;
    DatIdRange dats;
  };
  enum class Loaded { kFailed, kCut, kWhole };

  void AssignGroups();
  bool LoadNeighbours(size_t groupIndex, Direction direction, const CIdxItemArray& dest);
  static DatIdRange Budget(const Group& group, Direction direction, int64_t room);
  Loaded LoadGroupItems(const Group& group, DatIdRange range, Direction direction,
                        const ChannelKey& channel);
  bool LoadFile(ZaIdxFile& file, DatIdRange range, Direction direction, CIdxItemArray& items,
                std::optional<uint64_t>& cut);
  bool HasDat(uint64_t datId) const;
  bool Merge(const Group& firstGroup, uint64_t datId, Direction direction, CIdxItemArray& dest);
  bool FilesAgree() const;
  void DumpGroup(const Group& group, const ChannelKey& channel) const;

  IndexEnvironment& m_env;
  ChannelIdxFiles& m_owner;
  const IdxFileGroup m_files;
  ZaFileInfo* const m_brokenFile;
  const LostDats m_lostDats;
  std::vector<Group> m_groups;
  std::deque<CIdxItemArray> m_loaded;  // one array for each file read
  int64_t m_itemCount = 0;             // in all of them
};

}  // namespace fv
