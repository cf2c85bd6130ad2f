/*
 * Checks the mailto: link built for a feedback message by taking it apart again and comparing the
 * pieces with the input. mailto() builds the link from fixed sample diagnostics, and decode()
 * splits it into recipient, subject and body, so the tests can compare plain text instead of
 * percent escapes. The table test covers which body sections appear for which input; the later
 * ones fix the exact link for an empty message and send awkward characters through both decode()
 * and QUrl.
 */
#include "Feedback/FeedbackClient.h"

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace veilbrook {
namespace {

const FeedbackDiagnostics sampleDiagnostics{
    .appVersion = "1.0.0 (7)", .osVersion = "Linux 6.1.0", .arch = "x86_64"};

struct DecodedMailto {
    std::string recipient;
    // Holds the names in order of appearance, so an extra, repeated or reordered item shows up
    // even though subject and body keep just the last value.
    std::vector<std::string> itemNames;
    std::string subject;
    std::string body;
};

// Splits the URL the way a mail client does: at "?", then "&" and "=", then percent-decodes.
DecodedMailto decode(const std::string& url) {
    DecodedMailto decoded;
    EXPECT_EQ(url.rfind("mailto:", 0), 0u) << url;
    const std::size_t question = url.find('?');
    // 7 is the length of "mailto:", so this takes what lies between the scheme and the "?".
    decoded.recipient = url.substr(7, question - 7);
    const QList<QByteArray> items = QByteArray::fromStdString(url.substr(question + 1)).split('&');
    for (const QByteArray& item : items) {
        const qsizetype equals = item.indexOf('=');
        EXPECT_GE(equals, 0) << item.toStdString();
        const std::string name = item.left(equals).toStdString();
        // Decoding comes after the splitting, so an escaped %26 or %3D inside a value cannot be
        // mistaken for a separator.
        const std::string value = QByteArray::fromPercentEncoding(item.mid(equals + 1)).toStdString();
        decoded.itemNames.push_back(name);
        if (name == "subject") decoded.subject = value;
        if (name == "body") decoded.body = value;
    }
    return decoded;
}

std::string mailto(FeedbackCategory category, std::string_view message, std::string_view email,
                   bool includeSystemInfo) {
    const std::optional<std::string> url =
        FeedbackClient::mailtoURL(category, message, email, includeSystemInfo, sampleDiagnostics);
    EXPECT_TRUE(url.has_value());
    // A missing link is already recorded as a failure above; the fallback lets the calling test
    // run on without reading an empty optional.
    return url.value_or("");
}

TEST(FeedbackMailtoTest, SubjectAndBodyLinesFollowWhatWasGiven) {
    struct Case {
        FeedbackCategory category;
        const char* message;
        const char* email;
        bool includeSystemInfo;
        const char* subject;
        const char* body;
    };
    // The expected bodies are lines joined by "\n": a message adds itself and an empty line, an
    // address adds one line, and system info adds "---" and three more. So "Parquet" alone ends in
    // a newline, while a message of nothing but white space adds no line at all.
    const Case cases[] = {
        {FeedbackCategory::featureRequest, "Parquet", "", false, "[Veilbrook] Feature Request", "Parquet\n"},
        {FeedbackCategory::bugReport, "  It crashed \n", " me@example.com ", true, "[Veilbrook] Bug Report",
         "It crashed\n\nReply-To: me@example.com\n---\nApp: Veilbrook 1.0.0 (7)\nOS: Linux 6.1.0\nArch: x86_64"},
        {FeedbackCategory::licensingBilling, "Invoice please", "", true, "[Veilbrook] Licensing / Billing",
         "Invoice please\n\n---\nApp: Veilbrook 1.0.0 (7)\nOS: Linux 6.1.0\nArch: x86_64"},
        {FeedbackCategory::sqlDumpFormatRequest, " \n ", "x@y.example", false,
         "[Veilbrook] SQL / Dump Format Request", "Reply-To: x@y.example"},
        {FeedbackCategory::bugReport, "", "", true, "[Veilbrook] Bug Report",
         "---\nApp: Veilbrook 1.0.0 (7)\nOS: Linux 6.1.0\nArch: x86_64"},
        {FeedbackCategory::bugReport, "", "", false, "[Veilbrook] Bug Report", ""},
    };
    for (const Case& c : cases) {
        const std::string url = mailto(c.category, c.message, c.email, c.includeSystemInfo);
        const DecodedMailto decoded = decode(url);
        EXPECT_EQ(decoded.recipient, FeedbackClient::supportEmail()) << url;
        EXPECT_EQ(decoded.itemNames, (std::vector<std::string>{"subject", "body"})) << url;
        EXPECT_EQ(decoded.subject, c.subject) << url;
        EXPECT_EQ(decoded.body, c.body) << url;
    }
}

TEST(FeedbackMailtoTest, EmptyBodyIsStillWritten) {
    const std::string url = mailto(FeedbackCategory::bugReport, "", "", false);
    // Spaces must become %20, not "+", because a plus sign in a mailto: link stands for itself.
    EXPECT_EQ(url, "mailto:" + std::string(FeedbackClient::supportEmail()) +
                       "?subject=%5BVeilbrook%5D%20Bug%20Report&body=");
}

TEST(FeedbackMailtoTest, EveryDelimiterAndNonAsciiTextSurvivesUnchanged) {
    // Includes "%20" and "%0A" as typed text, which would turn into a space and a line break if
    // "%" itself were not escaped, and an "e" with a separate combining accent, which would change
    // if the text were normalised.
    const std::string message =
        "a&b=c#d?e%f+g/h;i\r\nsecond line\ttab \"quoted\" 'single' <tag> [x] {y} |z| 100% caf\u00E9 "
        "\u65E5\u672C\u8A9E \U0001F469\u200D\U0001F4BB e\u0301 %20 %0A";
    // Left unescaped, "&cc=" would add a header to the mail; here it has to stay part of the reply
    // address in the body.
    const std::string email = "o'brien+tag@example.com&cc=evil@example.com";
    const std::string url = mailto(FeedbackCategory::bugReport, message, email, false);

    const std::string query = url.substr(url.find('?') + 1);
    // Only unreserved characters, percent escapes and the two separators appear literally.
    EXPECT_TRUE(std::all_of(query.begin(), query.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("-._~%&=").find(c) != std::string_view::npos;
    })) << url;
    // One "&" and two "=" are just what the subject and body items need, so those in the message
    // and address must all have been escaped.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 1) << url;
    EXPECT_EQ(std::count(query.begin(), query.end(), '='), 2) << url;
    EXPECT_NE(query.find("%0A"), std::string::npos);
    EXPECT_NE(query.find("%20"), std::string::npos);

    const DecodedMailto decoded = decode(url);
    EXPECT_EQ(decoded.itemNames, (std::vector<std::string>{"subject", "body"}));
    // The message's CR LF comes back as it was, although the lines added after it are separated by
    // a bare LF.
    EXPECT_EQ(decoded.body, message + "\n\nReply-To: " + email);

    // A standards-following URL parser reads back the same texts.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.scheme(), "mailto");
    EXPECT_EQ(parsed.path().toStdString(), FeedbackClient::supportEmail());
    const QUrlQuery items(parsed);
    // Full decoding is requested because QUrlQuery's default form can leave some escapes, such as
    // %25, in place.
    EXPECT_EQ(items.queryItemValue("subject", QUrl::FullyDecoded).toStdString(), "[Veilbrook] Bug Report");
    EXPECT_EQ(items.queryItemValue("body", QUrl::FullyDecoded).toStdString(), message + "\n\nReply-To: " + email);
    EXPECT_EQ(items.queryItems().size(), 2);
}

}  // namespace
}  // namespace veilbrook
