/*
 * Checks how the text of a feedback form becomes a payload and how that payload travels to JSON
 * and back. The constructor trims the texts and takes over or leaves out the diagnostics. toJSON()
 * writes the members in a fixed order and throws on text that is not UTF-8, while fromJSON()
 * answers malformed or incomplete input with nullopt.
 */
#include "Feedback/FeedbackPayload.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace veilbrook {
namespace {

const FeedbackDiagnostics sampleDiagnostics{
    .appVersion = "1.0.0 (1)", .osVersion = "Linux 6.1.0", .arch = "x86_64"};

TEST(FeedbackPayloadTest, TrimsMessageAndReplyAddressButNotInnerWhitespace) {
    struct Case {
        const char* message;
        const char* email;
        const char* expectedMessage;
        const char* expectedEmail;
    };
    for (const Case& c : {
             Case{"  Crash on open\n\nsteps:\t1  \n", "  me@example.com \t", "Crash on open\n\nsteps:\t1",
                  "me@example.com"},
             Case{"   \n \r\n\t ", "", "", ""},
             // No-break space, line separator, paragraph separator and NEL are white space too.
             Case{"\u00A0\u2028hi there\u2029\u0085", "\u00A0", "hi there", ""},
         }) {
        const FeedbackPayload payload(FeedbackCategory::bugReport, c.message, c.email, true, sampleDiagnostics);
        EXPECT_EQ(payload.message, c.expectedMessage);
        EXPECT_EQ(payload.email, c.expectedEmail);
    }
}

TEST(FeedbackPayloadTest, SystemInfoIsLeftOutWhenNotWanted) {
    const FeedbackPayload with(FeedbackCategory::licensingBilling, "Invoice", "", true, sampleDiagnostics);
    EXPECT_EQ(with.category, "Licensing / Billing");
    EXPECT_EQ(with.appVersion, "1.0.0 (1)");
    EXPECT_EQ(with.osVersion, "Linux 6.1.0");
    EXPECT_EQ(with.arch, "x86_64");
    EXPECT_EQ(with.app, "Veilbrook");

    const FeedbackPayload without(FeedbackCategory::licensingBilling, "Invoice", "", false, sampleDiagnostics);
    EXPECT_EQ(without.appVersion, "");
    EXPECT_EQ(without.osVersion, "");
    EXPECT_EQ(without.arch, "");
    EXPECT_EQ(without.app, "Veilbrook");
    // Unwanted values stay in the JSON as empty strings. Dropping the members instead would make
    // the text unreadable for fromJSON(), which insists on having all of them.
    EXPECT_EQ(without.toJSON(),
              R"({"category":"Licensing / Billing","message":"Invoice","email":"","appVersion":"",)"
              R"("osVersion":"","arch":"","app":"Veilbrook"})");
}

TEST(FeedbackPayloadTest, EncodesCompactlyInMemberOrderAndReadsBack) {
    const FeedbackPayload payload(FeedbackCategory::sqlDumpFormatRequest,
                                  "Please add \"Oracle\"/exp \u00FCber \U0001F600\n", "a@b.example", true,
                                  sampleDiagnostics);
    const std::string json = payload.toJSON();
    // The newline at the end of the input is gone because the constructor trimmed it. Quotes are
    // escaped, while "/", the umlaut and the emoji are written as they are.
    EXPECT_EQ(json, "{\"category\":\"SQL / Dump Format Request\",\"message\":\"Please add \\\"Oracle\\\"/exp "
                    "\u00FCber \U0001F600\",\"email\":\"a@b.example\",\"appVersion\":\"1.0.0 (1)\","
                    "\"osVersion\":\"Linux 6.1.0\",\"arch\":\"x86_64\",\"app\":\"Veilbrook\"}");
    EXPECT_EQ(FeedbackPayload::fromJSON(json), payload);
}

TEST(FeedbackPayloadTest, ReadingRequiresAllSevenStringMembers) {
    // Starts from a complete object and breaks one member at a time, so a nullopt can be put down
    // to that member alone.
    const nlohmann::json complete = nlohmann::json::parse(
        FeedbackPayload(FeedbackCategory::bugReport, "Broken", "", true, sampleDiagnostics).toJSON());
    for (const char* member : {"category", "message", "email", "appVersion", "osVersion", "arch", "app"}) {
        nlohmann::json missing = complete;
        missing.erase(member);
        EXPECT_EQ(FeedbackPayload::fromJSON(missing.dump()), std::nullopt) << member;
        // A number is not converted to text, and null is not read as an empty string.
        for (const nlohmann::json& wrong : {nlohmann::json(nullptr), nlohmann::json(5), nlohmann::json::array()}) {
            nlohmann::json mistyped = complete;
            mistyped[member] = wrong;
            EXPECT_EQ(FeedbackPayload::fromJSON(mistyped.dump()), std::nullopt) << member << ' ' << wrong.dump();
        }
    }
    // Covers empty and cut-off text as well as valid JSON that is not an object; none of them may
    // let a parse exception through.
    for (const char* text : {"", "[]", "\"text\"", "{\"category\":", "null"}) {
        EXPECT_EQ(FeedbackPayload::fromJSON(text), std::nullopt) << text;
    }
}

TEST(FeedbackPayloadTest, TextThatIsNotUtf8CannotBeEncoded) {
    FeedbackPayload payload;
    // C3 opens a two-byte UTF-8 sequence whose second byte is missing. Assigning the member
    // directly brings the text to toJSON() without the trimming constructor. The exception
    // surfaces here, whereas FeedbackClient reports such text through its completion.
    payload.message = "broken \xC3";
    EXPECT_THROW((void)payload.toJSON(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace veilbrook
