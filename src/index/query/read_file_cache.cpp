#include "index/query/read_file_cache.h"

#include <utility>

#include "host/parameters.h"
#include "index/query/open_dat_table.h"

namespace fv {
namespace {

constexpr int32_t kNoQueryReadsFlag = 1 << 4;  // of ConstellationCtrlFlags

}  // namespace

DatReader& DatReader::operator=(DatReader&& other) noexcept {
  if (this != &other) {
    CloseRead();
    m_table = std::move(other.m_table);
    m_entry = std::move(other.m_entry);
  }
  return *this;
}

DatReader::operator bool() const { return m_entry && m_table->IsOpen(*m_entry); }

bool DatReader::Read(int64_t offset, MutableByteView out) const {
  return m_entry && m_table->Read(*m_entry, offset, out);
}

bool DatReader::CopyTo(int64_t offset, int64_t length, CZaBuf& appendTo) const {
  return m_entry && m_table->CopyTo(*m_entry, offset, length, appendTo);
}

void DatReader::CloseRead() {
  if (m_entry) m_table->DropReference(*m_entry);
  m_entry.reset();
  m_table.reset();
}

CZaReadFileCache::CZaReadFileCache(CZaNotify& hub, const Parameters& parameters,
                                   ResourcePools& pools, Setup setup)
    : m_servesQueries((parameters.ConstellationCtrlFlags & kNoQueryReadsFlag) == 0),
      m_table(std::make_shared<OpenDatTable>(hub, pools, std::move(setup))) {}

CZaReadFileCache::~CZaReadFileCache() { m_table->CloseAll(); }

DatReader CZaReadFileCache::copen_read(const ZaFileInfo& dat) {
  DatReader reader;
  reader.m_table = m_table;
  reader.m_entry = m_table->Open(dat);
  return reader;
}

uint64_t CZaReadFileCache::TakeBytesRead() { return m_table->TakeBytesRead(); }

}  // namespace fv
