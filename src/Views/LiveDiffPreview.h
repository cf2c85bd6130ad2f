#pragma once

// The live diff preview: the first sampled rows of the selected table before and after the
// current rules, scrubbed on the spot with the current salt. A new salt or another table
// rescrubs every shown cell, a rule edit only the edited columns; at most 20 rows.

#include <QWidget>

#include "Engines/RuleOperations.h"
#include "Models/DumpModels.h"

class QStackedWidget;
class QTableView;

namespace veilbrook {

class RuleEditSet;
class WorkbenchViewModel;

using RuleOperations::DiffCell;

// Width of a preview column in points, by strategy and category.
int previewColumnWidth(const ColumnRule& rule);

class LiveDiffPreview : public QWidget {
    Q_OBJECT

public:
    explicit LiveDiffPreview(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);
    ~LiveDiffPreview() override;

    bool isShowingPlaceholder() const;
    // The shown rows and the selected table's columns; `cell` reads what a shown cell displays.
    int shownRowCount() const;
    int shownColumnCount() const;
    DiffCell cell(int row, int column) const;
    QTableView* tableView() const { return view_; }

private:
    class Model;
    class CellDelegate;
    class Header;

    void refresh();
    void refreshAfterEdits(const RuleEditSet& edits);
    void refreshRowHeights();

    WorkbenchViewModel& viewModel_;
    QStackedWidget* stack_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QTableView* view_ = nullptr;
    Model* model_ = nullptr;
};

}  // namespace veilbrook
