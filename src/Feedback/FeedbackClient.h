#pragma once

// The feedback transport: posts a payload to the HTTPS endpoint and builds the "mailto" URL of
// the e-mail fallback. A client only holds where and how to send; every operation is
// otherwise stateless, and the session (the process-wide network access manager) is passed in.

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Feedback/FeedbackCategory.h"
#include "Feedback/FeedbackDiagnostics.h"
#include "Feedback/FeedbackError.h"
#include "Feedback/FeedbackPayload.h"

class QNetworkAccessManager;

namespace veilbrook {

class FeedbackClient {
public:
    // Called once per upload on the session's thread: nothing on success, else the failure.
    using Completion = std::function<void(std::optional<FeedbackError>)>;

    // Least number of characters (grapheme clusters) of the trimmed message before sending.
    static constexpr int minimumMessageLength = 5;
    static constexpr std::chrono::milliseconds defaultTimeout{10'000};

    // "https://" + the build-time host + "/api/feedback", built once for the process.
    static const QUrl& endpointURL();
    // The same endpoint on another host ("host" or "host:port"). Throws std::invalid_argument
    // when the text is anything but a plain host and port.
    static QUrl endpointURL(const QString& authority);

    // The build-time support address, recipient of the e-mail fallback.
    static std::string_view supportEmail();

    // The production endpoint, the 10-second timeout and the system's trusted certificates.
    FeedbackClient();
    // Another host ("host" or "host:port"), timeout, and certificate authorities added to the
    // default TLS configuration's trusted list. Peer verification stays on either way.
    FeedbackClient(const QString& authority, std::chrono::milliseconds timeout,
                   const QList<QSslCertificate>& additionalCaCertificates = {});

    const QUrl& endpoint() const noexcept { return endpoint_; }

    // POSTs the payload as compact JSON. Returns at once; `completion` runs later on the session's
    // thread. 2xx is success; any other status fails with "Server returned HTTP N.". The response
    // body is discarded unread. Redirects are not followed. The timeout bounds the whole request,
    // however the server paces its answer.
    void submit(const FeedbackPayload& payload, QNetworkAccessManager& session, Completion completion) const;

    // "mailto:<support>?subject=…&body=…" with every value percent-encoded from its UTF-8 bytes;
    // nothing when the parts do not form a valid URL.
    static std::optional<std::string> mailtoURL(FeedbackCategory category, std::string_view message,
                                                std::string_view email, bool includeSystemInfo,
                                                const FeedbackDiagnostics& diagnostics);

private:
    QUrl endpoint_;
    std::chrono::milliseconds timeout_;
    QSslConfiguration sslConfiguration_;
};

}  // namespace veilbrook
