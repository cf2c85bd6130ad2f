#include "Views/DisplayFormat.h"

#include <QLocale>

namespace veilbrook::DisplayFormat {

QString groupedCount(std::int64_t count) {
    return QLocale().toString(static_cast<qlonglong>(count));
}

QString plainCount(std::int64_t count) {
    return QString::number(static_cast<qlonglong>(count));
}

QString byteCount(std::int64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

QString fixedPoint(double value, int decimals) {
    // QString::number never localises, so the separator is always a full stop.
    return QString::number(value, 'f', decimals);
}

}  // namespace veilbrook::DisplayFormat
