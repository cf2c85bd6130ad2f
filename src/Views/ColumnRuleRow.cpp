/*
 * Shows one column rule as a line of controls and writes the user's changes to the view model. A
 * row stores only a table index and a column index; present looks the rule up through liveRule and
 * copies its values into the controls. Edits go the other way, from a control's signal to a view
 * model setter. The handlers listen to signals raised by the user, so filling the controls from
 * the model doesn't write back to it. bind must name a rule before the row has anything to show.
 */
#include "Views/ColumnRuleRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Views/ChipLabel.h"
#include "Views/SwitchToggle.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;
namespace Geometry = ColumnRuleGeometry;

namespace {

// Puts the content in a cell of fixed width, so the cells after it start at the same place in each
// row however wide the content is. The layout makes the cell the parent of the content.
QWidget* fixedCell(int width, QWidget* content, Qt::Alignment alignment, QWidget* parent) {
    auto* cell = new QWidget(parent);
    cell->setFixedWidth(width);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, alignment | Qt::AlignVCenter);
    return cell;
}

// Turns a strategy into its place in allCases, counted from 0. The picker is filled in that same
// order, so the place is also the picker's index: the third strategy gives 2.
int strategyPosition(ScrubStrategy strategy) {
    const auto& cases = allCases<ScrubStrategy>;
    return static_cast<int>(std::find(cases.begin(), cases.end(), strategy) - cases.begin());
}

}  // namespace

int ColumnRuleGeometry::strategyWidth() {
    // A picker of every choice measures itself with the style's arrow and margins.
    QComboBox probe;
    for (ScrubStrategy strategy : allCases<ScrubStrategy>) {
        probe.addItem(toQString(displayName(strategy)));
    }
    probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The constant is a lower bound: a hint of 180 gives 215, while a hint of 240 gives 240.
    return std::max(minimumStrategyWidth, probe.sizeHint().width());
}

// Sets each property on each call, because rows are reused and a chip may still carry the look of
// another category.
void configurePiiChip(ChipLabel& chip, PIICategory category, DetectionConfidence confidence) {
    chip.setFont(Style::font(TextStyle::caption, QFont::Medium));
    chip.setPadding(7, 3);
    chip.setSpacing(4);
    chip.setCornerRadius(Style::capsuleRadius);
    chip.setText(toQString(displayName(category)));
    // With no category the confidence is not looked at, and the chip stays grey.
    if (category == PIICategory::none) {
        chip.setDot(Tint{ColorRole::secondary, 0.35}, 6);
        chip.setFillTint(Tint{ColorRole::secondary, 0.08});
        chip.setTextTint(Tint{ColorRole::secondary});
        return;
    }
    // High confidence gives red; any other level gives orange.
    const ColorRole role = confidence == DetectionConfidence::high ? ColorRole::red : ColorRole::orange;
    chip.setDot(Tint{role}, 6);
    chip.setFillTint(Tint{role, 0.12});
    chip.setTextTint(Tint{ColorRole::primary});
}

// Builds and connects the controls without reading a rule. Both indices are still -1 here, so the
// contents come with the first bind.
ColumnRuleRow::ColumnRuleRow(WorkbenchViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    auto* row = new QHBoxLayout(this);
    // One extra point below for the divider under the row.
    row->setContentsMargins(Geometry::horizontalPadding, 7, Geometry::horizontalPadding, 8);
    row->setSpacing(Geometry::spacing);

    enableToggle_ = new QCheckBox(this);
    enableToggle_->setObjectName(QStringLiteral("enableToggle"));
    // clicked is raised by the user but not by setChecked, so present can set the box without
    // starting a write.
    connect(enableToggle_, &QCheckBox::clicked, this, [this](bool checked) {
        // Captured now: every write redraws the pane, which may bind this row elsewhere.
        const std::int64_t table = tableIndex_;
        const std::int64_t column = columnIndex_;
        // The rule may have gone since the row was bound. The click has already flipped the box,
        // so refresh brings the row back in line with the model instead of writing.
        if (viewModel_.ruleAt(table, column) == nullptr) {
            refresh();
            return;
        }
        viewModel_.setRuleEnabledCoupled(table, column, checked);
    });
    row->addWidget(fixedCell(Geometry::enabledWidth, enableToggle_, Qt::AlignHCenter, this));

    name_ = new TextLine(QString(), Style::monospacedFont(TextStyle::callout), Tint{ColorRole::primary}, this);
    name_->setObjectName(QStringLiteral("columnName"));
    name_->setElideMode(Qt::ElideMiddle);
    // The width is fixed, so a long name is elided in the middle and both its start and its end
    // stay readable.
    name_->setFixedWidth(Geometry::columnWidth);
    row->addWidget(name_);

    chip_ = new ChipLabel(this);
    chip_->setObjectName(QStringLiteral("categoryChip"));
    row->addWidget(fixedCell(Geometry::categoryWidth, chip_, Qt::AlignLeft, this));

    strategyPicker_ = new QComboBox(this);
    strategyPicker_->setObjectName(QStringLiteral("strategyPicker"));
    for (ScrubStrategy strategy : allCases<ScrubStrategy>) {
        strategyPicker_->addItem(toQString(displayName(strategy)), static_cast<int>(strategy));
    }
    strategyPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int strategyWidth = Geometry::strategyWidth();
    // Keeps the picker within its cell, which is given the same width just below.
    strategyPicker_->setMaximumWidth(strategyWidth);
    strategyPicker_->setMaxVisibleItems(static_cast<int>(allCases<ScrubStrategy>.size()));
    // activated is raised when the user picks an item, not by setCurrentIndex, so present can move
    // the selection without a write. Choosing the current item again raises it too.
    connect(strategyPicker_, &QComboBox::activated, this, [this](int index) {
        const std::int64_t table = tableIndex_;
        const std::int64_t column = columnIndex_;
        // The index is used to read allCases, so a negative one or one past the end must be turned
        // away before the cast.
        if (viewModel_.ruleAt(table, column) == nullptr || index < 0 ||
            static_cast<std::size_t>(index) >= allCases<ScrubStrategy>.size()) {
            refresh();
            return;
        }
        viewModel_.setRuleStrategyCoupled(table, column, allCases<ScrubStrategy>[static_cast<std::size_t>(index)]);
    });
    row->addWidget(fixedCell(strategyWidth, strategyPicker_, Qt::AlignLeft, this));

    notes_ = new QStackedWidget(this);
    notes_->setMinimumWidth(0);
    // The notes take the width left over by the fixed cells. With a minimum of 0 a long sample
    // text can't widen the row.
    notes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    jsonPathsField_ = new QLineEdit(notes_);
    jsonPathsField_->setObjectName(QStringLiteral("jsonPathsField"));
    jsonPathsField_->setPlaceholderText(QStringLiteral("$.customer.email, $.auth.api_key"));
    jsonPathsField_->setFont(Style::monospacedFont(TextStyle::caption));
    jsonPathsField_->setToolTip(QStringLiteral("Comma-separated JSON paths to scrub (leave empty to auto-scrub all PII keys)"));
    // textEdited reports typing and not setText, so showing the stored paths doesn't write them
    // again. Each keystroke goes to the model at once.
    connect(jsonPathsField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_.setRuleJsonPathsText(tableIndex_, columnIndex_, toStdString(text));
    });
    // While the user types, the field keeps the typed text; once done it shows the stored paths.
    connect(jsonPathsField_, &QLineEdit::editingFinished, this, [this] {
        // The row may no longer name a rule when the field loses focus, and then the text is left
        // alone.
        if (const ColumnRule* rule = liveRule()) {
            jsonPathsField_->setText(QString::fromStdString(rule->jsonPathsText()));
            jsonPathsField_->setCursorPosition(0);
        }
    });
    sample_ = new TextLine(QString(), Style::monospacedFont(TextStyle::caption), Tint{ColorRole::secondary}, notes_);
    sample_->setObjectName(QStringLiteral("sampleText"));
    noSample_ = new TextLine(QStringLiteral("—"), Style::font(TextStyle::caption), Tint{ColorRole::tertiary}, notes_);
    noSample_->setObjectName(QStringLiteral("noSampleText"));
    notes_->addWidget(jsonPathsField_);
    notes_->addWidget(sample_);
    notes_->addWidget(noSample_);
    row->addWidget(notes_, 1);

    nullSafeToggle_ = new SwitchToggle(this);
    nullSafeToggle_->setObjectName(QStringLiteral("nullSafeToggle"));
    nullSafeToggle_->setToolTip(QStringLiteral("Keep SQL NULL / \\N values as NULL without fabricating data"));
    connect(nullSafeToggle_, &SwitchToggle::clicked, this, [this](bool checked) {
        if (viewModel_.ruleAt(tableIndex_, columnIndex_) == nullptr) {
            refresh();
            return;
        }
        viewModel_.setRulePreserveNull(tableIndex_, columnIndex_, checked);
    });
    row->addWidget(fixedCell(Geometry::nullSafeWidth, nullSafeToggle_, Qt::AlignHCenter, this));
}

// Looks the rule up on each call and gives null when the indices name none. The pointer should be
// used at once and not kept across a write to the view model.
const ColumnRule* ColumnRuleRow::liveRule() const { return viewModel_.ruleAt(tableIndex_, columnIndex_); }

void ColumnRuleRow::bind(std::int64_t tableIndex, std::int64_t columnIndex) {
    // Compared before the indices are overwritten. The first bind to a real column counts as a
    // change too, since both start at -1.
    const bool rebound = tableIndex != tableIndex_ || columnIndex != columnIndex_;
    tableIndex_ = tableIndex;
    columnIndex_ = columnIndex;
    present(rebound);
}

void ColumnRuleRow::refresh() { present(false); }

// Copies the live rule into the controls. The flag says whether the row has just moved to another
// rule, which decides if text being typed may be replaced.
void ColumnRuleRow::present(bool rebound) {
    const ColumnRule* rule = liveRule();
    const bool valid = rule != nullptr;
    // The controls are hidden or shown together, so a row without a rule is blank and can't be
    // clicked. The row widget itself keeps its visibility, which belongs to the list.
    for (QWidget* control : std::initializer_list<QWidget*>{enableToggle_, name_, chip_, strategyPicker_, notes_, nullSafeToggle_}) {
        control->setVisible(valid);
    }
    if (!valid) {
        // Without this the highlight of the former rule would still be painted behind the empty
        // row.
        active_ = false;
        update();
        return;
    }

    active_ = rule->isActiveScrub();
    const QString columnName = QString::fromStdString(rule->columnName);
    enableToggle_->setChecked(rule->isEnabled);
    enableToggle_->setToolTip(QStringLiteral("Toggle scrubbing for column ") + columnName);
    enableToggle_->setAccessibleName(QStringLiteral("Toggle scrubbing for column ") + columnName);

    name_->setFont(Style::monospacedFont(TextStyle::callout, active_ ? QFont::DemiBold : QFont::Normal));
    name_->setText(columnName);
    name_->setToolTip(columnName);

    configurePiiChip(*chip_, rule->detectedCategory, rule->confidence);

    const int position = strategyPosition(rule->strategy);
    if (strategyPicker_->currentIndex() != position) {
        strategyPicker_->setCurrentIndex(position);
    }
    strategyPicker_->setAccessibleName(QStringLiteral("Scrub strategy for column ") + columnName);

    if (rule->strategy == ScrubStrategy::jsonbPathScrub) {
        const QString stored = QString::fromStdString(rule->jsonPathsText());
        // A field that showed another rule starts over with this rule's paths.
        const bool editing = !rebound && jsonPathsField_->hasFocus() && notes_->currentWidget() == jsonPathsField_;
        if (!editing && jsonPathsField_->text() != stored) {
            jsonPathsField_->setText(stored);
            // Paths too long for the field show from their start, not their end.
            jsonPathsField_->setCursorPosition(0);
        }
        notes_->setCurrentWidget(jsonPathsField_);
    } else if (!rule->sampleValues.empty()) {
        sample_->setText(QString::fromStdString(rule->sampleValues.front()));
        notes_->setCurrentWidget(sample_);
    } else {
        notes_->setCurrentWidget(noSample_);
    }

    nullSafeToggle_->setChecked(rule->preserveNull);
    nullSafeToggle_->setAccessibleName(QStringLiteral("NULL safe for column ") + columnName);
    update();
}

void ColumnRuleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect body = rect().adjusted(0, 0, 0, -1);
    if (active_) {
        painter.fillRect(body, Style::color(palette(), ColorRole::accent, 0.04));
    }
    painter.fillRect(QRect(0, height() - 1, width(), 1), Style::color(palette(), ColorRole::separator, 0.45));
}

}  // namespace veilbrook
