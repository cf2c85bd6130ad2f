/*
 * Builds the start screen once in the constructor, as a column of sections between stretches, and
 * paints the dashed frame behind them. Clicks on the open button and the demo cards go straight to
 * the view model; this view keeps no result of them. The hover flag is held by reference here and
 * in the tile and is read at paint time, so a change shows only after a repaint. Layout margins
 * and frame share one padding constant, which keeps the content inside the frame.
 */
#include "Views/EmptyDropzoneView.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/WorkbenchViewModel.h"
#include "Engines/DemoDumpGenerator.h"
#include "Views/Controls.h"
#include "Views/Divider.h"
#include "Views/RoundedPanel.h"
#include "Views/Style.h"
#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

using DemoDumpGenerator::DemoKind;
using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

// Used both as the layout margin and as the inset of the painted frame, so changing it moves the
// two together.
constexpr int framePadding = 24;
constexpr qreal frameRadius = 16;

// The accent tile behind the shield; brighter while a file hovers over the window.
class DropTile final : public QWidget {
public:
    // Keeps the reference, not the value: a copy would freeze the tile in the look it had when it
    // was built. The tile has no opaque background, so update() on the surrounding view repaints
    // it as well.
    DropTile(const bool& isDropTargeted, QWidget* parent) : QWidget(parent), isDropTargeted_(isDropTargeted) {
        setObjectName(QStringLiteral("dropTile"));
        setFixedSize(74, 74);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Style::fillRoundedRect(painter, rect(), 20,
                               Style::color(palette(), ColorRole::accent, isDropTargeted_ ? 0.20 : 0.10));
        QFont symbolFont = font();
        symbolFont.setPixelSize(34);
        const int side = symbolSide(symbolFont);
        // Centres the symbol with fractional coordinates, so an odd difference is not rounded to
        // one side. In the 74 pixel tile a side of 34 starts at 20, a side of 35 at 19.5.
        SymbolIcons::paint(painter, "shield.checkered",
                           QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                           Style::color(palette(), ColorRole::accent));
    }

private:
    const bool& isDropTargeted_;
};

// A label with its symbol before it, in one font and colour role.
QWidget* symbolLabel(const QString& text, std::string_view symbol, const QFont& font, Tint tint, QWidget* parent,
                     int spacing = 4) {
    auto* label = new QWidget(parent);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // Symbol and text get the same font and tint, so the symbol is sized and coloured to match the
    // words beside it.
    row->addWidget(new SymbolView(symbol, font, tint, label));
    auto* line = new TextLine(text, font, tint, label);
    line->setObjectName(QStringLiteral("labelText"));
    row->addWidget(line);
    return label;
}

}  // namespace

EmptyDropzoneView::EmptyDropzoneView(WorkbenchViewModel& viewModel, const bool& isDropTargeted, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), isDropTargeted_(isDropTargeted) {
    setObjectName(QStringLiteral("emptyDropzoneView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(framePadding, framePadding, framePadding, framePadding);
    column->setSpacing(24);

    // This stretch and the one after the demo section have equal weight, so the main content
    // floats in the middle while the trust line, added after the second, stays at the bottom.
    column->addStretch(1);
    column->addWidget(buildHeader(), 0, Qt::AlignHCenter);

    auto* openRow = new QHBoxLayout;
    openRow->setSpacing(12);
    // The shortcut is only written into the label and the tooltip here; the button is not given
    // the key itself.
    const QString openShortcut = Style::shortcutText(QKeySequence(Qt::CTRL | Qt::Key_O));
    auto* open = new QPushButton(QStringLiteral("Open Dump File… (") + openShortcut + QStringLiteral(")"), this);
    open->setObjectName(QStringLiteral("openDumpButton"));
    open->setToolTip(QStringLiteral("Open a local database dump file (") + openShortcut + QStringLiteral(")"));
    styleButton(open, ButtonStyle::borderedProminent, ControlSize::large, "folder.badge.plus");
    open->setMinimumWidth(185);
    openRow->addStretch(1);
    openRow->addWidget(open);
    openRow->addStretch(1);
    column->addLayout(openRow);
    // With the view model as receiver, Qt drops the connection by itself if the view model is
    // destroyed first.
    connect(open, &QPushButton::clicked, &viewModel_, &WorkbenchViewModel::presentOpenPanel);

    // The window is never narrower than the divider's and the subtitle's maximum widths.
    auto* divider = new Divider(1.0, this);
    divider->setFixedWidth(460);
    column->addWidget(divider, 0, Qt::AlignHCenter);

    column->addWidget(buildDemoSection(), 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(buildTrustLine(), 0, Qt::AlignHCenter);
}

QWidget* EmptyDropzoneView::buildHeader() {
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // The member reference is passed on, so the tile reads the same flag as the frame and both
    // change their look together.
    column->addWidget(new DropTile(isDropTargeted_, header), 0, Qt::AlignHCenter);

    auto* title = new TextLine(QStringLiteral("Drop a Database Dump to Scrub PII Offline"),
                               Style::font(TextStyle::title2, QFont::Bold), Tint{ColorRole::primary}, header);
    title->setObjectName(QStringLiteral("dropzoneTitle"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle = new TextBlock(
        QStringLiteral("Constant-memory streaming sanitizer for PostgreSQL, MySQL, SQLite, and CSV/TSV.\n"
                       "Deterministic HMAC-SHA256 preserves SQL JOINs & Foreign Keys. Original files are never "
                       "mutated."),
        Style::font(TextStyle::callout), Tint{ColorRole::secondary}, header);
    subtitle->setObjectName(QStringLiteral("dropzoneSubtitle"));
    subtitle->setAlignment(Qt::AlignHCenter);
    // The fixed width decides where the text wraps, and with it the height. That is why the block
    // goes through addCentred() and not through an alignment flag like the title above.
    subtitle->setFixedWidth(540);
    addCentred(*column, subtitle);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(0, 2, 0, 0);
    chips->setSpacing(8);
    // The stretches at both ends take up the spare width, so the chips stay together in the middle
    // at their own size.
    chips->addStretch(1);
    chips->addWidget(formatChip(QStringLiteral("pg_dump .sql"), "doc.text.fill", header));
    chips->addWidget(formatChip(QStringLiteral("mysqldump .sql"), "doc.text.fill", header));
    chips->addWidget(formatChip(QStringLiteral("SQLite .sqlite"), "cylinder.split.1x2.fill", header));
    chips->addWidget(formatChip(QStringLiteral("CSV / TSV"), "tablecells.fill", header));
    chips->addStretch(1);
    column->addLayout(chips);
    return header;
}

QWidget* EmptyDropzoneView::formatChip(const QString& caption, std::string_view icon, QWidget* parent) {
    auto* chip = new RoundedPanel(Tint{ColorRole::controlBackground}, Style::capsuleRadius, parent);
    chip->setObjectName(QStringLiteral("formatChip"));
    chip->setBorder(Tint{ColorRole::secondary, 0.18}, 1);
    // Without the fixed policy the row could stretch the chip beyond its caption, and the capsule
    // would no longer hug the text.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(4);
    const QFont font = Style::font(TextStyle::caption, QFont::Medium);
    row->addWidget(new SymbolView(icon, font, Tint{ColorRole::primary}, chip));
    auto* text = new TextLine(caption, font, Tint{ColorRole::primary}, chip);
    text->setObjectName(QStringLiteral("formatChipCaption"));
    row->addWidget(text);
    return chip;
}

QWidget* EmptyDropzoneView::buildDemoSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* caption = new TextLine(QStringLiteral("Or try a 1-click built-in demo dump:"),
                                 Style::font(TextStyle::caption, QFont::Medium), Tint{ColorRole::secondary}, section);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    QPushButton* postgres =
        demoCard(QStringLiteral("Postgres E-Commerce pg_dump"), "doc.text.fill",
                 QStringLiteral("users + orders FK JOINs + JSONB secrets"),
                 QStringLiteral("Load built-in PostgreSQL pg_dump demo with COPY, INSERT, and nested JSONB PII"));
    postgres->setObjectName(QStringLiteral("postgresDemoCard"));
    QPushButton* sqlite =
        demoCard(QStringLiteral("SQLite SaaS Database"), "cylinder.split.1x2.fill",
                 QStringLiteral("organizations, users & invoices .sqlite"),
                 QStringLiteral("Load built-in SQLite SaaS database demo with indexes and FK relations"));
    sqlite->setObjectName(QStringLiteral("sqliteDemoCard"));
    cards->addWidget(postgres);
    cards->addWidget(sqlite);
    column->addLayout(cards);

    // The lambdas reach the view model through this view. Both cards are its children, so no click
    // can arrive after the view is gone.
    connect(postgres, &QPushButton::clicked, &viewModel_, [this] { viewModel_.loadDemo(DemoKind::postgresEcommerce); });
    connect(sqlite, &QPushButton::clicked, &viewModel_, [this] { viewModel_.loadDemo(DemoKind::sqliteSaaS); });
    return section;
}

// Builds a card from a push button without text of its own and lays labels over it, so it keeps
// the native bezel, focus and keyboard handling. The caller sets the object name and connects the
// click.
QPushButton* EmptyDropzoneView::demoCard(const QString& title, std::string_view icon, const QString& subtitle,
                                         const QString& help) {
    auto* card = new QPushButton(this);
    card->setToolTip(help);
    card->setAutoDefault(false);
    // The button's own text is empty, so a screen reader would have nothing to announce without
    // this name.
    card->setAccessibleName(title);
    // A push button works out its size hint from its own text and icon and ignores a layout placed
    // on it. The size is therefore taken from this layout further down: a hint 310 wide gives a
    // card of 310, a hint of 220 gives the minimum of 250.
    auto* label = new QVBoxLayout(card);
    label->setContentsMargins(14, 10, 14, 10);
    label->setSpacing(4);
    QWidget* heading = symbolLabel(title, icon, Style::font(TextStyle::callout, QFont::DemiBold),
                                   Tint{ColorRole::primary}, card);
    heading->setObjectName(QStringLiteral("demoCardTitle"));
    label->addWidget(heading, 0, Qt::AlignLeft);
    auto* sub = new TextLine(subtitle, Style::font(TextStyle::caption), Tint{ColorRole::secondary}, card);
    sub->setObjectName(QStringLiteral("demoCardSubtitle"));
    label->addWidget(sub, 0, Qt::AlignLeft);
    // The labels only draw; the card takes every click.
    for (QWidget* child : card->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // At least as wide as its labels at the desktop's font size.
    card->setFixedWidth(std::max(250, label->sizeHint().width()));
    // Set only once the labels are in the layout, since the hint counts just what has been added;
    // otherwise the two lines of text could be cut off.
    card->setMinimumHeight(label->sizeHint().height());
    return card;
}

QWidget* EmptyDropzoneView::buildTrustLine() {
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("trustLine"));
    auto* row = new QHBoxLayout(line);
    // The view's own margin already ends at the dashed frame, so these 18 pixels are the gap
    // between the text and the frame's lower edge.
    row->setContentsMargins(0, 0, 0, 18);
    row->setSpacing(16);
    const QFont caption = Style::font(TextStyle::caption);
    const Tint secondary{ColorRole::secondary};
    row->addWidget(symbolLabel(QStringLiteral("100% Offline Processing"), "lock.shield.fill", caption, secondary, line));
    row->addWidget(new TextLine(QStringLiteral("\u00B7"), caption, secondary, line));
    row->addWidget(symbolLabel(QStringLiteral("Zero Cloud Upload"), "wifi.slash", caption, secondary, line));
    row->addWidget(new TextLine(QStringLiteral("\u00B7"), caption, secondary, line));
    row->addWidget(symbolLabel(QStringLiteral("Original File Untouched"), "checkmark.shield.fill", caption, secondary,
                               line));
    return line;
}

void EmptyDropzoneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both the width and the colour depend on the flag, and the geometry below is derived from
    // this width, so the outer edge of the frame stays put when the line gets thicker.
    const qreal lineWidth = isDropTargeted_ ? 2.5 : 1.2;
    const QColor stroke = isDropTargeted_ ? Style::color(palette(), ColorRole::accent)
                                          : Style::color(palette(), ColorRole::secondary, 0.22);
    // The frame runs inside the padded area, the stroke inside the shape.
    const QRectF frame = QRectF(rect()).adjusted(framePadding, framePadding, -framePadding, -framePadding);
    // A pen draws half its width on each side of the path. With a width of 2.5 the path moves in
    // by 1.25, from 24 to 25.25, and the stroke covers 24 to 26.5.
    const QRectF inner = frame.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    // Dividing by the width keeps dashes at 8 pixels and gaps at 6 in both states: at a width of
    // 2.5 the pattern is 3.2 and 2.4, which the pen multiplies back.
    QPen pen(stroke, lineWidth);
    // Dash and gap are in units of the line width.
    pen.setDashPattern({8.0 / lineWidth, 6.0 / lineWidth});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The path lies half a line inside the outer edge, so its radius shrinks by the same amount to
    // keep the outer corner at 16; at a width of 2.5 it is 14.75.
    const qreal radius = frameRadius - lineWidth / 2;
    painter.drawRoundedRect(inner, radius, radius);
}

}  // namespace veilbrook
