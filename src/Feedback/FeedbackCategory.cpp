/*
 * Converts feedback categories to their text keys by array index, and back by comparing the key
 * with each case in turn.
 */
#include "Feedback/FeedbackCategory.h"

#include <cstddef>

namespace veilbrook {

namespace {

// In case order.
constexpr std::array<std::string_view, 4> categoryKeys{"Bug Report", "Feature Request",
                                                       "SQL / Dump Format Request", "Licensing / Billing"};
// This catches a missing or surplus key, not a wrong order, so a new case needs its key at the
// same position.
static_assert(categoryKeys.size() == allCases<FeedbackCategory>.size());

}  // namespace

std::string_view rawValue(FeedbackCategory category) {
    return categoryKeys[static_cast<std::size_t>(category)];
}

std::optional<FeedbackCategory> feedbackCategoryFromRawValue(std::string_view key) {
    for (const FeedbackCategory category : allCases<FeedbackCategory>) {
        if (rawValue(category) == key) return category;
    }
    return std::nullopt;
}

}  // namespace veilbrook
