/*
 * Checks the version, system and architecture texts that accompany feedback, first from fixed
 * inputs and then from the machine that runs the test.
 */
#include "Feedback/FeedbackDiagnostics.h"

#include <gtest/gtest.h>

#include <regex>

namespace veilbrook {
namespace {

TEST(FeedbackDiagnosticsTest, AppVersionFallsBackPartByPart) {
    struct Case {
        const char* shortVersion;
        const char* buildNumber;
        const char* expected;
    };
    // Each empty part gets its own default, 1.0.0 or 1, so an empty version with build 42 gives
    // "1.0.0 (42)". A given version is kept as it stands: "2.0" is not padded to three numbers.
    for (const Case& c : {Case{"2.3.1", "57", "2.3.1 (57)"}, Case{"", "", "1.0.0 (1)"}, Case{"", "42", "1.0.0 (42)"},
                          Case{"2.0", "", "2.0 (1)"}}) {
        EXPECT_EQ(FeedbackDiagnostics::appVersionText(c.shortVersion, c.buildNumber), c.expected);
    }
}

TEST(FeedbackDiagnosticsTest, SystemVersionAlwaysWritesThreeNumbers) {
    EXPECT_EQ(FeedbackDiagnostics::osVersionText("macOS", 14, 5, 0), "macOS 14.5.0");
    EXPECT_EQ(FeedbackDiagnostics::osVersionText("Linux", 6, 1, 12), "Linux 6.1.12");
}

TEST(FeedbackDiagnosticsTest, SummaryLineSeparatesWithMiddleDots) {
    const FeedbackDiagnostics diagnostics{.appVersion = "1.0.0 (1)", .osVersion = "macOS 14.5.0", .arch = "x86_64"};
    EXPECT_EQ(diagnostics.summaryLine(), "Veilbrook 1.0.0 (1) \u00B7 macOS 14.5.0 \u00B7 x86_64");
}

TEST(FeedbackDiagnosticsTest, CurrentDescribesThisBuildAndSystem) {
    const FeedbackDiagnostics diagnostics = FeedbackDiagnostics::current();
    // The real values differ between builds and machines, so only their form is checked.
    // regex_match has to cover the whole string, so stray text before or after fails.
    EXPECT_TRUE(std::regex_match(diagnostics.appVersion, std::regex(R"(\d+\.\d+\.\d+ \(\S+\))")))
        << diagnostics.appVersion;
    const std::string systemName = FeedbackDiagnostics::runningSystemName();
    ASSERT_FALSE(systemName.empty());
    EXPECT_TRUE(std::regex_match(diagnostics.osVersion, std::regex(systemName + R"( \d+\.\d+\.\d+)")))
        << diagnostics.osVersion;
#if defined(__x86_64__)
    EXPECT_EQ(diagnostics.arch, "x86_64");
#endif
    EXPECT_EQ(diagnostics.arch, FeedbackDiagnostics::buildArchitecture());
    EXPECT_EQ(FeedbackDiagnostics::current(), diagnostics);
}

}  // namespace
}  // namespace veilbrook
