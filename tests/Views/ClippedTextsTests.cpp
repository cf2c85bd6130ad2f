// The check the screenshot tour runs on every picture: texts cut off where the layout promises
// them whole are found, texts that may be elided by design and hidden widgets are not.

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "PaneTestSupport.h"
#include "Views/ClippedTexts.h"
#include "Views/SegmentedPicker.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {
namespace {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

// One long line with spaces, so the same text serves for single lines and for wrapping. The cases
// take shares of its measured width instead of fixed pixels, which keeps them valid whatever font
// the machine picks.
const QString longText = QStringLiteral("4,305 rows · 4,602 cells scrubbed in this table");

// The extra pixel is slack on top of the whole-number advance, so the case with share 1.0 is not
// decided by rounding.
int fullWidth(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text) + 1; }

struct Case {
    const char* name;
    // Builds the widget under test inside `parent`.
    std::function<void(QWidget& parent)> build;
    // True when at least one text must be reported; which texts and how many is not compared.
    bool clipped;
};

TEST(ClippedTextsTest, FindsWhatIsCutOffWherePromisedWhole) {
    testing::ensureApplication();
    const QFont caption = Style::font(TextStyle::caption);
    // Runs `dress` before fixing the width, so the elide mode or scale factor is in place when the
    // size is set. The parent owns the line. With a smallest scale of 0.8 the text needs about 80
    // % of its full width: a share of 0.86 is enough, 0.6 is not.
    const auto line = [&](QWidget& parent, double widthShare, std::function<void(TextLine&)> dress = {}) {
        auto* text = new TextLine(longText, caption, Tint{ColorRole::primary}, &parent);
        if (dress) dress(*text);
        text->setFixedWidth(static_cast<int>(fullWidth(caption, longText) * widthShare));
    };
    const std::vector<Case> cases = {
        {"line that fits", [&](QWidget& p) { line(p, 1.0); }, false},
        {"line too narrow", [&](QWidget& p) { line(p, 0.7); }, true},
        {"name elided by design", [&](QWidget& p) { line(p, 0.7, [](TextLine& t) { t.setElideMode(Qt::ElideMiddle); }); }, false},
        {"value shrinking to 80 %", [&](QWidget& p) { line(p, 0.86, [](TextLine& t) { t.setMinimumScaleFactor(0.8); }); }, false},
        {"value past 80 %", [&](QWidget& p) { line(p, 0.6, [](TextLine& t) { t.setMinimumScaleFactor(0.8); }); }, true},
        {"hidden line", [&](QWidget& p) { line(p, 0.5, [](TextLine& t) { t.hide(); }); }, false},
        {"wrapped text one line short",
         [&](QWidget& p) {
             // Half the width forces at least two lines, while the height holds one, so the rest
             // is lost.
             auto* block = new TextBlock(longText, caption, Tint{ColorRole::secondary}, &p);
             block->setFixedSize(fullWidth(caption, longText) / 2, QFontMetrics(caption).lineSpacing());
         },
         true},
        {"wrapped text limited to its lines by design",
         [&](QWidget& p) {
             auto* block = new TextBlock(longText, caption, Tint{ColorRole::secondary}, &p);
             // Same size as the case before; the line limit alone turns the lost text into an
             // intended cut.
             block->setMaximumLineCount(1);
             block->setFixedSize(fullWidth(caption, longText) / 2, QFontMetrics(caption).lineSpacing());
         },
         false},
        {"empty-state description in a wide pane",
         [](QWidget& p) {
             new QVBoxLayout(&p);
             p.layout()->addWidget(new UnavailableContentView(
                 QStringLiteral("No Scrub Run Yet"), "shield.checkered",
                 QStringLiteral("Click Scrub & Export (Ctrl+R) to stream-sanitize your dump and generate a compliance "
                                "audit report."),
                 &p));
         },
         false},
        {"picker narrower than a choice",
         [](QWidget& p) {
             // The size hint is made for the longest entry, so half of it is too narrow for that
             // one even though the short "Keep" is selected.
             auto* combo = new QComboBox(&p);
             combo->addItems({QStringLiteral("Keep"), QStringLiteral("Phone (Format-Preserving)")});
             combo->setFixedWidth(combo->sizeHint().width() / 2);
         },
         true},
        {"placeholder wider than its field",
         [](QWidget& p) {
             auto* field = new QLineEdit(&p);
             field->setPlaceholderText(QStringLiteral("Filter columns (Ctrl+F)"));
             field->setFixedWidth(60);
         },
         true},
        {"placeholder hidden by typed text",
         [](QWidget& p) {
             // QLineEdit draws its placeholder only while it is empty, so one typed letter makes
             // the narrow width irrelevant.
             auto* field = new QLineEdit(QStringLiteral("x"), &p);
             field->setPlaceholderText(QStringLiteral("Filter columns (Ctrl+F)"));
             field->setFixedWidth(60);
         },
         false},
        {"segment narrower than its label",
         [](QWidget& p) {
             auto* picker = new SegmentedPicker({QStringLiteral("Live Diff Preview (20 Rows)"), QStringLiteral("Audit")}, &p);
             picker->setFixedWidth(picker->sizeHint().width() / 2);
         },
         true},
        {"segments as wide as they ask",
         [](QWidget& p) {
             auto* picker = new SegmentedPicker({QStringLiteral("Live Diff Preview (20 Rows)"), QStringLiteral("Audit")}, &p);
             picker->setFixedWidth(picker->sizeHint().width());
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh window per case keeps the widgets of one case out of the next one's report and
        // deletes them with it.
        QWidget window;
        window.resize(1000, 400);
        c.build(window);
        window.show();
        // Layouts are applied and children become visible only with the window shown, so the check
        // has to wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        EXPECT_EQ(!clippedTexts(window).isEmpty(), c.clipped) << c.name << ": " << clippedTexts(window).join('|').toStdString();
    }
}

}  // namespace
}  // namespace veilbrook
