#pragma once

// The topic of a feedback message. Its key is at once the picker's label, the `category`
// member of the JSON body and the end of the e-mail subject.

#include <array>
#include <optional>
#include <string_view>

#include "Models/CaseList.h"

namespace veilbrook {

enum class FeedbackCategory { bugReport, featureRequest, sqlDumpFormatRequest, licensingBilling };

template <>
struct CaseList<FeedbackCategory> {
    static constexpr std::array values{FeedbackCategory::bugReport, FeedbackCategory::featureRequest,
                                       FeedbackCategory::sqlDumpFormatRequest,
                                       FeedbackCategory::licensingBilling};
};

std::string_view rawValue(FeedbackCategory category);

// Matches the key exactly, case and spaces included.
std::optional<FeedbackCategory> feedbackCategoryFromRawValue(std::string_view key);

}  // namespace veilbrook
