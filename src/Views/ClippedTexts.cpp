/*
 * Walks the visible widgets under a root and lists the texts that don't fit. clippedTexts starts
 * the walk, collect visits a widget before its children, and check applies the measurement suited
 * to the widget's type. One string list is passed down by reference, so the results come out in
 * tree order.
 */
#include "Views/ClippedTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include "Views/ChipLabel.h"
#include "Views/Controls.h"
#include "Views/SegmentedPicker.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

// The room a combo box leaves for its text beside the arrow, as its style draws it.
int comboTextRoom(const QComboBox& combo) {
    // The option starts from the live widget's size and state. Whether the combo is editable is
    // set by hand, because the style may lay out the edit field differently for it.
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    return combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo).width();
}

QString describe(const QWidget& widget, const QString& text) {
    // The three values are filled in by one call, so a text that itself contains %1 is left as it
    // is.
    return QStringLiteral("%1 '%2': %3").arg(QString::fromLatin1(widget.metaObject()->className()), widget.objectName(), text);
}

// A widget is judged by the first type it matches, so a more specific type has to come before its
// base.
void check(const QWidget& widget, QStringList& found) {
    if (const auto* line = qobject_cast<const TextLine*>(&widget)) {
        if (line->promisesFullText() && line->isElided()) found << describe(widget, line->text());
    } else if (const auto* block = qobject_cast<const TextBlock*>(&widget)) {
        if (block->isCut()) found << describe(widget, block->text());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        const QFontMetrics metrics(combo->font());
        const int room = comboTextRoom(*combo);
        // Each choice is measured, not just the current one, so a combo can add several entries.
        for (int i = 0; i < combo->count(); ++i) {
            if (metrics.horizontalAdvance(combo->itemText(i)) > room) found << describe(widget, combo->itemText(i));
        }
    } else if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        const QString placeholder = field->placeholderText();
        // A placeholder shows only while the field is empty, so a filled field is skipped.
        if (field->text().isEmpty() && !placeholder.isEmpty() &&
            QFontMetrics(field->font()).horizontalAdvance(placeholder) > field->width() - lineEditChrome(*field)) {
            found << describe(widget, placeholder);
        }
    } else if (const auto* picker = qobject_cast<const SegmentedPicker*>(&widget)) {
        for (int i = 0; i < picker->count(); ++i) {
            if (!picker->labelFits(i)) found << describe(widget, picker->label(i));
        }
    } else if (const auto* chip = qobject_cast<const ChipLabel*>(&widget)) {
        if (chip->width() < chip->sizeHint().width()) found << describe(widget, chip->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (!button->text().isEmpty() && button->width() < button->sizeHint().width()) {
            found << describe(widget, button->text());
        }
    }
}

void collect(const QWidget& widget, QStringList& found) {
    check(widget, found);
    for (const QObject* child : widget.children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        // A hidden child is skipped with its whole subtree. Child windows such as dialogs are
        // skipped too, as they have a layout of their own.
        if (childWidget != nullptr && childWidget->isVisible() && !childWidget->isWindow()) collect(*childWidget, found);
    }
}

}  // namespace

QStringList clippedTexts(const QWidget& root) {
    QStringList found;
    if (root.isVisible()) collect(root, found);
    return found;
}

}  // namespace veilbrook
