/*
 * Tests the drawing and formatting rules that the views share: symbol icons, fonts, palette roles,
 * text contrast and the display of numbers. Icons are judged by their rendered pixels, colours by
 * computed contrast, and formats by exact strings. There is no view model here, but a QApplication
 * is needed because fonts and palettes come from it. The application font and the default locale
 * belong to the whole process, so the tests that vary them set them to a known value again before
 * they end.
 */
#include <QImage>
#include <QLocale>
#include <QPainter>

#include <gtest/gtest.h>

#include <string_view>

#include "PaneTestSupport.h"
#include "Views/DisplayFormat.h"
#include "Views/Style.h"
#include "Views/SymbolIcons.h"

namespace veilbrook {
namespace {

// Every system symbol name the workbench's views and sheets show.
constexpr std::string_view symbolsInUse[] = {
    "arrow.clockwise", "bubble.left.and.exclamationmark.bubble.right", "checkmark.circle.fill",
    "checkmark.shield.fill", "cylinder.split.1x2.fill", "doc.badge.gearshape", "doc.on.doc", "doc.text.fill",
    "envelope.fill", "exclamationmark.triangle.fill", "eye", "eye.slash", "folder", "folder.badge.plus",
    "hammer.fill", "lock.shield.fill", "magnifyingglass", "paperplane.fill", "play.fill", "shield.checkered",
    "sparkles", "square.and.arrow.down", "square.and.arrow.up", "tablecells", "tablecells.fill",
    "wand.and.stars", "wifi.slash", "xmark", "xmark.circle.fill",
};

TEST(SymbolIconsTest, EverySymbolInUseIsDrawnAndNoTwoLookAlike) {
    testing::ensureApplication();
    std::vector<QImage> drawn;
    for (std::string_view name : symbolsInUse) {
        SCOPED_TRACE(std::string(name));
        ASSERT_TRUE(SymbolIcons::contains(name));
        const QImage image = SymbolIcons::pixmap(name, 32, Qt::black).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A pixel counts as inked when it is more than half opaque, so faint antialiased
                // edges are left out.
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        // Visible, and not a filled square.
        EXPECT_GT(inked, 20);
        // Three quarters of the 1024 pixels is 768; a symbol above that would look like a solid
        // block.
        EXPECT_LT(inked, 32 * 32 * 3 / 4);
        // Comparing with the earlier images covers each pair once. Equality is exact, so this
        // catches two names sharing one drawing, not two that are merely similar.
        for (const QImage& other : drawn) {
            EXPECT_NE(image, other);
        }
        drawn.push_back(image);
    }
    EXPECT_FALSE(SymbolIcons::contains("apple.logo"));
    // An unknown name has to give a null icon, which a caller can test for.
    EXPECT_TRUE(SymbolIcons::icon("apple.logo", Qt::black).isNull());
}

TEST(SymbolIconsTest, IconTakesItsColour) {
    testing::ensureApplication();
    const QImage image = SymbolIcons::icon("play.fill", QColor(255, 0, 0)).pixmap(32, 32).toImage();
    // The sample lies a little left of the middle, well inside the filled triangle, where no
    // antialiased edge can dilute the red.
    const QColor centre = image.pixelColor(14, 16);
    EXPECT_EQ(centre.red(), 255);
    EXPECT_EQ(centre.green(), 0);
}

TEST(StyleTest, TextStylesFollowTheApplicationFontAndKeepTheirOrder) {
    testing::ensureApplication();
    using Style::TextStyle;
    const qreal body = Style::font(TextStyle::body).pointSizeF();
    // Body text takes the application font's size unchanged, and the other sizes are compared with
    // each other and not with fixed numbers, so the test holds for different system fonts.
    EXPECT_DOUBLE_EQ(body, QApplication::font().pointSizeF());
    EXPECT_GT(Style::font(TextStyle::title).pointSizeF(), Style::font(TextStyle::title2).pointSizeF());
    EXPECT_GT(Style::font(TextStyle::title2).pointSizeF(), Style::font(TextStyle::title3).pointSizeF());
    EXPECT_GT(body, Style::font(TextStyle::callout).pointSizeF());
    EXPECT_GT(Style::font(TextStyle::callout).pointSizeF(), Style::font(TextStyle::caption).pointSizeF());
    EXPECT_EQ(Style::font(TextStyle::headline).weight(), QFont::Bold);
    EXPECT_TRUE(Style::monospacedFont(TextStyle::caption).fixedPitch());
}

TEST(StyleTest, RolesWithOpacityMultiplyTheRolesOwnAlpha) {
    testing::ensureApplication();
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(Style::color(palette, Style::ColorRole::clear).alpha(), 0);
    // rgb() leaves out the alpha, so this compares the hue alone.
    EXPECT_EQ(Style::color(palette, Style::ColorRole::accent).rgb(), palette.color(QPalette::Highlight).rgb());
    // Orange is opaque by itself, so 1.0 times 0.18 stays 0.18. The tolerance absorbs the rounding
    // of the stored alpha.
    EXPECT_NEAR(Style::color(palette, Style::ColorRole::orange, 0.18).alphaF(), 0.18, 0.01);
    EXPECT_LT(Style::color(palette, Style::ColorRole::secondary).alphaF(), 0.6);
    EXPECT_LT(Style::color(palette, Style::ColorRole::tertiary).alphaF(),
              Style::color(palette, Style::ColorRole::secondary).alphaF());
}

TEST(StyleTest, CaptionsAreNeverSmallerThanThePlatformsSmallFont) {
    testing::ensureApplication();
    using Style::TextStyle;
    // Kept so that the font can be put back after the loop. The checks inside are non-fatal, so a
    // failing one does not skip that step.
    const QFont original = QApplication::font();
    for (const int points : {9, 11, 13}) {
        QFont font = original;
        font.setPointSize(points);
        QApplication::setFont(font);
        // Read after the font is set, because the small size is derived from the current
        // application font and differs in each pass.
        const qreal small = Style::smallFontPointSize();
        EXPECT_LT(small, points);
        for (const TextStyle style : {TextStyle::caption, TextStyle::caption2}) {
            EXPECT_GE(Style::font(style).pointSizeF(), small) << points;
            EXPECT_GE(Style::monospacedFont(style).pointSizeF(), small) << points;
        }
    }
    QApplication::setFont(original);
}

TEST(StyleTest, ContrastRatioFollowsTheWcagFormula) {
    struct Case {
        QColor foreground;
        QColor background;
        qreal ratio;
    };
    // The ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter luminance on top: white on black
    // gives 1.05 / 0.05 = 21, and equal colours give 1. A translucent foreground is first blended
    // onto its background: black at 128 of 255 over 0xef comes out near 0x77, hence 3.89. The two
    // greys lie on either side of the AA limit of 4.5.
    const std::vector<Case> cases = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},    // the grey just short of AA
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},    // the lightest grey that passes
        {QColor(0, 0, 0, 128), QColor(0xef, 0xef, 0xef), 3.89},  // the half-opaque label on the window fails
        {QColor(0x30, 0x8c, 0xc6), QColor(0xef, 0xef, 0xef), 3.21},  // the accent on the window
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Style::contrastRatio(c.foreground, c.background), c.ratio, 0.01)
            << c.foreground.name(QColor::HexArgb).toStdString() << " on " << c.background.name().toStdString();
    }
    // Symmetric for opaque colours.
    EXPECT_NEAR(Style::contrastRatio(Qt::white, QColor(0x77, 0x77, 0x77)), 4.48, 0.01);
}

TEST(StyleTest, SecondaryTextKeepsAaContrastOnEveryBackgroundItSitsOn) {
    testing::ensureApplication();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    // A fill laid over the window, as a selected row or a shaded chip is drawn.
    const auto over = [](const QColor& fill, const QColor& window) {
        // One opaque pixel is enough to let QPainter do the blending, so the result matches what
        // the painter would put on screen.
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(window);
        QPainter painter(&pixel);
        painter.fillRect(0, 0, 1, 1, fill);
        // The painter is ended before the pixel is read, so that drawing on the image is finished.
        painter.end();
        return pixel.pixelColor(0, 0);
    };
    for (const QPalette& palette : {QApplication::palette(), dark}) {
        const QColor window = palette.color(QPalette::Window);
        // The colour is worked out from the palette without knowing the background, so this single
        // shade has to be readable on all four surfaces below.
        const QColor text = Style::textColor(palette, Style::Tint{Style::ColorRole::secondary});
        for (const QColor& background :
             {window, palette.color(QPalette::Base), over(Style::color(palette, Style::ColorRole::accent, 0.14), window),
              over(Style::color(palette, Style::ColorRole::secondary, 0.1), window)}) {
            // The 0.14 accent is the fill the sidebar gives its selected row. A change to that
            // tint has to be repeated in this list to stay covered.
            EXPECT_GE(Style::contrastRatio(text, background), Style::minimumTextContrast) << background.name().toStdString();
        }
        // Still a secondary shade: lighter than the label, not the label itself.
        EXPECT_LT(Style::contrastRatio(text, window), Style::contrastRatio(palette.color(QPalette::WindowText), window));
        // Other roles are drawn as they are.
        EXPECT_EQ(Style::textColor(palette, Style::Tint{Style::ColorRole::green}), Style::color(palette, Style::ColorRole::green));
    }
}

TEST(DisplayFormatTest, CountsGroupByLocaleWhileFixedPointAlwaysUsesAFullStop) {
    testing::ensureApplication();
    struct Case {
        QLocale locale;
        const char* grouped;
    };
    // German groups with a full stop and writes decimals with a comma. A fixed-point number that
    // followed the locale would therefore come out as "12,3" and fail in the second pass.
    for (const Case& c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), "12,345"},
                          Case{QLocale(QLocale::German, QLocale::Germany), "12.345"}}) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(DisplayFormat::groupedCount(12345), QString::fromUtf8(c.grouped));
        EXPECT_EQ(DisplayFormat::plainCount(12345), QStringLiteral("12345"));
        EXPECT_EQ(DisplayFormat::fixedPoint(12.345, 1), QStringLiteral("12.3"));
        EXPECT_EQ(DisplayFormat::fixedPoint(0.5, 2), QStringLiteral("0.50"));
    }
    // Needed for the byte counts below, whose "1.5 MB" is written with a decimal point, and so
    // that German does not remain the default for later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(DisplayFormat::byteCount(512), QStringLiteral("512 bytes"));
    // Units step by 1000, not 1024: 1,500,000 / 1,000,000 = 1.5.
    EXPECT_EQ(DisplayFormat::byteCount(1'500'000), QStringLiteral("1.5 MB"));
}

}  // namespace
}  // namespace veilbrook
