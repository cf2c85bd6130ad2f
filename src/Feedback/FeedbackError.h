#pragma once

// Why a feedback upload failed: an unsuccessful HTTP status (domain `feedbackDomain`, code =
// status), a transport failure (QtNetwork's error code and text) or a body that could not be
// encoded. `localizedDescription` is what the form shows.

#include <string>
#include <string_view>

namespace veilbrook {

struct FeedbackError {
    static constexpr std::string_view feedbackDomain = "com.veilbrook.feedback";
    static constexpr std::string_view networkDomain = "QNetworkReply";
    static constexpr std::string_view encodingDomain = "nlohmann::json";

    std::string domain;
    int code = 0;
    std::string localizedDescription;

    bool operator==(const FeedbackError&) const = default;
};

}  // namespace veilbrook
