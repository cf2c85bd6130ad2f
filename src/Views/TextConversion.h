#pragma once

// UTF-8 text of the core to and from Qt's strings.

#include <QString>

#include <string>
#include <string_view>

namespace veilbrook {

QString toQString(std::string_view text);
std::string toStdString(const QString& text);

}  // namespace veilbrook
