/*
 * Shows the salt in shortened form and offers buttons to regenerate and copy it. The window holds
 * no salt of its own: refresh() reads it from the view model, once at construction and again on
 * each saltChanged, and maskedSalt() shortens it for the label. Both buttons are connected
 * directly to the view model, so a new salt reaches the label only by way of that signal.
 */
#include "Views/SettingsView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Views/Controls.h"
#include "Views/Divider.h"
#include "Views/RoundedPanel.h"
#include "Views/Style.h"
#include "Views/SymbolIcons.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

using Style::ColorRole;
using Style::TextStyle;

// Counted in grapheme clusters, not in UTF-16 units, so that a cut never splits a character made
// of several units.
constexpr qsizetype leadingShown = 12;
constexpr qsizetype trailingShown = 8;

// Positions where each extended grapheme cluster starts, and the text's end.
QList<qsizetype> graphemeBoundaries(const QString& text) {
    // The list starts with 0 because the finder reports only boundaries after its starting
    // position. "abc" gives 0, 1, 2, 3, and an empty text leaves at least the 0.
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) boundaries.append(position);
    return boundaries;
}

}  // namespace

// Keeps the first 12 and last 8 clusters with four bullets between them. The bullets do not tell
// how much is left out: 64 single-unit characters come out as 12 + 4 + 8 = 24.
QString maskedSalt(std::string_view salt) {
    const QString text = toQString(salt);
    const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022");
    if (text.isEmpty()) return bullets;
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    // There is one more boundary than there are clusters, as the end of the text is listed too.
    const qsizetype count = boundaries.size() - 1;
    // The minimum here and the maximum below keep both indexes inside the list when the text is
    // short. For 64 characters they pick boundaries 12 and 56.
    const qsizetype leadingEnd = boundaries[std::min(leadingShown, count)];
    const qsizetype trailingStart = boundaries[std::max<qsizetype>(0, count - trailingShown)];
    return text.left(leadingEnd) + bullets + text.mid(trailingStart);
}

SettingsView::SettingsView(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Veilbrook Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    // buildSecurityTab() creates the maskedSalt_ label, so it must run before the first refresh(),
    // which uses that label unchecked.
    tabs_->addTab(buildSecurityTab(), SymbolIcons::icon("lock.shield.fill", Style::color(palette(), ColorRole::accent)),
                  QStringLiteral("Security"));
    layout->addWidget(tabs_);
    // The size is fixed, so rows added to the tab have to fit into 440 by 240 or this must grow
    // with them.
    setFixedSize(440, 240);

    connect(&viewModel_, &WorkbenchViewModel::saltChanged, this, &SettingsView::refresh);
    refresh();
}

// Builds the page from the top down: a heading, then a panel holding the salt row, a divider and
// the buttons. Only the salt label is kept in a member, because it alone changes later.
QWidget* SettingsView::buildSecurityTab() {
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("securityTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);

    auto* sectionHeader = new TextLine(QStringLiteral("Deterministic Salt"), Style::font(TextStyle::headline),
                                       Style::Tint{ColorRole::primary}, tab);
    sectionHeader->setObjectName(QStringLiteral("saltSectionHeader"));
    column->addWidget(sectionHeader);

    // The grouped form's section: rows on a rounded panel, a hairline between them.
    auto* section = new RoundedPanel(Style::Tint{ColorRole::controlBackground}, 8, tab);
    section->setBorder(Style::Tint{ColorRole::separator}, 1);
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(8);

    auto* saltRow = new QHBoxLayout;
    saltRow->addWidget(new TextLine(QStringLiteral("Current Salt"), Style::font(TextStyle::body),
                                    Style::Tint{ColorRole::primary}, section));
    // Pushes the masked salt to the right edge while its caption stays at the left.
    saltRow->addStretch(1);
    maskedSalt_ = new TextLine(QString(), Style::monospacedFont(TextStyle::caption), Style::Tint{ColorRole::secondary},
                               section);
    maskedSalt_->setObjectName(QStringLiteral("maskedSalt"));
    maskedSalt_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    saltRow->addWidget(maskedSalt_);
    rows->addLayout(saltRow);
    rows->addWidget(new Divider(1.0, section));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* regenerate = new QPushButton(QStringLiteral("Regenerate 256-bit Salt"), section);
    regenerate->setObjectName(QStringLiteral("regenerateSaltButton"));
    styleButton(regenerate, ButtonStyle::bordered, ControlSize::regular);
    auto* copy = new QPushButton(QStringLiteral("Copy Salt"), section);
    copy->setObjectName(QStringLiteral("copySaltButton"));
    styleButton(copy, ButtonStyle::bordered, ControlSize::regular);
    buttons->addWidget(regenerate);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    column->addWidget(section);
    // Takes up the spare height, so the section stays at the top of the tab.
    column->addStretch(1);

    connect(regenerate, &QPushButton::clicked, &viewModel_, &WorkbenchViewModel::regenerateSalt);
    // The label has only the shortened text, so copying is left to the view model, which has the
    // salt itself.
    connect(copy, &QPushButton::clicked, &viewModel_, &WorkbenchViewModel::copySaltToPasteboard);
    return tab;
}

// Reads the salt afresh each time, so no second copy in this view can go stale.
void SettingsView::refresh() { maskedSalt_->setText(maskedSalt(viewModel_.salt())); }

}  // namespace veilbrook
