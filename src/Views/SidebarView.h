#pragma once

// The workbench's left column: the open dump, its tables (selecting the one the rules pane and
// the preview show), the salt of the deterministic fakes and the three one-click presets.
// Reads the view model and writes only `selectedTableName`, `salt` with `isCustomSalt`, and
// `revealSalt`; the salt and preset buttons call the view model's actions. Table rows are built
// only for the part of the list in view, so a schema of thousands of tables opens at once.

#include <QWidget>

#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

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
    ~SidebarView() override;

private:
    class TableList;
    struct PresetRow {
        PlainRowButton* button;
        SymbolView* symbol;
    };

    QWidget* buildDumpFileSection();
    QWidget* buildSaltSection();
    QWidget* buildPresetsSection();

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
    TableList* tableList_ = nullptr;

    QLineEdit* saltField_ = nullptr;
    QToolButton* revealButton_ = nullptr;

    std::vector<PresetRow> presetRows_;
};

}  // namespace veilbrook
