#include "Views/SidebarView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/WorkbenchViewModel.h"
#include "Views/DisplayFormat.h"
#include "Views/StyleWidgets.h"
#include "Views/SymbolIcons.h"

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

SidebarView::SidebarView(WorkbenchViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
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
    auto* tableRows = new QWidget(content);
    tableRowsLayout_ = new QVBoxLayout(tableRows);
    tableRowsLayout_->setContentsMargins(0, 0, 0, 0);
    tableRowsLayout_->setSpacing(1);
    column->addWidget(section(tablesHeader_, tableRows, content));

    column->addWidget(buildSaltSection());
    column->addWidget(buildPresetsSection());
    column->addStretch(1);
    scroll->setWidget(content);

    connect(&viewModel_, &WorkbenchViewModel::inspectionChanged, this, &SidebarView::refreshDumpFile);
    connect(&viewModel_, &WorkbenchViewModel::tablesChanged, this, [this] {
        refreshDumpFile();
        refreshTables();
    });
    connect(&viewModel_, &WorkbenchViewModel::selectedTableNameChanged, this, &SidebarView::refreshTables);
    connect(&viewModel_, &WorkbenchViewModel::saltChanged, this, &SidebarView::refreshSalt);
    connect(&viewModel_, &WorkbenchViewModel::revealSaltChanged, this, &SidebarView::refreshSalt);
    connect(&viewModel_, &WorkbenchViewModel::activePresetChanged, this, &SidebarView::refreshPresets);

    refreshDumpFile();
    refreshTables();
    refreshSalt();
    refreshPresets();
}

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
        viewModel_.setSalt(toStdString(text));
        viewModel_.setIsCustomSalt(true);
    });
    revealButton_ = new QToolButton(content);
    revealButton_->setObjectName(QStringLiteral("revealSaltButton"));
    revealButton_->setAutoRaise(true);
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
        auto* symbol = new SymbolView(sfSymbol(preset), Style::font(TextStyle::body), Tint{ColorRole::secondary}, button);
        symbol->setObjectName(QStringLiteral("presetSymbol"));
        symbol->setFrameWidth(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new TextLine(toQString(id(preset)), Style::font(TextStyle::caption, QFont::DemiBold),
                                   Tint{ColorRole::primary}, button);
        auto* detail = new TextBlock(toQString(subtitle(preset)), Style::font(TextStyle::caption2), Tint{ColorRole::secondary}, button);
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

SidebarView::TableRow SidebarView::makeTableRow(std::size_t index) {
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
    // The row reads its table by position when clicked; rows are redrawn whenever `tables` changes.
    connect(button, &PlainRowButton::clicked, this, [this, index] {
        const auto& tables = viewModel_.tables();
        if (index < tables.size()) {
            viewModel_.setSelectedTableName(tables[index].name);
        }
    });
    return TableRow{button, symbol, name, detail, badge};
}

void SidebarView::refreshDumpFile() {
    const auto& inspection = viewModel_.inspection();
    dumpFileSection_->setVisible(inspection.has_value());
    if (!inspection) {
        return;
    }
    formatSymbol_->setSymbol(sfSymbol(inspection->format));
    const QString path = QString::fromStdString(inspection->fileURL.string());
    fileName_->setText(QString::fromStdString(inspection->fileURL.filename().string()));
    fileName_->setToolTip(path);
    formatBadge_->setText(toQString(shortBadge(inspection->format)));
    fileSize_->setText(DisplayFormat::byteCount(inspection->fileSizeBytes));
    tableCount_->setText(QStringLiteral("· %1 tbl").arg(
        DisplayFormat::plainCount(static_cast<std::int64_t>(viewModel_.tables().size()))));
}

void SidebarView::refreshTables() {
    const auto& tables = viewModel_.tables();
    tablesHeader_->setText(tablesHeaderText(tables.size()));
    while (tableRows_.size() > tables.size()) {
        tableRows_.back().button->hide();
        tableRows_.back().button->deleteLater();
        tableRows_.pop_back();
    }
    while (tableRows_.size() < tables.size()) {
        tableRows_.push_back(makeTableRow(tableRows_.size()));
        tableRowsLayout_->addWidget(tableRows_.back().button);
    }
    const auto& selectedName = viewModel_.selectedTableName();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const TableSchema& table = tables[i];
        const TableRow& row = tableRows_[i];
        const bool selected = selectedName.has_value() && *selectedName == table.name;
        row.button->setAccessibleName(QString::fromStdString(table.name));
        row.button->setBackgroundTint(selected ? Tint{ColorRole::accent, 0.14} : Tint{ColorRole::clear});
        row.symbol->setTint(selected ? Tint{ColorRole::accent} : Tint{ColorRole::secondary});
        row.name->setFont(Style::monospacedFont(TextStyle::callout, selected ? QFont::DemiBold : QFont::Normal));
        row.name->setText(QString::fromStdString(table.name));
        row.detail->setText(DisplayFormat::groupedCount(table.estimatedRowCount) + QStringLiteral(" rows · ") +
                            DisplayFormat::plainCount(static_cast<std::int64_t>(table.columns.size())) +
                            QStringLiteral(" cols"));
        const std::int64_t active = table.activeScrubColumnCount();
        row.badge->setVisible(active >= 1);
        row.badge->setText(QStringLiteral("%1 PII").arg(DisplayFormat::plainCount(active)));
    }
}

void SidebarView::refreshSalt() {
    const QString salt = QString::fromStdString(viewModel_.salt());
    if (saltField_->text() != salt) {
        saltField_->setText(salt);
    }
    const bool reveal = viewModel_.revealSalt();
    saltField_->setEchoMode(reveal ? QLineEdit::Normal : QLineEdit::Password);
    const char* symbol = reveal ? "eye.slash" : "eye";
    revealButton_->setIcon(SymbolIcons::icon(symbol, Style::color(palette(), ColorRole::secondary)));
    revealButton_->setProperty("symbol", QString::fromLatin1(symbol));
    revealButton_->setToolTip(reveal ? QStringLiteral("Hide salt") : QStringLiteral("Reveal salt"));
}

void SidebarView::refreshPresets() {
    const auto active = viewModel_.activePreset();
    for (std::size_t i = 0; i < presetRows_.size(); ++i) {
        const bool isActive = active.has_value() && *active == allCases<ScrubPreset>[i];
        presetRows_[i].symbol->setTint(isActive ? Tint{ColorRole::accent} : Tint{ColorRole::secondary});
    }
}

}  // namespace veilbrook
