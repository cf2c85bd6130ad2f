/*
 * Feeds argument lists to parseLaunchOptions and compares the resulting options, or expects
 * LaunchOptionsError for input it refuses. A separate group covers requestsScreenshots, which
 * works on a plain count and array of C strings, so it needs no QApplication. In each list the
 * first entry is the program name, as in argv.
 */
#include <gtest/gtest.h>

#include "Views/LaunchOptions.h"

namespace veilbrook {
namespace {

using DemoDumpGenerator::DemoKind;

TEST(LaunchOptionsTest, ReadsTheDemoAndScreenshotOptions) {
    struct Case {
        const char* name;
        QStringList arguments;
        // An empty optional means the option was not given, which keeps "no demo" apart from any
        // real DemoKind value.
        std::optional<DemoKind> demo;
        std::optional<QString> screenshots;
        bool help;
    };
    const Case cases[] = {
        {"nothing", {QStringLiteral("veilbrook")}, std::nullopt, std::nullopt, false},
        {"postgres demo", {QStringLiteral("veilbrook"), QStringLiteral("--demo"), QStringLiteral("postgresEcommerce")},
         DemoKind::postgresEcommerce, std::nullopt, false},
        {"sqlite demo, = form", {QStringLiteral("veilbrook"), QStringLiteral("--demo=sqliteSaaS")}, DemoKind::sqliteSaaS,
         std::nullopt, false},
        {"screenshots", {QStringLiteral("veilbrook"), QStringLiteral("--screenshots"), QStringLiteral("/tmp/shots")},
         std::nullopt, QStringLiteral("/tmp/shots"), false},
        {"help", {QStringLiteral("veilbrook"), QStringLiteral("--help")}, std::nullopt, std::nullopt, true},
        {"short help", {QStringLiteral("veilbrook"), QStringLiteral("-h")}, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchOptions options = parseLaunchOptions(c.arguments);
        EXPECT_EQ(options.demo, c.demo);
        EXPECT_EQ(options.screenshotDirectory, c.screenshots);
        EXPECT_EQ(options.helpRequested, c.help);
    }
}

TEST(LaunchOptionsTest, RefusesWhatItDoesNotKnow) {
    // Refused here are an unknown demo name, an option with its value missing, an empty value
    // after "=", an unknown option and a bare file name. The "--screenshots=" entry shows that an
    // empty directory counts as an error and not as an absent option.
    const QStringList refused[] = {
        {QStringLiteral("veilbrook"), QStringLiteral("--demo"), QStringLiteral("mysqlShop")},
        {QStringLiteral("veilbrook"), QStringLiteral("--demo")},
        {QStringLiteral("veilbrook"), QStringLiteral("--screenshots")},
        {QStringLiteral("veilbrook"), QStringLiteral("--screenshots=")},
        {QStringLiteral("veilbrook"), QStringLiteral("--fast")},
        {QStringLiteral("veilbrook"), QStringLiteral("dump.sql")},
    };
    for (const QStringList& arguments : refused) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_THROW(parseLaunchOptions(arguments), LaunchOptionsError);
    }
    // The help text must list the demo names in the spelling the parser accepts.
    EXPECT_TRUE(launchOptionsHelpText().contains(QStringLiteral("postgresEcommerce|sqliteSaaS")));
}

TEST(LaunchOptionsTest, SpotsTheScreenshotsRequestBeforeTheApplicationExists) {
    const char* plain[] = {"veilbrook", "--demo", "sqliteSaaS"};
    const char* separate[] = {"veilbrook", "--screenshots", "/tmp/x"};
    const char* joined[] = {"veilbrook", "--screenshots=/tmp/x"};
    // Begins with the same letters as the real option but has neither "=" nor an end after them,
    // so a bare prefix comparison would wrongly match it.
    const char* lookalike[] = {"veilbrook", "--screenshotsdir"};
    EXPECT_FALSE(requestsScreenshots(3, plain));
    EXPECT_TRUE(requestsScreenshots(3, separate));
    EXPECT_TRUE(requestsScreenshots(2, joined));
    EXPECT_FALSE(requestsScreenshots(2, lookalike));
}

}  // namespace
}  // namespace veilbrook
