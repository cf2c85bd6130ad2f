/*
 * Turns form input into the feedback body and converts that body to and from JSON. Both directions
 * walk the same members table, so a field added there is written and required alike, while a field
 * left out of it never reaches the JSON.
 */
#include "Feedback/FeedbackPayload.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "Platform/Unicode.h"

namespace veilbrook {

namespace {

using MemberPointer = std::string FeedbackPayload::*;

// JSON member names with their fields, in encoding order.
constexpr std::array<std::pair<const char*, MemberPointer>, 7> members{{
    {"category", &FeedbackPayload::category},
    {"message", &FeedbackPayload::message},
    {"email", &FeedbackPayload::email},
    {"appVersion", &FeedbackPayload::appVersion},
    {"osVersion", &FeedbackPayload::osVersion},
    {"arch", &FeedbackPayload::arch},
    {"app", &FeedbackPayload::app},
}};

}  // namespace

FeedbackPayload::FeedbackPayload(FeedbackCategory topic, std::string_view text, std::string_view replyAddress,
                                 bool includeSystemInfo, const FeedbackDiagnostics& diagnostics)
    : category(rawValue(topic)),
      message(unicode::trimWhitespaceAndNewlines(text)),
      email(unicode::trimWhitespaceAndNewlines(replyAddress)) {
    // When the flag is off the three fields stay empty but are still written, as "", so fromJSON()
    // accepts the result.
    if (includeSystemInfo) {
        appVersion = diagnostics.appVersion;
        osVersion = diagnostics.osVersion;
        arch = diagnostics.arch;
    }
}

std::string FeedbackPayload::toJSON() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, whereas plain json would sort the names.
    for (const auto& [name, field] : members) object[name] = this->*field;
    return object.dump();
}

std::optional<FeedbackPayload> FeedbackPayload::fromJSON(std::string_view json) {
    // With exceptions off, malformed text yields a discarded value, which the is_object() test
    // rejects along with arrays and bare scalars.
    const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    FeedbackPayload payload;
    for (const auto& [name, field] : members) {
        const auto member = object.find(name);
        if (member == object.end() || !member->is_string()) return std::nullopt;
        payload.*field = member->get<std::string>();
    }
    return payload;
}

}  // namespace veilbrook
