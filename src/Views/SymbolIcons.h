#pragma once

// The icon table: every system symbol name the views use, each drawn here with vector paths
// in a single colour (our own drawings, so freely licensed; no platform artwork).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <span>
#include <string_view>

class QPainter;

namespace veilbrook::SymbolIcons {

// Names in the table, in table order.
std::span<const std::string_view> names();
bool contains(std::string_view name);

// Paints the symbol centred in `rect`, scaled to its shorter side. An unknown name paints nothing.
void paint(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color);

// An icon in one colour; the disabled mode fades it. A null icon for an unknown name.
QIcon icon(std::string_view name, const QColor& color);
// A square pixmap of `size` logical pixels at the given device pixel ratio.
QPixmap pixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace veilbrook::SymbolIcons
