/*
 * Drives the feedback client over real HTTPS connections to a loopback server and checks what
 * arrives there and which error, if any, comes back. The fixture holds the server, the network
 * manager and a sample payload. A test sets the server's answer, hands a client to submit(), which
 * runs the event loop until the completion fires, and then looks at the outcome and the recorded
 * requests. The error's domain tells a bad HTTP status, a transport failure and an encoding
 * failure apart. The endpoint tests at the end need no server.
 */
#include "Feedback/FeedbackClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "LoopbackHttpsServer.h"

namespace veilbrook {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpsServer;
using testing::TestCertificateAuthority;

const FeedbackDiagnostics sampleDiagnostics{
    .appVersion = "1.0.0 (1)", .osVersion = "Linux 6.1.0", .arch = "x86_64"};

class FeedbackClientTest : public ::testing::Test {
protected:
    // Passes the test authority's certificate as an extra CA. A client built without it fails the
    // TLS handshake with this server, as the refusal test below shows.
    FeedbackClient trustingClient(std::chrono::milliseconds timeout = 5s) const {
        return FeedbackClient(server_.authority(), timeout, {TestCertificateAuthority::shared().caCertificate()});
    }

    // Submits and waits for the completion, which must come exactly once and never synchronously.
    std::optional<FeedbackError> submit(const FeedbackClient& client, const FeedbackPayload& payload) {
        int calls = 0;
        std::optional<FeedbackError> outcome;
        client.submit(payload, session_, [&](std::optional<FeedbackError> error) {
            ++calls;
            outcome = std::move(error);
        });
        // This holds for the encoding failure too, where nothing reaches the server and the error
        // could be known at once.
        EXPECT_EQ(calls, 0);
        // The 8 s ceiling lies above the 5 s client timeout, so a request that times out still
        // reports its own error before this wait gives up.
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 8000));
        // Runs the event loop a little longer, so that a second completion would be counted before
        // the check for exactly one.
        QTest::qWait(20);
        EXPECT_EQ(calls, 1);
        return outcome;
    }

    FeedbackPayload payload_{FeedbackCategory::bugReport, "The export stalls at 40%", "me@example.com", true,
                             sampleDiagnostics};
    // Declared before session_: members are destroyed in reverse order, so the network manager
    // goes away while the server still exists.
    LoopbackHttpsServer server_;
    QNetworkAccessManager session_;
};

TEST_F(FeedbackClientTest, PostsCompactJsonWithBothHeadersToTheFixedPath) {
    const std::optional<FeedbackError> outcome = submit(trustingClient(), payload_);
    EXPECT_EQ(outcome, std::nullopt);
    ASSERT_EQ(server_.requests().size(), 1u);
    const LoopbackHttpsServer::Request& request = server_.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/feedback");
    // Compared with a list of exactly one value, so a missing header or a second value fails as
    // well.
    EXPECT_EQ(request.headerValues("Content-Type"), std::vector<QByteArray>{"application/json"});
    EXPECT_EQ(request.headerValues("Accept"), std::vector<QByteArray>{"application/json"});
    const std::string expectedBody =
        R"json({"category":"Bug Report","message":"The export stalls at 40%","email":"me@example.com",)json"
        R"json("appVersion":"1.0.0 (1)","osVersion":"Linux 6.1.0","arch":"x86_64","app":"Veilbrook"})json";
    // Compared as text, not as parsed JSON, which makes the member order and the absence of extra
    // spaces part of the check.
    EXPECT_EQ(request.body.toStdString(), expectedBody);
}

TEST_F(FeedbackClientTest, AnyStatusFrom200To299Succeeds) {
    const FeedbackClient client = trustingClient();
    // Covers both ends of the range. The error-like body shows that the status alone decides.
    for (const int status : {200, 201, 204, 299}) {
        server_.respondWith({.status = status, .body = R"({"error":"ignored"})"});
        EXPECT_EQ(submit(client, payload_), std::nullopt) << status;
    }
    // respondWith() replaces the answer but keeps the recorded requests, so the four submissions
    // add up.
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(FeedbackClientTest, OtherStatusesFailWithTheStatusAsCodeAndNeverShowTheBody) {
    const FeedbackClient client = trustingClient();
    // 199 and 300 sit just outside the accepted range. Qt has network errors of its own for
    // several of these, such as ContentNotFoundError for 404, so the client has to prefer the HTTP
    // status for the code to be 404.
    for (const int status : {199, 300, 400, 401, 403, 404, 407, 418, 500, 501, 503, 599}) {
        server_.respondWith({.status = status, .body = "secret server detail"});
        const std::optional<FeedbackError> outcome = submit(client, payload_);
        ASSERT_TRUE(outcome.has_value()) << status;
        EXPECT_EQ(outcome->domain, "com.veilbrook.feedback");
        EXPECT_EQ(outcome->code, status);
        // Equality with the whole text leaves no room for any part of the server's body.
        EXPECT_EQ(outcome->localizedDescription, "Server returned HTTP " + std::to_string(status) + ".");
    }
}

TEST_F(FeedbackClientTest, RedirectsAreNotFollowed) {
    LoopbackHttpsServer elsewhere;
    // A 307 asks for the same POST, body included, at the new address, so following it would hand
    // the message to the second server.
    server_.respondWith({.status = 307,
                         .extraHeaders = "Location: https://" + elsewhere.authority().toUtf8() + "/collect\r\n"});
    const std::optional<FeedbackError> outcome = submit(trustingClient(), payload_);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, 307);
    // Gives a followed request time to arrive before the empty list is taken as proof.
    QTest::qWait(50);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(FeedbackClientTest, SilentOrTricklingServerFailsAtTheTimeout) {
    // A byte every 100 ms never leaves the connection idle for the 500 ms timeout; the limit
    // still holds for the request as a whole.
    struct Case {
        const char* label;
        LoopbackHttpsServer::Response response;
        std::chrono::milliseconds timeout;
    };
    // The trickling case has status 200, yet an answer that has not fully arrived in time still
    // counts as timed out.
    for (const Case& c : {Case{"silent", {.stall = true}, 300ms},
                          Case{"trickling", {.status = 200, .trickleInterval = 100ms}, 500ms}}) {
        SCOPED_TRACE(c.label);
        server_.respondWith(c.response);
        const auto started = std::chrono::steady_clock::now();
        const std::optional<FeedbackError> outcome = submit(trustingClient(c.timeout), payload_);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->domain, "QNetworkReply");
        EXPECT_EQ(outcome->code, QNetworkReply::TimeoutError);
        EXPECT_EQ(outcome->localizedDescription, "The request timed out.");
        // The 50 ms allowance covers a timer that fires slightly early, so the silent case passes
        // from 250 ms on. The upper limit equals the fixture's default timeout and shows that the
        // shorter one passed in took effect.
        EXPECT_GE(elapsed, c.timeout - 50ms);
        EXPECT_LT(elapsed, 5s);
    }
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FeedbackClientTest, ServerWithoutATrustedCertificateIsRefused) {
    const FeedbackClient untrusting(server_.authority(), 5s);
    const std::optional<FeedbackError> outcome = submit(untrusting, payload_);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->domain, "QNetworkReply");
    EXPECT_EQ(outcome->code, QNetworkReply::SslHandshakeFailedError);
    // The handshake fails before any HTTP is exchanged, so the message is not sent either.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FeedbackClientTest, ClosedPortIsATransportError) {
    QString closedAuthority;
    {
        // The inner scope destroys the server but keeps its host and port, leaving an address
        // where nothing listens.
        LoopbackHttpsServer gone;
        closedAuthority = gone.authority();
    }
    const FeedbackClient client(closedAuthority, 5s, {TestCertificateAuthority::shared().caCertificate()});
    const std::optional<FeedbackError> outcome = submit(client, payload_);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->domain, "QNetworkReply");
    EXPECT_EQ(outcome->code, QNetworkReply::ConnectionRefusedError);
    EXPECT_FALSE(outcome->localizedDescription.empty());
}

TEST_F(FeedbackClientTest, PayloadThatCannotBeEncodedIsNeverSent) {
    FeedbackPayload broken = payload_;
    // E2 82 are the first two bytes of a three-byte UTF-8 sequence, so the text ends in the middle
    // of a character and cannot be written as JSON.
    broken.message = "cut \xE2\x82";
    const std::optional<FeedbackError> outcome = submit(trustingClient(), broken);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->domain, "nlohmann::json");
    EXPECT_FALSE(outcome->localizedDescription.empty());
    QTest::qWait(50);
    EXPECT_TRUE(server_.requests().empty());
}

TEST(FeedbackEndpointTest, EndpointIsHttpsWithTheFixedPath) {
    const QUrl& endpoint = FeedbackClient::endpointURL();
    EXPECT_EQ(endpoint.scheme(), "https");
    EXPECT_FALSE(endpoint.host().isEmpty());
    EXPECT_EQ(endpoint.path(), "/api/feedback");
    EXPECT_FALSE(endpoint.hasQuery());
    EXPECT_FALSE(endpoint.hasFragment());
    EXPECT_TRUE(endpoint.userInfo().isEmpty());
    // The same address on both calls means that one shared URL object is returned, not a fresh
    // copy.
    EXPECT_EQ(&FeedbackClient::endpointURL(), &endpoint);
    EXPECT_EQ(FeedbackClient().endpoint(), endpoint);
    EXPECT_EQ(FeedbackClient::minimumMessageLength, 5);
    EXPECT_EQ(FeedbackClient::defaultTimeout, 10s);
    EXPECT_NE(FeedbackClient::supportEmail().find('@'), std::string_view::npos);
}

TEST(FeedbackEndpointTest, OnlyAPlainHostAndPortCanStandInForTheHost) {
    EXPECT_EQ(FeedbackClient::endpointURL("127.0.0.1:8443").toString(), "https://127.0.0.1:8443/api/feedback");
    EXPECT_EQ(FeedbackClient::endpointURL("feedback.example.org").toString(),
              "https://feedback.example.org/api/feedback");
    // Several of these would spill into another part of the URL: "/" starts a path, "@" ends the
    // user info, "?" starts a query and "#" a fragment. They are rejected with an exception, not
    // escaped or cut down.
    for (const char* authority : {"", "evil.example/collect", "user@evil.example", "host?x=1", "host#frag",
                                  "host:port", "host name", "host\\x"}) {
        EXPECT_THROW((void)FeedbackClient::endpointURL(authority), std::invalid_argument) << authority;
    }
}

}  // namespace
}  // namespace veilbrook
