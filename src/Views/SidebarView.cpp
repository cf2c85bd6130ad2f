/*
 * Builds the sidebar once and redraws parts of it as the view model signals changes. The
 * constructor stacks the sections in one scroll area, connects the signals to the refresh methods
 * and then runs those methods once for the first fill. User input goes the other way: a click or
 * an edit calls the view model, and the redraw follows from its signals. The table list is as tall
 * as all its rows together, but layoutRows binds a small pool of row widgets to the tables in
 * view, by position, so setCount must run whenever the tables are replaced.
 */
#include "Views/SidebarView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "App/WorkbenchViewModel.h"
#include "Views/ChipLabel.h"
#include "Views/Controls.h"
#include "Views/DisplayFormat.h"
#include "Views/PlainRowButton.h"
#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

namespace {

// Horizontal inset of the sidebar list's rows.
constexpr int rowInset = 10;

TextLine* sectionHeader(const QString& text, QWidget* parent) {
    auto* header = new TextLine(text, Style::font(TextStyle::caption, QFont::DemiBold), Tint{ColorRole::secondary}, parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    return header;
}

// Stacks a header over its content. The layouts make both widgets children of the returned box, so
// hiding the box hides the header too. Only the header is inset here; the content gets the full
// width so that row backgrounds can span it, and the rows inset their own contents by rowInset.
QWidget* section(TextLine* header, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(4);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(rowInset, 0, rowInset, 0);
    headerRow->addWidget(header);
    column->addLayout(headerRow);
    column->addWidget(content);
    return box;
}

QString tablesHeaderText(std::size_t count) {
    return QStringLiteral("Tables (%1)").arg(DisplayFormat::plainCount(static_cast<std::int64_t>(count)));
}

}  // namespace

// The table rows: a column of equally tall rows inside the sidebar's scroll area, with row
// widgets built only for the rows in view and reused while scrolling. A row keeps its table
// while it stays in view.
class SidebarView::TableList final : public QWidget {
public:
    TableList(WorkbenchViewModel& viewModel, QScrollArea& scroll, QWidget* parent)
        : QWidget(parent), viewModel_(viewModel), scroll_(scroll) {
        // Scrolling moves the content widget, not this list inside it, so no moveEvent arrives
        // here and the scroll bar has to be followed directly.
        connect(scroll_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });
        // The list's height depends on the row count alone, so a taller viewport does not resize
        // the list. Without this filter, enlarging the window would leave the newly exposed part
        // without rows.
        scroll_.viewport()->installEventFilter(this);
        // The list takes no height until setCount is called.
        setFixedHeight(0);
    }

    // Sets the full height of the list, for example 41,000 pixels for 1000 tables at a pitch of
    // 41. count_ is assigned first because the height change can reach layoutRows through
    // resizeEvent. The explicit layoutRows call is still needed: when new tables come in the same
    // number, the height does not change and no resize event would rebind the rows.
    void setCount(std::size_t count) {
        count_ = count;
        setFixedHeight(static_cast<int>(count) * pitch());
        layoutRows();
    }

    // Redraws the rows in view; with `edits`, only those of the tables it names.
    void refreshRows(const RuleEditSet* edits = nullptr) {
        // Walks the pool, not the tables, so the cost depends on the rows in view. Spare rows hold
        // SIZE_MAX and fail the first test, which also keeps present from indexing with it.
        for (Row& row : pool_) {
            if (row.table < count_ && !row.button->isHidden() &&
                (edits == nullptr || edits->touchesTable(static_cast<std::int64_t>(row.table)))) {
                present(row);
            }
        }
    }

protected:
    // Observes the resize without consuming it: the base class's result is returned, so the
    // viewport still handles its own event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == scroll_.viewport() && event->type() == QEvent::Resize) layoutRows();
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { layoutRows(); }
    // The list moves within the content when something above it changes height, such as the dump
    // file section appearing or hiding; other rows may then be in view.
    void moveEvent(QMoveEvent*) override { layoutRows(); }

private:
    // One reusable row. The pointers do not own: the button is a child of the list and the other
    // widgets are children of the button. `table` is a position in the view model's tables, or
    // SIZE_MAX while the row is bound to none.
    struct Row {
        PlainRowButton* button;
        SymbolView* symbol;
        TextLine* name;
        TextLine* detail;
        ChipLabel* badge;
        std::size_t table = SIZE_MAX;
    };

    // Distance from the top of one row to the top of the next. The first call measures a real row
    // and keeps that row, hidden, as the first pool entry instead of throwing it away. The result
    // is at least 1 + rowSpacing, so layoutRows can divide by it.
    int pitch() {
        if (rowHeight_ == 0) {
            pool_.push_back(makeRow());
            pool_.back().button->hide();
            rowHeight_ = std::max(1, pool_.back().button->sizeHint().height());
        }
        return rowHeight_ + rowSpacing;
    }

    // Builds an unbound row. The caller must append it to pool_ at once, because the click handler
    // remembers the pool's current size as the row's own index.
    Row makeRow() {
        auto* button = new PlainRowButton(this);
        button->setObjectName(QStringLiteral("tableRow"));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(rowInset, 4, rowInset, 4);
        row->setSpacing(8);
        auto* symbol = new SymbolView("tablecells", Style::font(TextStyle::caption), Tint{ColorRole::secondary}, button);
        symbol->setObjectName(QStringLiteral("tableSymbol"));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new TextLine(QString(), Style::monospacedFont(TextStyle::callout), Tint{ColorRole::primary}, button);
        name->setObjectName(QStringLiteral("tableName"));
        name->setElideMode(Qt::ElideMiddle);
        auto* detail = new TextLine(QString(), Style::font(TextStyle::caption2), Tint{ColorRole::secondary}, button);
        detail->setObjectName(QStringLiteral("tableDetail"));
        texts->addWidget(name);
        texts->addWidget(detail);
        auto* badge = new ChipLabel(button);
        badge->setObjectName(QStringLiteral("piiBadge"));
        badge->setFont(Style::font(TextStyle::caption2, QFont::DemiBold));
        badge->setPadding(6, 2);
        badge->setCornerRadius(Style::capsuleRadius);
        badge->setFillTint(Tint{ColorRole::orange, 0.18});
        badge->setTextTint(Tint{ColorRole::orange});
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addLayout(texts, 1);
        row->addSpacing(4);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        // The index is captured rather than a pointer or reference to the Row, since pool_ moves
        // its elements when it grows.
        const std::size_t slot = pool_.size();
        // The row reads its table by position when clicked.
        connect(button, &PlainRowButton::clicked, this, [this, slot] {
            // The binding is looked up at click time because scrolling gives the same button
            // another table. The bounds checks turn a click on an unbound row, or on a position
            // past the current tables, into a no-op.
            const auto& tables = viewModel_.tables();
            if (slot < pool_.size() && pool_[slot].table < tables.size()) {
                viewModel_.setSelectedTableName(tables[pool_[slot].table].name);
            }
        });
        return Row{button, symbol, name, detail, badge};
    }

    // Writes every table-dependent property of the row, including the unselected look, because a
    // reused row still carries the state of its previous table. It indexes the tables without a
    // check, so row.table must be a valid position.
    void present(const Row& row) {
        const TableSchema& table = viewModel_.tables()[row.table];
        // Selection is compared by name, not position, so two tables with the same name would both
        // be highlighted.
        const auto& selectedName = viewModel_.selectedTableName();
        const bool selected = selectedName.has_value() && *selectedName == table.name;
        row.button->setAccessibleName(QString::fromStdString(table.name));
        row.button->setBackgroundTint(selected ? Tint{ColorRole::accent, 0.14} : Tint{ColorRole::clear});
        row.symbol->setTint(selected ? Tint{ColorRole::accent} : Tint{ColorRole::secondary});
        row.name->setFont(Style::monospacedFont(TextStyle::callout, selected ? QFont::DemiBold : QFont::Normal));
        row.name->setText(QString::fromStdString(table.name));
        row.detail->setText(DisplayFormat::groupedCount(table.estimatedRowCount) + QStringLiteral(" rows · ") +
                            DisplayFormat::plainCount(static_cast<std::int64_t>(table.columns.size())) +
                            QStringLiteral(" cols"));
        // The badge appears from one active column up: 0 hides it, 3 shows "3 PII".
        const std::int64_t active = table.activeScrubColumnCount();
        row.badge->setVisible(active >= 1);
        row.badge->setText(QStringLiteral("%1 PII").arg(DisplayFormat::plainCount(active)));
    }

    // Binds and places the rows that intersect the scroll area's viewport.
    void layoutRows() {
        const int step = pitch();
        const QWidget* viewport = scroll_.viewport();
        // Number of list pixels scrolled off above the viewport. With the list's top at y = -205
        // this is 205; while the top is still below the viewport's edge, y is positive and the
        // result is 0.
        const int top = std::max(0, -mapTo(viewport, QPoint(0, 0)).y());
        const int count = static_cast<int>(count_);
        // Capped at count, so a list scrolled out completely gives first == last: nothing is bound
        // and the pool is hidden below.
        const int first = std::min(count, top / step);
        // Two rows more than fit whole, for a partly visible one at each end. A viewport of 300 at
        // a pitch of 41 gives 7 + 2 = 9; if only 11 pixels of the top row show, 7 whole rows
        // follow and a ninth fills the last 2 pixels.
        const int slotCount = viewport->height() / step + 2;
        const int last = std::min(count, first + slotCount);
        // The pool only grows. After the viewport shrinks, the surplus rows are left over and get
        // hidden at the end.
        while (static_cast<int>(pool_.size()) < slotCount) {
            pool_.push_back(makeRow());
            pool_.back().button->hide();
        }
        std::vector<bool> used(pool_.size(), false);
        for (int position = first; position < last; ++position) {
            // Consecutive positions, at most slotCount of them, fall into different slots, and a
            // position keeps its slot while slotCount is unchanged. With 9 slots, positions 2 to
            // 10 use slots 2 to 8, 0 and 1; scrolling down one row rebinds only slot 2, from
            // position 2 to 11.
            const auto slot = static_cast<std::size_t>(position % slotCount);
            Row& row = pool_[slot];
            used[slot] = true;
            row.table = static_cast<std::size_t>(position);
            present(row);
            row.button->setGeometry(0, position * step, width(), rowHeight_);
            row.button->show();
        }
        // Rows left without a position are unbound as well as hidden, so neither refreshRows nor a
        // click can act on their former table.
        for (std::size_t slot = 0; slot < pool_.size(); ++slot) {
            if (!used[slot]) {
                pool_[slot].button->hide();
                pool_[slot].table = SIZE_MAX;
            }
        }
    }

    static constexpr int rowSpacing = 1;

    WorkbenchViewModel& viewModel_;
    QScrollArea& scroll_;
    std::size_t count_ = 0;
    std::vector<Row> pool_;
    // Height of a row in pixels, measured on the first pitch call; 0 means not measured yet.
    int rowHeight_ = 0;
};

SidebarView::SidebarView(WorkbenchViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long names are elided by their rows instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 0, 6, 12);
    column->setSpacing(6);

    dumpFileSection_ = buildDumpFileSection();
    column->addWidget(dumpFileSection_);

    tablesHeader_ = sectionHeader(tablesHeaderText(0), content);
    tableList_ = new TableList(viewModel_, *scroll, content);
    column->addWidget(section(tablesHeader_, tableList_, content));

    column->addWidget(buildSaltSection());
    column->addWidget(buildPresetsSection());
    column->addStretch(1);
    // Must come before the first refreshTables: layoutRows maps the list into the viewport, and
    // mapTo needs the viewport to be an ancestor of the list.
    scroll->setWidget(content);

    connect(&viewModel_, &WorkbenchViewModel::inspectionChanged, this, &SidebarView::refreshDumpFile);
    // The dump file section shows the table count too, so replaced tables refresh both parts.
    connect(&viewModel_, &WorkbenchViewModel::tablesReplaced, this, [this] {
        refreshDumpFile();
        refreshTables();
    });
    // The edit set is passed on by address and used only during the call; the list does not keep
    // it.
    connect(&viewModel_, &WorkbenchViewModel::rulesEdited, this,
            [this](const RuleEditSet& edits) { tableList_->refreshRows(&edits); });
    // All rows in view are redrawn, since both the row losing the highlight and the one gaining it
    // change.
    connect(&viewModel_, &WorkbenchViewModel::selectedTableNameChanged, this, [this] { tableList_->refreshRows(); });
    connect(&viewModel_, &WorkbenchViewModel::saltChanged, this, &SidebarView::refreshSalt);
    connect(&viewModel_, &WorkbenchViewModel::revealSaltChanged, this, &SidebarView::refreshSalt);
    connect(&viewModel_, &WorkbenchViewModel::activePresetChanged, this, &SidebarView::refreshPresets);

    refreshDumpFile();
    refreshTables();
    refreshSalt();
    refreshPresets();
}

SidebarView::~SidebarView() = default;

// Creates the widgets without any file data; refreshDumpFile fills them in and decides whether the
// section shows. The returned box is what the constructor keeps as dumpFileSection_.
QWidget* SidebarView::buildDumpFileSection() {
    auto* content = new QWidget(this);
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(rowInset, 2, rowInset, 2);
    lines->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    const QFont nameFont = Style::font(TextStyle::callout, QFont::DemiBold);
    formatSymbol_ = new SymbolView("doc.text.fill", nameFont, Tint{ColorRole::accent}, content);
    formatSymbol_->setObjectName(QStringLiteral("formatSymbol"));
    fileName_ = new TextLine(QString(), nameFont, Tint{ColorRole::primary}, content);
    fileName_->setObjectName(QStringLiteral("fileName"));
    fileName_->setElideMode(Qt::ElideMiddle);
    first->addWidget(formatSymbol_, 0, Qt::AlignVCenter);
    first->addWidget(fileName_, 1, Qt::AlignVCenter);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    formatBadge_ = new ChipLabel(content);
    formatBadge_->setObjectName(QStringLiteral("formatBadge"));
    formatBadge_->setFont(Style::font(TextStyle::caption2, QFont::DemiBold));
    formatBadge_->setPadding(6, 2);
    formatBadge_->setCornerRadius(4);
    formatBadge_->setFillTint(Tint{ColorRole::accent, 0.15});
    formatBadge_->setTextTint(Tint{ColorRole::accent});
    const QFont captionFont = Style::font(TextStyle::caption);
    fileSize_ = new TextLine(QString(), captionFont, Tint{ColorRole::secondary}, content);
    fileSize_->setObjectName(QStringLiteral("fileSize"));
    tableCount_ = new TextLine(QString(), captionFont, Tint{ColorRole::secondary}, content);
    tableCount_->setObjectName(QStringLiteral("tableCount"));
    second->addWidget(formatBadge_, 0, Qt::AlignVCenter);
    second->addWidget(fileSize_, 0, Qt::AlignVCenter);
    second->addWidget(tableCount_, 0, Qt::AlignVCenter);
    second->addStretch(1);
    lines->addLayout(second);

    return section(sectionHeader(QStringLiteral("Dump File"), this), content, this);
}

QWidget* SidebarView::buildSaltSection() {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(rowInset, 2, rowInset, 2);
    column->setSpacing(8);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(6);
    saltField_ = new QLineEdit(content);
    saltField_->setObjectName(QStringLiteral("saltField"));
    saltField_->setPlaceholderText(QStringLiteral("256-bit hex salt"));
    saltField_->setFont(Style::monospacedFont(TextStyle::caption));
    // Taken as typed: no trimming, no check of length or digits, the empty text included.
    connect(saltField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires for the user's edits only. The setText in refreshSalt therefore does
        // not come back here and does not mark a generated salt as custom.
        viewModel_.setSalt(toStdString(text));
        viewModel_.setIsCustomSalt(true);
    });
    revealButton_ = new QToolButton(content);
    revealButton_->setObjectName(QStringLiteral("revealSaltButton"));
    revealButton_->setAutoRaise(true);
    // Only flips the flag; the echo mode, icon and tooltip change in refreshSalt when
    // revealSaltChanged arrives.
    connect(revealButton_, &QToolButton::clicked, this, [this] { viewModel_.setRevealSalt(!viewModel_.revealSalt()); });
    fieldRow->addWidget(saltField_, 1);
    fieldRow->addWidget(revealButton_);
    column->addLayout(fieldRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    auto* rotate = new QPushButton(QStringLiteral("Rotate"), content);
    rotate->setObjectName(QStringLiteral("rotateSaltButton"));
    styleButton(rotate, ButtonStyle::bordered, ControlSize::small, "arrow.clockwise", TextStyle::caption);
    rotate->setToolTip(QStringLiteral("Generate a new 256-bit random salt"));
    connect(rotate, &QPushButton::clicked, this, [this] { viewModel_.regenerateSalt(); });
    auto* copy = new QPushButton(QStringLiteral("Copy"), content);
    copy->setObjectName(QStringLiteral("copySaltButton"));
    styleButton(copy, ButtonStyle::bordered, ControlSize::small, "doc.on.doc", TextStyle::caption);
    copy->setToolTip(QStringLiteral("Copy salt to clipboard to share with teammates"));
    // The copy is requested from the view model and not read from the field, so it does not depend
    // on the field's echo mode.
    connect(copy, &QPushButton::clicked, this, [this] { viewModel_.copySaltToPasteboard(); });
    buttonRow->addWidget(rotate);
    buttonRow->addWidget(copy);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    auto* note = new TextBlock(QStringLiteral("Same salt + value → identical fake output across tables, keeping SQL JOINs intact."),
                               Style::font(TextStyle::caption2), Tint{ColorRole::secondary}, content);
    note->setObjectName(QStringLiteral("saltNote"));
    column->addWidget(note);

    return section(sectionHeader(QStringLiteral("FK-Safe Deterministic Salt"), this), content, this);
}

// Creates one row per preset, in the order of allCases, and records them in presetRows_ in that
// same order. refreshPresets pairs the two by index, so neither order may change alone.
QWidget* SidebarView::buildPresetsSection() {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    for (ScrubPreset preset : allCases<ScrubPreset>) {
        auto* button = new PlainRowButton(content);
        button->setObjectName(QStringLiteral("presetRow"));
        button->setAccessibleName(toQString(id(preset)));
        button->setToolTip(toQString(subtitle(preset)));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(rowInset, 4, rowInset, 4);
        row->setSpacing(8);
        auto* symbol = new SymbolView(iconName(preset), Style::font(TextStyle::body), Tint{ColorRole::secondary}, button);
        symbol->setObjectName(QStringLiteral("presetSymbol"));
        symbol->setFrameWidth(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new TextLine(toQString(id(preset)), Style::font(TextStyle::caption, QFont::DemiBold),
                                   Tint{ColorRole::primary}, button);
        auto* detail = new TextBlock(toQString(subtitle(preset)), Style::font(TextStyle::caption2), Tint{ColorRole::secondary}, button);
        // A longer subtitle is limited to two lines here; the button's tooltip carries the full
        // text.
        detail->setMaximumLineCount(2);
        texts->addWidget(title);
        texts->addWidget(detail);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addLayout(texts, 1);
        connect(button, &PlainRowButton::clicked, this, [this, preset] { viewModel_.applyPreset(preset); });
        column->addWidget(button);
        presetRows_.push_back(PresetRow{button, symbol});
    }
    return section(sectionHeader(QStringLiteral("Quick Presets"), this), content, this);
}

// Without an inspection the section is hidden and the method returns before reading it; the old
// texts stay in the hidden labels until the next inspection overwrites them.
void SidebarView::refreshDumpFile() {
    const auto& inspection = viewModel_.inspection();
    dumpFileSection_->setVisible(inspection.has_value());
    if (!inspection) {
        return;
    }
    formatSymbol_->setSymbol(iconName(inspection->format));
    const QString path = QString::fromStdString(inspection->filePath.string());
    // Only the file name is shown, elided in the middle if needed, with the full path in the
    // tooltip.
    fileName_->setText(QString::fromStdString(inspection->filePath.filename().string()));
    fileName_->setToolTip(path);
    formatBadge_->setText(toQString(shortBadge(inspection->format)));
    fileSize_->setText(DisplayFormat::byteCount(inspection->fileSizeBytes));
    tableCount_->setText(QStringLiteral("· %1 tbl").arg(
        DisplayFormat::plainCount(static_cast<std::int64_t>(viewModel_.tables().size()))));
}

// The header and the list take the same size, so the number shown always matches the rows laid
// out.
void SidebarView::refreshTables() {
    tablesHeader_->setText(tablesHeaderText(viewModel_.tables().size()));
    tableList_->setCount(viewModel_.tables().size());
}

void SidebarView::refreshSalt() {
    const QString salt = QString::fromStdString(viewModel_.salt());
    // While the user types, the salt that comes back equals the field's text. Setting it again
    // would move the cursor to the end and clear the undo history, so the text is replaced only
    // when it differs.
    if (saltField_->text() != salt) {
        saltField_->setText(salt);
    }
    const bool reveal = viewModel_.revealSalt();
    saltField_->setEchoMode(reveal ? QLineEdit::Normal : QLineEdit::Password);
    // The icon stands for what a click will do, not for the current state: a revealed salt shows
    // the crossed-out eye.
    const char* symbol = reveal ? "eye.slash" : "eye";
    revealButton_->setIcon(SymbolIcons::icon(symbol, Style::color(palette(), ColorRole::secondary)));
    revealButton_->setProperty("symbol", QString::fromLatin1(symbol));
    revealButton_->setToolTip(reveal ? QStringLiteral("Hide salt") : QStringLiteral("Reveal salt"));
}

// Tints the active preset's symbol and resets all others; with no active preset every symbol
// becomes secondary.
void SidebarView::refreshPresets() {
    const auto active = viewModel_.activePreset();
    for (std::size_t i = 0; i < presetRows_.size(); ++i) {
        const bool isActive = active.has_value() && *active == allCases<ScrubPreset>[i];
        presetRows_[i].symbol->setTint(isActive ? Tint{ColorRole::accent} : Tint{ColorRole::secondary});
    }
}

}  // namespace veilbrook
