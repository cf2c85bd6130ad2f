#pragma once

// Finds the texts a window shows cut off where its layout promises them whole: single lines
// that had to be elided, wrapped texts taller than their room, pickers too narrow for their
// longest choice, placeholders wider than their field, and buttons, chips and segments
// narrower than their label. Names and values that may be elided by design are left out.
// The screenshot tour runs it on every picture, at each desktop font size.

#include <QStringList>

class QWidget;

namespace veilbrook {

// One line per clipped text: the widget's class and object name, then the text.
QStringList clippedTexts(const QWidget& root);

}  // namespace veilbrook
