#pragma once

#include <string>

#include "storage/recycling/recycle_policy.h"

namespace fv {

struct MadeFile {
  ZaFilePtr file;          // null when it failed
  bool retry = false;      // only that source was at fault: choose another
  bool shortage = false;   // of memory or descriptors, which says nothing about the source
  bool lacksRoom = false;  // the source needed room of a file of its own, which the volume lacks
};

// Makes a file out of the source that the policy chose. A spare leaves its table before its file
// is touched, and is put back only when the request ends there, so that a bad one is not chosen
// twice; the next set-up lists whatever remains of it. A dat leaves the tables and the index only
// once it is given up, or when it is missing or of the wrong size. One that a reader holds or that
// is in use stays, and is not chosen again in the same request; one that may not be renamed, or
// that a backup shares on a volume too full for a file of its own, stays, and until the next start
// it is chosen only when no other is left. A shortage costs no source, and a volume that is merely
// full fails the request with the dat kept next. Every failure is reported.
class FileMaker {
 public:
  explicit FileMaker(RecycleState& state) : m_state(state) {}

  // Whether the file can have its name on its location, and a dat its place in the tables.
  [[nodiscard]] bool CanMake(const ZaFileInfo& target);

  // An idx file is open for reading and writing, any other for writing. A dat enters the tables.
  [[nodiscard]] MadeFile MakeFile(const ZaFileInfo& target, const SourceChoice& choice);

  // The location's first spare under its own name, open for reading and writing.
  [[nodiscard]] std::optional<IssuedFile> OpenSpareFile(int location, const ChannelKey& channel);

 private:
  MadeFile CreateNewFile(const ZaFileInfo& target, const std::string& path);
  MadeFile ReuseSpare(const ZaFileInfo& target, const std::string& path, FileSource source);
  void GiveBackSpare(const ZaFileInfo& spare, const ZaFileInfo& target, const std::string& path,
                     FileSource source);
  bool RestoreSpareName(const ZaFileInfo& spare, const std::string& path) const;
  MadeFile RecycleDat(const ZaFileInfo& target, const std::string& path, const ZaFileInfo& dat);
  struct DatReuse {
    MadeFile made;
    bool keepsDat = false;  // it failed, and the dat is still whole under its name
  };
  DatReuse ReuseDat(const ZaFileInfo& target, const std::string& path, const ZaFileInfo& dat);
  static DatReuse Untouched(MadeFile failed, SystemError error);
  DatReuse PassOver(const ZaFileInfo& dat);
  DatReuse HoldBack(const ZaFileInfo& dat, int location, const std::string& from,
                    const std::string& to);
  static bool IsShared(const std::string& path);
  bool IsPassedOver(const ZaFileInfo& dat) const;
  DatReuse StillPassedOver(const ZaFileInfo& dat) const;
  MadeFile ReuseFile(const ZaFileInfo& target, const std::string& path, const ZaFileInfo& source,
                     OldBytes oldBytes);
  bool LacksResourcesToOpen(const ZaFileInfo& file, const std::string& path) const;
  MadeFile Enter(const ZaFileInfo& target, const std::string& path, ZaFilePtr file);
  MadeFile FailReuse(SystemError error, int location, const std::string& from,
                     const std::string& to) const;

  RecycleState& m_state;
};

}  // namespace fv
