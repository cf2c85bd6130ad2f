/*
 * Both directions pass an explicit length, so embedded NUL characters survive and the incoming
 * view needs no terminator.
 */
#include "Views/TextConversion.h"

namespace veilbrook {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace veilbrook
