#pragma once

// The JSON body of a feedback upload: seven text members, always present, never null. It holds
// only what the user typed or picked and the diagnostics, never anything of a dump.

#include <optional>
#include <string>
#include <string_view>

#include "Feedback/FeedbackCategory.h"
#include "Feedback/FeedbackDiagnostics.h"

namespace veilbrook {

struct FeedbackPayload {
    std::string category;
    std::string message;
    std::string email;
    std::string appVersion;
    std::string osVersion;
    std::string arch;
    std::string app = "Veilbrook";

    FeedbackPayload() = default;

    // Trims the message and the reply address; the diagnostics fields stay empty unless
    // `includeSystemInfo` is set. Nothing is validated.
    FeedbackPayload(FeedbackCategory category, std::string_view message, std::string_view email,
                    bool includeSystemInfo, const FeedbackDiagnostics& diagnostics);

    // Compact JSON object with the members in declaration order. Throws nlohmann::json's
    // type_error when a field is not valid UTF-8.
    std::string toJSON() const;

    // Reads the JSON form back; nothing unless all seven members are present and strings.
    static std::optional<FeedbackPayload> fromJSON(std::string_view json);

    bool operator==(const FeedbackPayload&) const = default;
};

}  // namespace veilbrook
