/*
 * Shows the column rules of the selected table under a header with a filter and two bulk actions.
 * The view model holds the selection, the filter text and the rules; the pane's controls write to
 * it, and its signals lead back to refresh or refreshAfterEdits. Both work out which columns pass
 * the filter and hand their indices to RuleList. RuleList then binds a small pool of row widgets
 * to the columns in view, and each row reads its own rule from the view model. Without a selected
 * table a placeholder takes the place of the content.
 */
#include "Views/ColumnRulesPane.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Engines/RuleOperations.h"
#include "Views/ColumnRuleRow.h"
#include "Views/Controls.h"
#include "Views/DisplayFormat.h"
#include "Views/Divider.h"
#include "Views/RoundedPanel.h"
#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;
namespace Geometry = ColumnRuleGeometry;

// The rule list: a vertical list of equally tall rows that builds row widgets only for the
// rows in view and reuses them while scrolling. A row keeps its column while it stays in view.
class ColumnRulesPane::RuleList final : public QAbstractScrollArea {
public:
    RuleList(WorkbenchViewModel& viewModel, QWidget* parent) : QAbstractScrollArea(parent), viewModel_(viewModel) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
    }

    // The new indices must be stored before the range is updated. Shortening the range can move
    // the scroll bar, which calls layoutRows at once, and that must already see the new list.
    void setRows(std::int64_t tableIndex, std::vector<std::int64_t> columnIndices) {
        tableIndex_ = tableIndex;
        columnIndices_ = std::move(columnIndices);
        updateScrollRange();
        layoutRows();
    }

    const std::vector<std::int64_t>& columnIndices() const { return columnIndices_; }

    // Reads the rules of the bound rows again (also while the pane itself is hidden).
    void refreshRows() {
        for (ColumnRuleRow* row : pool_) {
            // isHidden reflects a row's own hide call. isVisible would also be false for rows in
            // use while a parent is hidden, and they would then miss the update.
            if (!row->isHidden()) row->refresh();
        }
    }

    // Finds the row now showing a column of the current table. The result is null when the column
    // is filtered out, scrolled away or the list isn't on screen. The row may be bound to another
    // column at the next scroll, so callers shouldn't hold on to it.
    ColumnRuleRow* rowFor(std::int64_t columnIndex) const {
        for (ColumnRuleRow* row : pool_) {
            if (row->isVisible() && row->columnIndex() == columnIndex && row->tableIndex() == tableIndex_) {
                return row;
            }
        }
        return nullptr;
    }

    // Moves the list just far enough to show the whole row, and does nothing for a column that
    // isn't listed. With rows 40 high, a viewport of 100 and the bar at 0, position 4 has its top
    // at 160 and its bottom at 200, so the bar goes to 200 - 100 = 100.
    void scrollTo(std::int64_t columnIndex) {
        const auto it = std::find(columnIndices_.begin(), columnIndices_.end(), columnIndex);
        if (it == columnIndices_.end()) {
            return;
        }
        const int top = static_cast<int>(it - columnIndices_.begin()) * rowHeight();
        QScrollBar* bar = verticalScrollBar();
        if (top < bar->value()) {
            bar->setValue(top);
        } else if (top + rowHeight() > bar->value() + viewport()->height()) {
            bar->setValue(top + rowHeight() - viewport()->height());
        }
        // The bar calls back only when its value changes, so the rows are placed here for the case
        // where it stayed put.
        layoutRows();
    }

protected:
    // The base class would shift the viewport's contents. Here the rows are placed anew from the
    // bar's value, so the distances passed in aren't needed.
    void scrollContentsBy(int, int) override { layoutRows(); }

    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        // The viewport's height sets the scroll range, the page step and the number of rows
        // needed. The range comes first because layoutRows reads the bar's value.
        updateScrollRange();
        layoutRows();
    }

private:
    // Measures the first row once and uses that height for all rows. The measured row stays in the
    // pool as its first entry, hidden until it is needed. The lower bound of 1 matters because
    // layoutRows divides by this height.
    int rowHeight() {
        if (rowHeight_ == 0) {
            pool_.push_back(new ColumnRuleRow(viewModel_, viewport()));
            pool_.back()->hide();
            rowHeight_ = std::max(1, pool_.back()->sizeHint().height());
        }
        return rowHeight_;
    }

    void updateScrollRange() {
        const int total = static_cast<int>(columnIndices_.size()) * rowHeight();
        QScrollBar* bar = verticalScrollBar();
        // The range is what doesn't fit: 10 rows of 40 in a viewport of 250 give 0 to 150. A list
        // that fits gives 0 to 0, and the bar goes away.
        bar->setRange(0, std::max(0, total - viewport()->height()));
        bar->setPageStep(viewport()->height());
        bar->setSingleStep(std::max(1, rowHeight() / 2));
    }

    // Works out which positions are in view, then binds, places and shows a pooled row for each
    // and hides the others. It can be called at any time, as it depends only on the stored list,
    // the bar and the viewport.
    void layoutRows() {
        const int height = rowHeight();
        const int offset = verticalScrollBar()->value();
        const int count = static_cast<int>(columnIndices_.size());
        // Whole rows above the viewport are skipped. With rows of 40 and an offset of 60, first is
        // 1, and that row is placed at 40 - 60 = -20, partly cut off at the top.
        const int first = std::min(count, offset / height);
        // The division drops a part row, and a scrolled view can cut a row at both ends, so two
        // are added. A viewport of 119 at offset 39 touches rows 0 to 3, which is 119 / 40 + 2 =
        // 4.
        const int last = std::min(count, first + viewport()->height() / height + 2);
        const int slotCount = viewport()->height() / height + 2;
        // The pool grows with the viewport and doesn't shrink. Its size depends on the height in
        // view and not on the number of columns.
        while (static_cast<int>(pool_.size()) < slotCount) {
            pool_.push_back(new ColumnRuleRow(viewModel_, viewport()));
            pool_.back()->hide();
        }
        std::vector<bool> used(pool_.size(), false);
        for (int position = first; position < last; ++position) {
            // Slot by position, so a row keeps its column (and a field its focus) while scrolling.
            const auto slot = static_cast<std::size_t>(position % slotCount);
            ColumnRuleRow* row = pool_[slot];
            used[slot] = true;
            // Binding to the same column again still reads the rule anew, so this pass also
            // updates rows that don't move.
            row->bind(tableIndex_, columnIndices_[static_cast<std::size_t>(position)]);
            row->setGeometry(0, position * height - offset, viewport()->width(), height);
            row->show();
        }
        // Covers slots past the end of a short list as well as rows left over from a taller
        // viewport.
        for (std::size_t slot = 0; slot < pool_.size(); ++slot) {
            if (!used[slot]) {
                pool_[slot]->hide();
            }
        }
    }

    WorkbenchViewModel& viewModel_;
    // -1 stands for no table.
    std::int64_t tableIndex_ = -1;
    // Maps a position in the list to a column index of the table. With a filter the two differ: if
    // columns 2 and 5 pass, position 1 is column 5.
    std::vector<std::int64_t> columnIndices_;
    // The rows are children of the viewport, which deletes them; the vector only points to them.
    std::vector<ColumnRuleRow*> pool_;
    // 0 means that no row has been measured yet.
    int rowHeight_ = 0;
};

ColumnRulesPane::ColumnRulesPane(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    placeholder_ = new UnavailableContentView(QStringLiteral("No Table Selected"), "tablecells",
                                              QStringLiteral("Select a table from the sidebar to configure column scrub rules."),
                                              stack_);
    placeholder_->setObjectName(QStringLiteral("noTablePlaceholder"));
    stack_->addWidget(placeholder_);

    content_ = new QWidget(stack_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(new Divider(1.0, content_));
    column->addWidget(buildTitleRow());
    column->addWidget(new Divider(1.0, content_));
    list_ = new RuleList(viewModel_, content_);
    list_->setObjectName(QStringLiteral("ruleList"));
    column->addWidget(list_, 1);
    stack_->addWidget(content_);

    connect(&viewModel_, &WorkbenchViewModel::tablesReplaced, this, &ColumnRulesPane::refresh);
    connect(&viewModel_, &WorkbenchViewModel::rulesEdited, this, &ColumnRulesPane::refreshAfterEdits);
    // A new selection or filter text changes which columns are listed, so both go through the full
    // refresh, while edits of rules take the cheaper path above.
    connect(&viewModel_, &WorkbenchViewModel::selectedTableNameChanged, this, &ColumnRulesPane::refresh);
    connect(&viewModel_, &WorkbenchViewModel::columnSearchTextChanged, this, &ColumnRulesPane::refresh);
    // Shows the view model's present state, as signals sent before this point were not received.
    // It must come last because it uses the header's widgets and the list.
    refresh();
}

ColumnRulesPane::~ColumnRulesPane() = default;

QWidget* ColumnRulesPane::buildHeader() {
    auto* header = new RoundedPanel(Tint{ColorRole::windowBackground}, 0, content_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto* titles = new QHBoxLayout;
    titles->setSpacing(8);
    tableName_ = new TextLine(QString(), Style::monospacedFont(TextStyle::headline, QFont::Bold), Tint{ColorRole::primary}, header);
    tableName_->setObjectName(QStringLiteral("tableName"));
    tableName_->setElideMode(Qt::ElideMiddle);
    scrubbingCount_ = new TextLine(QString(), Style::font(TextStyle::caption), Tint{ColorRole::secondary}, header);
    scrubbingCount_->setObjectName(QStringLiteral("scrubbingCount"));
    titles->addWidget(tableName_, 0, Qt::AlignVCenter);
    titles->addWidget(scrubbingCount_, 0, Qt::AlignVCenter);
    row->addLayout(titles, 0);
    // The stretch pushes the filter and the buttons to the right edge.
    row->addStretch(1);

    auto* filterBox = new RoundedPanel(Tint{ColorRole::controlBackground}, 6, header);
    filterBox->setBorder(Tint{ColorRole::secondary, 0.22}, 1);
    auto* filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(8, 4, 8, 4);
    filterRow->setSpacing(6);
    filterRow->addWidget(new SymbolView("magnifyingglass", Style::font(TextStyle::caption), Tint{ColorRole::secondary}, filterBox),
                         0, Qt::AlignVCenter);
    filterField_ = new QLineEdit(filterBox);
    filterField_->setObjectName(QStringLiteral("columnFilterField"));
    filterField_->setFrame(false);
    filterField_->setFont(Style::font(TextStyle::callout));
    filterField_->setPlaceholderText(QStringLiteral("Filter columns (%1)").arg(Style::shortcutText(QKeySequence::Find)));
    // Room for the whole placeholder at the desktop's font size, and never narrower than 155.
    const int placeholderWidth = QFontMetrics(filterField_->font()).horizontalAdvance(filterField_->placeholderText());
    filterField_->setFixedWidth(std::max(155, placeholderWidth + lineEditChrome(*filterField_)));
    // The field's own background is made transparent so that the rounded panel behind it shows
    // through.
    QPalette fieldPalette = filterField_->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    filterField_->setPalette(fieldPalette);
    // Lets eventFilter see the field's focus events without a subclass of QLineEdit.
    filterField_->installEventFilter(this);
    // textEdited isn't raised by setText, so refresh can copy the model's text into the field
    // without sending it back.
    connect(filterField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { viewModel_.setColumnSearchText(toStdString(text)); });
    filterRow->addWidget(filterField_, 0, Qt::AlignVCenter);
    clearButton_ = new QToolButton(filterBox);
    clearButton_->setObjectName(QStringLiteral("clearFilterButton"));
    clearButton_->setAutoRaise(true);
    clearButton_->setIcon(SymbolIcons::icon("xmark.circle.fill", Style::color(palette(), ColorRole::secondary)));
    const int clearSide = symbolSide(Style::font(TextStyle::callout));
    clearButton_->setIconSize(QSize(clearSide, clearSide));
    clearButton_->setToolTip(QStringLiteral("Clear column filter"));
    // Clicking the button leaves the focus where it was, so the user can go on typing in the
    // field.
    clearButton_->setFocusPolicy(Qt::NoFocus);
    // Only the view model is changed here. Its signal leads to refresh, which empties the field
    // and hides this button.
    connect(clearButton_, &QToolButton::clicked, this, [this] { viewModel_.setColumnSearchText(std::string()); });
    filterRow->addWidget(clearButton_, 0, Qt::AlignVCenter);
    row->addWidget(filterBox, 0, Qt::AlignVCenter);

    auto* enable = new QPushButton(QStringLiteral("Enable PII"), header);
    enable->setObjectName(QStringLiteral("enablePIIButton"));
    styleButton(enable, ButtonStyle::bordered, ControlSize::small);
    enable->setToolTip(QStringLiteral("Enable scrubbing on all auto-detected PII columns in this table"));
    connect(enable, &QPushButton::clicked, this, [this] {
        // The selection is read at the time of the click, so the button acts on the table now
        // shown and does nothing if there is none.
        if (const auto index = viewModel_.selectedTableIndex()) {
            viewModel_.enableAllDetectedPII(*index);
        }
    });
    auto* keep = new QPushButton(QStringLiteral("Keep All"), header);
    keep->setObjectName(QStringLiteral("keepAllButton"));
    styleButton(keep, ButtonStyle::bordered, ControlSize::small);
    keep->setToolTip(QStringLiteral("Disable scrubbing on all columns in this table"));
    connect(keep, &QPushButton::clicked, this, [this] {
        if (const auto index = viewModel_.selectedTableIndex()) {
            viewModel_.keepAll(*index);
        }
    });
    row->addWidget(enable, 0, Qt::AlignVCenter);
    row->addWidget(keep, 0, Qt::AlignVCenter);
    return header;
}

// Builds the column titles with the margins, spacing and widths that ColumnRuleRow uses. A change
// to a cell's width or order has to be made in both places, or the titles no longer stand above
// their cells.
QWidget* ColumnRulesPane::buildTitleRow() {
    auto* titleRow = new RoundedPanel(Tint{ColorRole::controlBackground, 0.6}, 0, content_);
    titleRow->setObjectName(QStringLiteral("titleRow"));
    auto* row = new QHBoxLayout(titleRow);
    row->setContentsMargins(Geometry::horizontalPadding, 6, Geometry::horizontalPadding, 6);
    row->setSpacing(Geometry::spacing);
    const QFont font = Style::font(TextStyle::caption, QFont::DemiBold);
    const auto title = [&](const char* text, int width, Qt::Alignment alignment) {
        auto* label = new TextLine(QString::fromUtf8(text), font, Tint{ColorRole::secondary}, titleRow);
        label->setAlignment(alignment | Qt::AlignVCenter);
        // A width of 0 marks the title that takes the remaining room, as the notes do in a row.
        if (width > 0) {
            label->setFixedWidth(width);
            row->addWidget(label);
        } else {
            label->setMinimumWidth(0);
            row->addWidget(label, 1);
        }
    };
    title("On", Geometry::enabledWidth, Qt::AlignHCenter);
    title("Column", Geometry::columnWidth, Qt::AlignLeft);
    title("Detected PII", Geometry::categoryWidth, Qt::AlignLeft);
    title("Scrub Strategy", Geometry::strategyWidth(), Qt::AlignLeft);
    title("JSON Paths / Notes", 0, Qt::AlignLeft);
    title("NULL Safe", Geometry::nullSafeWidth, Qt::AlignHCenter);
    return titleRow;
}

// Brings the whole pane in line with the view model. It serves the first display, replaced tables,
// a new selection and a new filter text alike.
void ColumnRulesPane::refresh() {
    const auto index = viewModel_.selectedTableIndex();
    if (!index) {
        stack_->setCurrentWidget(placeholder_);
        // The list is emptied as well as covered, so listedColumnIndices returns nothing while no
        // table is selected.
        list_->setRows(-1, {});
        return;
    }
    stack_->setCurrentWidget(content_);
    const TableSchema& table = viewModel_.tables()[static_cast<std::size_t>(*index)];
    tableName_->setText(QString::fromStdString(table.name));
    tableName_->setToolTip(QString::fromStdString(table.name));
    refreshScrubbingCount(table);

    const std::string& searchText = viewModel_.columnSearchText();
    const QString filterText = QString::fromStdString(searchText);
    // While the user types, the field already holds this text. Setting it again would send the
    // cursor to the end in the middle of an edit.
    if (filterField_->text() != filterText) {
        filterField_->setText(filterText);
    }
    // White space alone counts as text here.
    clearButton_->setVisible(!searchText.empty());
    list_->setRows(*index, RuleOperations::filteredColumnIndices(table, searchText));
}

void ColumnRulesPane::refreshScrubbingCount(const TableSchema& table) {
    scrubbingCount_->setText(QStringLiteral("%1 of %2 columns scrubbing")
                                 .arg(DisplayFormat::plainCount(table.activeScrubColumnCount()),
                                      DisplayFormat::plainCount(static_cast<std::int64_t>(table.columns.size()))));
}

// Handles edits of rules without rebuilding the header or touching the filter field. Edits that
// leave the selected table alone are ignored.
void ColumnRulesPane::refreshAfterEdits(const RuleEditSet& edits) {
    const auto index = viewModel_.selectedTableIndex();
    if (!index || !edits.touchesTable(*index)) {
        return;
    }
    const TableSchema& table = viewModel_.tables()[static_cast<std::size_t>(*index)];
    refreshScrubbingCount(table);
    // An edit of a strategy can take a column into or out of the filter's hits.
    std::vector<std::int64_t> kept = RuleOperations::filteredColumnIndices(table, viewModel_.columnSearchText());
    // With the same columns listed, the rows in view just read their rules again and the scroll
    // range stays. Otherwise setRows binds the rows anew, which reads the rules as well.
    if (kept == list_->columnIndices()) {
        list_->refreshRows();
    } else {
        list_->setRows(*index, std::move(kept));
    }
}

bool ColumnRulesPane::isColumnSearchFocused() const { return filterField_->hasFocus(); }

void ColumnRulesPane::setColumnSearchFocused(bool focused) {
    if (focused) {
        filterField_->setFocus(Qt::ShortcutFocusReason);
    } else if (filterField_->hasFocus()) {
        filterField_->clearFocus();
    }
}

// Returns a reference to the list's own vector. The next refresh can replace its contents, so copy
// it if it has to last.
const std::vector<std::int64_t>& ColumnRulesPane::listedColumnIndices() const { return list_->columnIndices(); }

// Gives null for a column that has no row in view; call scrollToColumn first to bring a listed
// column into view.
ColumnRuleRow* ColumnRulesPane::rowForColumn(std::int64_t columnIndex) const { return list_->rowFor(columnIndex); }

void ColumnRulesPane::scrollToColumn(std::int64_t columnIndex) { list_->scrollTo(columnIndex); }

// Reports when the filter field gains or loses focus. It only watches: the event is passed on to
// the base class, so the field still handles it.
bool ColumnRulesPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filterField_) {
        if (event->type() == QEvent::FocusIn) {
            emit columnSearchFocusedChanged(true);
        } else if (event->type() == QEvent::FocusOut) {
            emit columnSearchFocusedChanged(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace veilbrook
