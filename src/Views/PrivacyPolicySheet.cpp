/*
 * Builds the whole sheet in the constructor as one column: a heading row, a divider, two
 * paragraphs and a button row. The texts are fixed and no member keeps a pointer to any part, so
 * after construction only the Close button's connection and QDialog's own handling are at work.
 */
#include "Views/PrivacyPolicySheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Views/Controls.h"
#include "Views/Divider.h"
#include "Views/Style.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

using Style::ColorRole;
using Style::TextStyle;

}  // namespace

PrivacyPolicySheet::PrivacyPolicySheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("privacyPolicySheet"));
    setWindowTitle(QStringLiteral("100% Offline Privacy Guarantee"));
    // Blocks the parent window while the sheet is open, not every window of the application.
    setWindowModality(Qt::WindowModal);
    // With the 24 point margins below, 392 by 252 remain for the content, so longer texts have to
    // fit in that or the size must change.
    setFixedSize(440, 300);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // The inner layouts start without a parent; addLayout() hands them to the column, which then
    // owns them.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new SymbolView("lock.shield.fill", Style::font(TextStyle::title2), Style::Tint{ColorRole::accent},
                                     this));
    auto* heading = new TextLine(QStringLiteral("100% Offline Privacy Guarantee"),
                                 Style::font(TextStyle::title3, QFont::Bold), Style::Tint{ColorRole::primary}, this);
    heading->setObjectName(QStringLiteral("privacyHeading"));
    header->addWidget(heading);
    // Takes the spare width, keeping the symbol and heading together at the leading edge.
    header->addStretch(1);
    column->addLayout(header);

    column->addWidget(new Divider(1.0, this));

    auto* paragraphs = new QVBoxLayout;
    paragraphs->setSpacing(10);
    const QFont callout = Style::font(TextStyle::callout);
    auto* local = new TextBlock(
        QStringLiteral("All database inspection, PII detection, HMAC-SHA256 deterministic faking, and streaming "
                       "exports run 100% locally on your computer."),
        callout, Style::Tint{ColorRole::primary}, this);
    local->setObjectName(QStringLiteral("privacyLocalParagraph"));
    auto* noUpload = new TextBlock(
        QStringLiteral("Veilbrook never uploads your SQL dumps, SQLite databases, CSV files, schemas, or salts to any "
                       "server."),
        callout, Style::Tint{ColorRole::secondary}, this);
    noUpload->setObjectName(QStringLiteral("privacyUploadParagraph"));
    paragraphs->addWidget(local);
    paragraphs->addWidget(noUpload);
    column->addLayout(paragraphs);
    // Takes the spare height, which holds the paragraphs at the top and the button row at the
    // bottom.
    column->addStretch(1);

    auto* actions = new QHBoxLayout;
    // Placed before the button, the stretch pushes it to the trailing edge.
    actions->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("privacyCloseButton"));
    styleButton(close, ButtonStyle::borderedProminent, ControlSize::regular);
    actions->addWidget(close);
    column->addLayout(actions);

    // Escape reaches reject() through QDialog itself; the button takes the same way out.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace veilbrook
