#pragma once

// A minimal HTTPS/1.1 server on 127.0.0.1 for client tests: records every request it receives
// and answers each with the scripted response, or never answers at all.

#include <QByteArray>
#include <QSslServer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "TestCertificateAuthority.h"

namespace veilbrook::testing {

class LoopbackHttpsServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;   // complete "Name: value\r\n" lines
        bool stall = false;        // read the request, then never answer
        // Above zero: send the status line and headers at once, then the body one byte per
        // interval, so the connection is never silent for long.
        std::chrono::milliseconds trickleInterval{0};
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        std::vector<std::pair<QByteArray, QByteArray>> headers;   // in the order received
        QByteArray body;

        // Every value of the named header (case-insensitive name).
        std::vector<QByteArray> headerValues(const QByteArray& name) const;
    };

    explicit LoopbackHttpsServer(const TestCertificateAuthority& certificates = TestCertificateAuthority::shared());

    void respondWith(Response response) { response_ = std::move(response); }
    QString authority() const;
    const std::vector<Request>& requests() const { return requests_; }
    int handshakeFailures() const { return handshakeFailures_; }

private:
    void accept();
    void answer(QSslSocket* socket) const;
    static std::optional<Request> parse(const QByteArray& buffer);

    Response response_;
    std::vector<Request> requests_;
    int handshakeFailures_ = 0;
    // Last, so its sockets go before the state their handlers write.
    std::unique_ptr<QSslServer> server_;
};

}  // namespace veilbrook::testing
