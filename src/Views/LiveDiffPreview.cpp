/*
 * Draws the sample rows of the selected table with each changed value shown above its scrubbed
 * replacement. The view model's signals lead either to a full redraw or, after rule edits, to an
 * update of the edited columns alone. Both paths store copies of rules and cells in the table
 * model, from which the delegate and the header paint directly. Row heights and column widths are
 * set by hand and must be brought up to date after the cells change. Throughout, column 0 on
 * screen is the row number, so table column c is shown at c + 1.
 */
#include "Views/LiveDiffPreview.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Engines/DeterministicScrubber.h"
#include "Views/DisplayFormat.h"
#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

namespace {

constexpr int rowNumberWidth = 42;
// Row numbers are right-aligned within the first 34 pixels of the 42-pixel column, which leaves a
// gap of 8 before the first cell.
constexpr int rowNumberFrame = 34;
constexpr int cellPadding = 8;
constexpr int rowPadding = 5;
constexpr int changedLinePaddingH = 4;
constexpr int changedLinePaddingV = 1;
constexpr int changedLineSpacing = 2;

const QString nullText = QStringLiteral("NULL");

QFont headerFont() { return Style::monospacedFont(TextStyle::caption, QFont::DemiBold); }
QFont rowNumberFont() { return Style::monospacedFont(TextStyle::caption2); }
QFont cellFont() { return Style::monospacedFont(TextStyle::caption); }
QFont nullFont() { return Style::font(Style::FontSpec{.style = TextStyle::caption, .design = Style::Design::monospaced, .italic = true}); }
QFont originalFont() { return Style::monospacedFont(TextStyle::caption2); }
QFont scrubbedFont() { return Style::monospacedFont(TextStyle::caption, QFont::Medium); }

// A missing value and the literal text "NULL" give the same string; paintUnchanged tells them
// apart by font and colour.
QString shown(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : nullText;
}

// Must stay equal to the line height that paintChangedLine computes, or the two lines of a changed
// cell no longer fit the row.
int changedLineHeight(const QFont& font) {
    return QFontMetrics(font).height() + 2 * changedLinePaddingV;
}

// The extra pixel is for the divider under the row. With a font height of 15 the row is 15 + 10 +
// 1 = 26 pixels high.
int singleLineRowHeight() { return QFontMetrics(cellFont()).height() + 2 * rowPadding + 1; }

// With font heights of 13 and 15 the lines take 15 and 17 pixels, and the row 15 + 2 + 17 + 10 + 1
// = 45.
int changedRowHeight() {
    return changedLineHeight(originalFont()) + changedLineSpacing + changedLineHeight(scrubbedFont()) + 2 * rowPadding + 1;
}

}  // namespace

// The strategy is tested before the category, so a column scrubbed by JSON path gets 300 pixels
// even if it was detected as an address. The header, the delegate and the refresh methods all take
// their widths from here, which keeps them in agreement.
int previewColumnWidth(const ColumnRule& rule) {
    if (rule.strategy == ScrubStrategy::jsonbPathScrub) {
        return 300;
    }
    switch (rule.detectedCategory) {
    case PIICategory::address: return 230;
    case PIICategory::jsonb: return 300;
    case PIICategory::email: return 230;
    default: return 175;
    }
}

// The shown cells of one drawing; column 0 is the row number.
class LiveDiffPreview::Model final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Cells are stored by row, then by table column. Attached views discard what they know of the
    // old rows and columns, so section sizes have to be set after this call.
    void reset(std::vector<ColumnRule> columns, std::vector<std::vector<DiffCell>> cells) {
        beginResetModel();
        columns_ = std::move(columns);
        cells_ = std::move(cells);
        endResetModel();
    }

    // Replaces one column's rule and cells, leaving the others as drawn.
    void updateColumn(std::size_t column, const ColumnRule& rule, const std::vector<DiffCell>& cells) {
        // Nothing is checked here: `column` must be an existing table column and `cells` must hold
        // an entry for each shown row. refreshAfterEdits compares the shape of the model with the
        // table before it calls this.
        columns_[column] = rule;
        for (std::size_t r = 0; r < cells_.size(); ++r) {
            cells_[r][column] = cells[r];
        }
        // Table column 2, for example, is model column 3, because the row number comes first.
        const int shownColumn = static_cast<int>(column) + 1;
        emit dataChanged(index(0, shownColumn), index(rowCount() - 1, shownColumn));
        // The header paints its wand from the stored rule, so it has to be redrawn as well when an
        // edit turns scrubbing on or off.
        emit headerDataChanged(Qt::Horizontal, shownColumn, shownColumn);
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(cells_.size());
    }
    // Without rows there are no columns either, not even the one for row numbers.
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || cells_.empty() ? 0 : static_cast<int>(columns_.size()) + 1;
    }

    // Takes a table column, not a model column. Callers pass `index.column() - 1`, so the row
    // number column arrives as -1 and yields null. The pointer refers to the model's own storage
    // and must not be kept across a reset.
    const DiffCell* cell(int row, int column) const {
        if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= cells_.size() ||
            static_cast<std::size_t>(column) >= cells_[static_cast<std::size_t>(row)].size()) {
            return nullptr;
        }
        return &cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    // Null for -1 as well, which the width calculations use to recognise the row number column.
    const ColumnRule* column(int column) const {
        return column < 0 || static_cast<std::size_t>(column) >= columns_.size() ? nullptr
                                                                                  : &columns_[static_cast<std::size_t>(column)];
    }
    // The row must exist; unlike cell(), this does not check. One changed cell is enough to make
    // the whole row two lines high.
    bool rowHasChange(int row) const {
        const auto& cells = cells_[static_cast<std::size_t>(row)];
        return std::any_of(cells.begin(), cells.end(), [](const DiffCell& cell) { return cell.changed; });
    }

    // The delegate paints from the cells themselves, so this text serves other readers of the
    // model, such as accessibility tools. A changed cell reads "Ann → Eve", an unchanged one just
    // "Ann".
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) {
            return {};
        }
        if (index.column() == 0) {
            return DisplayFormat::plainCount(index.row() + 1);
        }
        const DiffCell* shownCell = cell(index.row(), index.column() - 1);
        if (shownCell == nullptr) {
            return {};
        }
        return shownCell->changed ? shown(shownCell->original) + QStringLiteral(" → ") + shown(shownCell->scrubbed)
                                  : shown(shownCell->original);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        if (section == 0) {
            return QStringLiteral("#");
        }
        const ColumnRule* rule = column(section - 1);
        return rule == nullptr ? QVariant() : QVariant(QString::fromStdString(rule->columnName));
    }

    // Enabled but neither selectable nor editable, as the preview is for reading only.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    std::vector<ColumnRule> columns_;
    std::vector<std::vector<DiffCell>> cells_;
};

class LiveDiffPreview::CellDelegate final : public QStyledItemDelegate {
public:
    CellDelegate(const Model& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    // The painter is shared with the view, so each way out of this method has to pass a restore()
    // that matches the save().
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& palette = option.palette;
        const QRect area = option.rect;
        painter->save();
        // The 2nd, 4th, ... rows are shaded; a faint divider lies under every row.
        if (index.row() % 2 == 1) {
            painter->fillRect(area, Style::color(palette, ColorRole::controlBackground, 0.35));
        }
        // bottom() is the last pixel row inside the cell, the one that the row heights reserve
        // with their extra 1. The body below leaves it out, so text never covers the divider.
        painter->fillRect(QRect(area.left(), area.bottom(), area.width(), 1), Style::color(palette, ColorRole::separator, 0.35));
        const QRect body = area.adjusted(0, rowPadding, 0, -rowPadding - 1);

        if (index.column() == 0) {
            painter->setFont(rowNumberFont());
            painter->setPen(Style::textColor(palette, Style::Tint{ColorRole::secondary}));
            painter->drawText(QRect(body.left(), body.top(), rowNumberFrame, body.height()),
                              Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, DisplayFormat::plainCount(index.row() + 1));
            painter->restore();
            return;
        }
        const DiffCell* cell = model_.cell(index.row(), index.column() - 1);
        if (cell != nullptr) {
            const QRect content = body.adjusted(cellPadding, 0, -cellPadding, 0);
            if (cell->changed) {
                paintChanged(*painter, palette, content, *cell);
            } else {
                paintUnchanged(*painter, palette, content, cell->original);
            }
        }
        painter->restore();
    }

    // Follows the same height rule as refreshRowHeights and the same widths as refresh, so a size
    // asked of the delegate agrees with the sizes set on the view.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int height = model_.rowHasChange(index.row()) ? changedRowHeight() : singleLineRowHeight();
        const ColumnRule* rule = model_.column(index.column() - 1);
        return {rule == nullptr ? rowNumberWidth : previewColumnWidth(*rule), height};
    }

private:
    static void paintUnchanged(QPainter& painter, const QPalette& palette, const QRect& content,
                               const std::optional<std::string>& value) {
        // The font is chosen before measuring because the text must be shortened with the metrics
        // of the font it is drawn in.
        const QFont font = value ? cellFont() : nullFont();
        painter.setFont(font);
        painter.setPen(Style::color(palette, value ? ColorRole::primary : ColorRole::tertiary));
        painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(font).elidedText(shown(value), Qt::ElideRight, content.width()));
    }

    // One line of a changed cell: text on a small rounded backing, optionally struck through.
    static int paintChangedLine(QPainter& painter, const QRect& content, int top, const QFont& font, const QString& text,
                                const QColor& textColor, const QColor& backing, std::optional<QColor> strike) {
        const QFontMetrics metrics(font);
        // In a column narrower than its padding the available width would be negative, so it is
        // held at 0.
        const int available = std::max(0, content.width() - 2 * changedLinePaddingH);
        const QString visible = metrics.elidedText(text, Qt::ElideRight, available);
        // The backing hugs the visible text instead of filling the cell, so its width comes from
        // the shortened string.
        const int textWidth = std::min(available, metrics.horizontalAdvance(visible));
        const int lineHeight = metrics.height() + 2 * changedLinePaddingV;
        const QRectF backingRect(content.left(), top, textWidth + 2 * changedLinePaddingH, lineHeight);
        Style::fillRoundedRect(painter, backingRect, 3, backing);
        const QRect textRect(content.left() + changedLinePaddingH, top + changedLinePaddingV, textWidth + 1, metrics.height());
        painter.setFont(font);
        painter.setPen(textColor);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, visible);
        if (strike) {
            // Top plus ascent is the baseline, and the strike position is measured upwards from
            // it. With a top of 10, an ascent of 11 and a strike position of 4 the line lies at
            // 17.5; the half pixel puts a one-pixel pen on the middle of a pixel row.
            const qreal y = textRect.top() + metrics.ascent() - metrics.strikeOutPos() + 0.5;
            painter.setPen(QPen(*strike, 1));
            painter.drawLine(QPointF(textRect.left(), y), QPointF(textRect.left() + textWidth, y));
        }
        // Returned so that the caller can place the next line below this one.
        return lineHeight;
    }

    static void paintChanged(QPainter& painter, const QPalette& palette, const QRect& content, const DiffCell& cell) {
        // The same sum as in changedRowHeight without padding and divider. In a row of that height
        // the block fills the content exactly and the centring offset is 0.
        const int total = changedLineHeight(originalFont()) + changedLineSpacing + changedLineHeight(scrubbedFont());
        int top = content.top() + (content.height() - total) / 2;
        top += paintChangedLine(painter, content, top, originalFont(), shown(cell.original),
                                Style::color(palette, ColorRole::red, 0.85), Style::color(palette, ColorRole::red, 0.08),
                                Style::color(palette, ColorRole::red, 0.55));
        top += changedLineSpacing;
        paintChangedLine(painter, content, top, scrubbedFont(), shown(cell.scrubbed), Style::color(palette, ColorRole::green),
                         Style::color(palette, ColorRole::green, 0.10), std::nullopt);
    }

    const Model& model_;
};

// The pinned header row: "#" and the column names, with a wand on the columns being scrubbed.
class LiveDiffPreview::Header final : public QHeaderView {
public:
    Header(const Model& model, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), model_(model) {
        setSectionsClickable(false);
        setSectionsMovable(false);
        setHighlightSections(false);
        setStretchLastSection(false);
        // Fixed stops the user from dragging the section borders, while resizeSection still works
        // from code.
        setSectionResizeMode(QHeaderView::Fixed);
        setFont(headerFont());
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        painter->fillRect(rect, Style::color(palette(), ColorRole::controlBackground));
        painter->setFont(headerFont());
        painter->setPen(Style::color(palette(), ColorRole::primary));
        const QRect body = rect.adjusted(0, 6, 0, -6);
        if (logicalIndex == 0) {
            painter->drawText(body, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("#"));
            painter->restore();
            return;
        }
        const ColumnRule* rule = model_.column(logicalIndex - 1);
        if (rule != nullptr) {
            const QRect content = body.adjusted(cellPadding, 0, -cellPadding, 0);
            const QFontMetrics metrics(headerFont());
            const int wandSide = symbolSide(Style::font(TextStyle::caption2));
            // Room for the wand and a gap of 4 is taken off before the name is shortened. In a
            // 175-pixel column the content is 159 wide; with a wand of 12 the name may use 143, so
            // the wand still ends inside the content.
            const int reserved = rule->isActiveScrub() ? wandSide + 4 : 0;
            const QString name = metrics.elidedText(QString::fromStdString(rule->columnName), Qt::ElideRight,
                                                    std::max(0, content.width() - reserved));
            painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
            if (rule->isActiveScrub()) {
                // The wand follows directly after the visible name instead of sitting at the right
                // edge of the column.
                const int x = content.left() + metrics.horizontalAdvance(name) + 4;
                SymbolIcons::paint(*painter, "wand.and.stars",
                                   QRectF(x, content.center().y() - wandSide / 2.0 + 0.5, wandSide, wandSide),
                                   Style::color(palette(), ColorRole::accent));
            }
        }
        painter->restore();
    }

    // The 12 added to the height are the 6 pixels that paintSection leaves free above and below
    // the text.
    QSize sectionSizeFromContents(int logicalIndex) const override {
        const ColumnRule* rule = model_.column(logicalIndex - 1);
        return {rule == nullptr ? rowNumberWidth : previewColumnWidth(*rule), QFontMetrics(headerFont()).height() + 12};
    }

private:
    const Model& model_;
};

LiveDiffPreview::LiveDiffPreview(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    placeholder_ = new UnavailableContentView(QStringLiteral("No Sample Rows"), "tablecells",
                                              QStringLiteral("This table has no sampled data rows to preview."), stack_);
    placeholder_->setObjectName(QStringLiteral("noSampleRowsPlaceholder"));
    stack_->addWidget(placeholder_);

    // The model has to exist before the header and the delegate, since both keep a reference to
    // it.
    model_ = new Model(this);
    view_ = new QTableView(stack_);
    view_->setObjectName(QStringLiteral("liveDiffTable"));
    view_->setModel(model_);
    view_->setHorizontalHeader(new Header(*model_, view_));
    // A view does not take ownership of its delegate; the parent argument is what gets it deleted
    // with the view.
    view_->setItemDelegate(new CellDelegate(*model_, view_));
    view_->verticalHeader()->hide();
    // Although hidden, the vertical header still holds the row heights. In Fixed mode they change
    // only through explicit calls such as those in refreshRowHeights.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->setCornerButtonEnabled(false);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows lie on the window background, so the shading of odd rows shows.
    view_->viewport()->setBackgroundRole(QPalette::Window);
    stack_->addWidget(view_);

    // Only rule edits can be applied column by column. A different table replaces all cells, and a
    // new salt can alter any scrubbed value, so those signals redraw everything.
    connect(&viewModel_, &WorkbenchViewModel::tablesReplaced, this, &LiveDiffPreview::refresh);
    connect(&viewModel_, &WorkbenchViewModel::rulesEdited, this, &LiveDiffPreview::refreshAfterEdits);
    connect(&viewModel_, &WorkbenchViewModel::selectedTableNameChanged, this, &LiveDiffPreview::refresh);
    connect(&viewModel_, &WorkbenchViewModel::saltChanged, this, &LiveDiffPreview::refresh);
    // The signals report later changes only, so the current selection is drawn once here.
    refresh();
}

LiveDiffPreview::~LiveDiffPreview() = default;

// Redraws from scratch. With no table selected, or one without sample rows, the model is emptied
// too, so that the row and column counts read 0 while the placeholder is shown.
void LiveDiffPreview::refresh() {
    const std::optional<TableSchema> table = viewModel_.selectedTable();
    if (!table || table->sampleRows.empty()) {
        model_->reset({}, {});
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    // One scrubber per drawing: the key is derived once, never per cell.
    const DeterministicScrubber scrubber(viewModel_.salt());
    model_->reset(table->columns, RuleOperations::previewCells(scrubber, *table));

    // Sections can only be resized once the model has its columns, hence after the reset.
    QHeaderView* header = view_->horizontalHeader();
    header->resizeSection(0, rowNumberWidth);
    for (std::size_t c = 0; c < table->columns.size(); ++c) {
        header->resizeSection(static_cast<int>(c) + 1, previewColumnWidth(table->columns[c]));
    }
    refreshRowHeights();
    stack_->setCurrentWidget(view_);
}

// Edits to tables other than the selected one change nothing on screen and are ignored; when that
// table is selected later, refresh() reads its current rules.
void LiveDiffPreview::refreshAfterEdits(const RuleEditSet& edits) {
    const auto index = viewModel_.selectedTableIndex();
    if (!index || !edits.touchesTable(*index)) {
        return;
    }
    const TableSchema& table = viewModel_.tables()[static_cast<std::size_t>(*index)];
    // The number of rows a full drawing would show, as the preview is capped.
    const std::size_t rowCount = std::min(table.sampleRows.size(), RuleOperations::maximumPreviewRows);
    // Updating single columns is only valid if the model still has the table's shape. If the row
    // or column count differs, or there are no rows, everything is drawn again.
    if (rowCount == 0 || static_cast<std::size_t>(model_->rowCount()) != rowCount ||
        static_cast<std::size_t>(shownColumnCount()) != table.columns.size()) {
        refresh();
        return;
    }
    // Only the edited columns are scrubbed again; the others are drawn as they were.
    const DeterministicScrubber scrubber(viewModel_.salt());
    for (const std::int64_t column : edits.columns(*index)) {
        const auto c = static_cast<std::size_t>(column);
        // A negative index has become a very large number through the cast, so this one test skips
        // it as well as indexes past the end.
        if (c >= table.columns.size()) {
            continue;
        }
        model_->updateColumn(c, table.columns[c], RuleOperations::previewColumnCells(scrubber, table, c));
        // An edit can change the strategy or the category, and with it the width of the column.
        view_->horizontalHeader()->resizeSection(static_cast<int>(c) + 1, previewColumnWidth(table.columns[c]));
    }
    // Done once after all columns, because a height depends on the whole row: if the edited column
    // held a row's only change and is no longer scrubbed, that row shrinks to a single line.
    refreshRowHeights();
}

// Rows that already have the right height are left alone, which spares the view needless resizing.
// Relies on the model being up to date.
void LiveDiffPreview::refreshRowHeights() {
    for (int r = 0; r < model_->rowCount(); ++r) {
        const int height = model_->rowHasChange(r) ? changedRowHeight() : singleLineRowHeight();
        if (view_->rowHeight(r) != height) {
            view_->setRowHeight(r, height);
        }
    }
}

bool LiveDiffPreview::isShowingPlaceholder() const { return stack_->currentWidget() == placeholder_; }

int LiveDiffPreview::shownRowCount() const { return model_->rowCount(); }

// Leaves out the row number column. An empty model has 0 columns, which would give -1 without the
// lower limit.
int LiveDiffPreview::shownColumnCount() const { return std::max(0, model_->columnCount() - 1); }

// Takes a table column, without the row number. Hands out a copy, so the result outlives later
// refreshes; a position outside the preview gives a default DiffCell.
DiffCell LiveDiffPreview::cell(int row, int column) const {
    const DiffCell* shownCell = model_->cell(row, column);
    return shownCell == nullptr ? DiffCell{} : *shownCell;
}

}  // namespace veilbrook
