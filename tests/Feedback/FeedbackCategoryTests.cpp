/*
 * Pins the text keys of the feedback categories in both directions: the order and spelling in
 * which they are listed, and the exact match needed to turn a key back into a category.
 */
#include "Feedback/FeedbackCategory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veilbrook {
namespace {

TEST(FeedbackCategoryTest, CasesAreInPickerOrderWithTheirKeys) {
    std::vector<std::string> keys;
    for (const FeedbackCategory category : allCases<FeedbackCategory>) keys.emplace_back(rawValue(category));
    EXPECT_EQ(keys, (std::vector<std::string>{"Bug Report", "Feature Request", "SQL / Dump Format Request",
                                              "Licensing / Billing"}));
}

TEST(FeedbackCategoryTest, BuildingFromTextMatchesTheKeyExactly) {
    for (const FeedbackCategory category : allCases<FeedbackCategory>) {
        EXPECT_EQ(feedbackCategoryFromRawValue(rawValue(category)), category);
    }
    // Near misses in case or spacing give nullopt, not the closest category; "Bug Report " fails
    // on its trailing space alone.
    for (const char* text : {"bug report", "Bug Report ", " Bug Report", "BugReport", "bugReport", ""}) {
        EXPECT_EQ(feedbackCategoryFromRawValue(text), std::nullopt) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace veilbrook
