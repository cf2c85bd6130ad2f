#pragma once

// Stock Qt controls dressed and laid out the way the panes need: push-button styles and control
// sizes, the chrome of a line edit, and a widget centred in a column.

#include <optional>
#include <string_view>

#include "Views/Style.h"

class QBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace veilbrook {

// The width a line edit needs besides its text: frame, style margins and text margins.
int lineEditChrome(const QLineEdit& field);

// Adds `widget` to a vertical layout centred across it, its height following the width it gets
// (for wrapped text of limited width).
void addCentred(QBoxLayout& column, QWidget* widget);

enum class ButtonStyle { bordered, borderedProminent };
enum class ControlSize { small, regular, large };

// A push button with an optional leading symbol, in a button style and control size.
void styleButton(QPushButton* button, ButtonStyle style, ControlSize size, std::string_view symbol = {},
                 std::optional<Style::TextStyle> labelFont = std::nullopt);

}  // namespace veilbrook
