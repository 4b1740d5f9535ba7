/*
 * Creates, updates and checks the header at the start of an idx file. Init describes a file
 * without items, AddDatSeq then takes in each new item, and ValidateIdxHeader holds a header
 * against the file's name. MarkDirty works on an open file instead and rewrites one word in place.
 */
#include "format/idx_header.h"

#include "format/file_info.h"
#include "format/record_bytes.h"
#include "foundation/buffered_file.h"
#include "foundation/check.h"

namespace fv {

void IdxFileHeader::Reset(Form form) {
  *this = {};
  spacePos = IdxItemsPos(form);
}

void IdxFileHeader::Init(Form form, uint64_t seq, const _ZATIME& day, const ChannelKey& channel,
                         const FileIdentity& identity) {
  FV_CHECK(ZaTimeIsPureDate(day));
  // Goes first because it clears every field, version included.
  Reset(form);
  version = form;
  idxSeq = seq;
  date = day;
  deviceId = channel.deviceId;
  streamId = channel.streamId;
  target = identity.target;
  // In the short form these fields stay zero, and ValidateIdxHeader insists on that for the server
  // ids.
  if (form == Form::kLong) {
    hostServerId = identity.hostServerId;
    targetServerId = channel.serverId;
    host = identity.host;
  }
}

bool IdxFileHeader::AddDatSeq(uint32_t itemSize, uint64_t datSeq) {
  // A size of 0 means no item so far, so itemSize must not be 0. Dats 5, 5 and 7 give the range 5
  // to 7; a 6 after them is refused, with latestItemSize already changed.
  const bool isFirst = latestItemSize == 0;
  latestItemSize = itemSize;
  if (isFirst) {
    minDatSeq = datSeq;
  } else if (datSeq < minDatSeq || datSeq < maxDatSeq) {
    return false;
  }
  maxDatSeq = datSeq;
  return true;
}

bool ValidateIdxHeader(const IdxFileHeader& header, const ZaFileInfo& idx, uint32_t expectedDirty,
                       uint64_t hostServerId) {
  const Form version = FormOf(idx);
  const bool isLong = version == Form::kLong;
  // Both bounds of spacePos are allowed: the lower is a file without items, the upper a full one.
  // The server blocks and latestItemSize are not compared.
  return header.version == version && header.spacePos >= IdxItemsPos(version) &&
         header.spacePos <= kStorageFileSize &&
         header.hostServerId == (isLong ? hostServerId : 0) &&
         header.targetServerId == (isLong ? idx.chdef.serverId : 0) &&
         header.dirty == expectedDirty && header.idxSeq == idx.seq && header.reserved0 == 0 &&
         ZaTimeIsPureDate(header.date) && !ZaTimeIsDateChanged(header.date, idx.clock) &&
         header.deviceId == idx.chdef.deviceId && header.streamId == idx.chdef.streamId &&
         header.reserved1 == 0 && header.minDatSeq <= header.maxDatSeq &&
         IsAllZero(header.reserved2);
}

bool MarkDirty(_ZaFile& idx) {
  constexpr uint32_t kDirty = 1;
  // A failed step skips the rest, so true means that the flush succeeded too. The seek moves the
  // file's position.
  return ZaFileSeek(idx, SeekOrigin::kBegin, offsetof(IdxFileHeader, dirty)) &&
         ZaFileWrite(idx, AsBytes(kDirty)) && ZaFileFlush(idx);
}

}  // namespace fv
