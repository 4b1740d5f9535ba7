#pragma once

// The texts of the section analyzer's files. A quotient whose divisor is 0 is printed as 0.

#include <string>

#include "tools/analyzers/section_segment.h"

namespace fv {

std::string AttributeLines(const SectionSegment& segment);
std::string StatisticsLines(const SectionSegment& segment);
std::string ReasonLines(BreakReason reason);
std::string SummaryLines(const ChannelTotals& totals);

inline constexpr char kCsvOriginColumns[] = "filename,section index,";
inline constexpr char kCsvColumns[] =
    "fps, throughput(Mbps), frame count, throughput(bytes), duration(ms), start clock\n";
std::string CsvRow(const FILE_TAIL_ITEM& section);

}  // namespace fv
