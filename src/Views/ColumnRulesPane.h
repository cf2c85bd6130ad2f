#pragma once

// The column rules pane: the selected table's header with its counts, the column filter, the
// two bulk buttons, the title row and one editable row per column kept by the filter. Rows are
// built only as they scroll into view. The pane writes `columnSearchText` and single fields of
// single rules; the filter field's keyboard focus is bound to the main window's focus flag
// through isColumnSearchFocused() / setColumnSearchFocused() / columnSearchFocusedChanged().

#include <QWidget>

#include <cstdint>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"

class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace veilbrook {

class WorkbenchViewModel;
class RuleEditSet;
class ColumnRuleRow;
class TextLine;

class ColumnRulesPane : public QWidget {
    Q_OBJECT

public:
    explicit ColumnRulesPane(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);
    ~ColumnRulesPane() override;

    bool isColumnSearchFocused() const;
    // Puts keyboard focus into the filter field, or takes it out.
    void setColumnSearchFocused(bool focused);

    // The column indices the list holds (not only those scrolled into view).
    const std::vector<std::int64_t>& listedColumnIndices() const;
    // The row built for a column, or none while that column is not scrolled into view.
    ColumnRuleRow* rowForColumn(std::int64_t columnIndex) const;
    void scrollToColumn(std::int64_t columnIndex);

signals:
    void columnSearchFocusedChanged(bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RuleList;

    QWidget* buildHeader();
    QWidget* buildTitleRow();
    void refresh();
    void refreshAfterEdits(const RuleEditSet& edits);
    void refreshScrubbingCount(const TableSchema& table);

    WorkbenchViewModel& viewModel_;
    QStackedWidget* stack_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* content_ = nullptr;
    TextLine* tableName_ = nullptr;
    TextLine* scrubbingCount_ = nullptr;
    QLineEdit* filterField_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    RuleList* list_ = nullptr;
};

}  // namespace veilbrook
