#pragma once

// The workbench's left column: the open dump, its tables (selecting the one the rules pane and
// the preview show), the salt of the deterministic fakes and the three one-click presets.
// Reads the view model and writes only `selectedTableName`, `salt` with `isCustomSalt`, and
// `revealSalt`; the salt and preset buttons call the view model's actions.

#include <QWidget>

#include <vector>

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veilbrook {

class WorkbenchViewModel;
class ChipLabel;
class PlainRowButton;
class SymbolView;
class TextLine;

class SidebarView : public QWidget {
    Q_OBJECT

public:
    explicit SidebarView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

private:
    struct TableRow {
        PlainRowButton* button;
        SymbolView* symbol;
        TextLine* name;
        TextLine* detail;
        ChipLabel* badge;
    };
    struct PresetRow {
        PlainRowButton* button;
        SymbolView* symbol;
    };

    QWidget* buildDumpFileSection();
    QWidget* buildSaltSection();
    QWidget* buildPresetsSection();
    TableRow makeTableRow(std::size_t index);

    void refreshDumpFile();
    void refreshTables();
    void refreshSalt();
    void refreshPresets();

    WorkbenchViewModel& viewModel_;

    QWidget* dumpFileSection_ = nullptr;
    SymbolView* formatSymbol_ = nullptr;
    TextLine* fileName_ = nullptr;
    ChipLabel* formatBadge_ = nullptr;
    TextLine* fileSize_ = nullptr;
    TextLine* tableCount_ = nullptr;

    TextLine* tablesHeader_ = nullptr;
    QVBoxLayout* tableRowsLayout_ = nullptr;
    std::vector<TableRow> tableRows_;

    QLineEdit* saltField_ = nullptr;
    QToolButton* revealButton_ = nullptr;

    std::vector<PresetRow> presetRows_;
};

}  // namespace veilbrook
