#pragma once

// How the views write numbers: counts with the user's locale's digit grouping, plain decimal
// digits for leak counts, row numbers and table counts, byte counts in the file-size style, and
// fixed-point figures that always use a full stop.

#include <QString>

#include <cstdint>

namespace veilbrook::DisplayFormat {

QString groupedCount(std::int64_t count);
QString plainCount(std::int64_t count);
// Decimal units (1 kB = 1,000 bytes), one fractional digit, like the platform's file sizes.
QString byteCount(std::int64_t bytes);
QString fixedPoint(double value, int decimals);

}  // namespace veilbrook::DisplayFormat
