#pragma once

// One editable row of the column rules pane. A row is bound to a rule by table index and
// column index and reads and writes the live rule in the view model at that place, so a row
// built after the pane took its copy of the table still edits the right rule; a row whose
// indices no longer name a rule shows nothing and ignores its controls.

#include <QWidget>

#include <cstdint>

#include "Models/DumpModels.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStackedWidget;

namespace veilbrook {

class WorkbenchViewModel;
class ChipLabel;
class SwitchToggle;
class TextLine;

// Cell geometry shared by the title row and every rule row, so their cells line up.
namespace ColumnRuleGeometry {
inline constexpr int spacing = 10;
inline constexpr int horizontalPadding = 14;
inline constexpr int enabledWidth = 28;
inline constexpr int columnWidth = 155;
inline constexpr int categoryWidth = 120;
// The strategy column is at least this wide, wider when the desktop font needs it.
inline constexpr int minimumStrategyWidth = 215;
// Wide enough for the strategy picker to show its longest choice in the application font.
int strategyWidth();
inline constexpr int nullSafeWidth = 72;
}  // namespace ColumnRuleGeometry

// Dresses a chip as the category capsule: dot and fill by category and confidence.
void configurePiiChip(ChipLabel& chip, PIICategory category, DetectionConfidence confidence);

class ColumnRuleRow : public QWidget {
    Q_OBJECT

public:
    explicit ColumnRuleRow(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    void bind(std::int64_t tableIndex, std::int64_t columnIndex);
    std::int64_t tableIndex() const { return tableIndex_; }
    std::int64_t columnIndex() const { return columnIndex_; }
    // Reads the bound rule again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ColumnRule* liveRule() const;
    void present(bool rebound);

    WorkbenchViewModel& viewModel_;
    std::int64_t tableIndex_ = -1;
    std::int64_t columnIndex_ = -1;
    bool active_ = false;

    QWidget* cells_ = nullptr;
    QCheckBox* enableToggle_ = nullptr;
    TextLine* name_ = nullptr;
    ChipLabel* chip_ = nullptr;
    QComboBox* strategyPicker_ = nullptr;
    QStackedWidget* notes_ = nullptr;
    QLineEdit* jsonPathsField_ = nullptr;
    TextLine* sample_ = nullptr;
    TextLine* noSample_ = nullptr;
    SwitchToggle* nullSafeToggle_ = nullptr;
};

}  // namespace veilbrook
