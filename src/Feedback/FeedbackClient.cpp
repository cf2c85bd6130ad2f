#include "Feedback/FeedbackClient.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

#include "Platform/Unicode.h"

namespace veilbrook {

namespace {

constexpr std::string_view feedbackHost = VEILBROOK_FEEDBACK_HOST;
constexpr std::string_view supportAddress = VEILBROOK_SUPPORT_EMAIL;
constexpr const char* endpointPath = "/api/feedback";

constexpr bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A host name, IPv4 or bracketed IPv6 address, optionally with a port: nothing that could
// add a path, query, fragment or user information to the endpoint.
constexpr bool isPlainAuthority(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!isAsciiAlphanumeric(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    }
    return true;
}

constexpr bool isPlainAddress(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    for (const char c : text) {
        if (!isAsciiAlphanumeric(c) && c != '.' && c != '-' && c != '_' && c != '+' && c != '@') return false;
    }
    return true;
}

static_assert(isPlainAuthority(feedbackHost), "VEILBROOK_FEEDBACK_HOST must be a plain host name");
static_assert(isPlainAddress(supportAddress), "VEILBROOK_SUPPORT_EMAIL must be a plain e-mail address");

// Percent-encodes every byte except the unreserved characters, so "&", "=", "+", "#", "?",
// "%" and line breaks reach the mail client as typed.
void appendQueryValue(std::string& out, std::string_view value) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const char c : value) {
        if (isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hexDigits[byte >> 4]);
            out.push_back(hexDigits[byte & 0x0F]);
        }
    }
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text.append(lines[i]);
    }
    return text;
}

FeedbackError statusError(int status) {
    return {std::string(FeedbackError::feedbackDomain), status,
            "Server returned HTTP " + std::to_string(status) + "."};
}

// QtNetwork turns statuses of 400 and up into errors of its own; those still go by the status.
// Any other error means the exchange broke off, even after a status line arrived.
bool isStatusDerived(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || error == QNetworkReply::ProxyAuthenticationRequiredError ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
           (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

FeedbackError transportError(const QNetworkReply& reply) {
    // Requests are never aborted here, so a cancelled transfer is the timeout firing.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError) {
        return {std::string(FeedbackError::networkDomain), static_cast<int>(QNetworkReply::TimeoutError),
                "The request timed out."};
    }
    return {std::string(FeedbackError::networkDomain), static_cast<int>(reply.error()),
            reply.errorString().toStdString()};
}

std::optional<FeedbackError> outcomeOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && isStatusDerived(reply.error())) {
        const int code = status.toInt();
        if (code >= 200 && code <= 299) return std::nullopt;
        return statusError(code);
    }
    if (reply.error() != QNetworkReply::NoError) return transportError(reply);
    return FeedbackError{std::string(FeedbackError::networkDomain), static_cast<int>(QNetworkReply::ProtocolFailure),
                         "Bad server response"};
}

}  // namespace

const QUrl& FeedbackClient::endpointURL() {
    static const QUrl url = endpointURL(QString::fromUtf8(feedbackHost.data(), qsizetype(feedbackHost.size())));
    return url;
}

QUrl FeedbackClient::endpointURL(const QString& authority) {
    const QByteArray bytes = authority.toUtf8();
    if (!isPlainAuthority(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        throw std::invalid_argument("feedback endpoint host is not a plain host name: " + bytes.toStdString());
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(authority, QUrl::StrictMode);
    url.setPath(QString::fromLatin1(endpointPath));
    if (!url.isValid() || url.host().isEmpty()) {
        throw std::invalid_argument("feedback endpoint host does not form a URL: " + bytes.toStdString());
    }
    return url;
}

std::string_view FeedbackClient::supportEmail() {
    return supportAddress;
}

FeedbackClient::FeedbackClient()
    : endpoint_(endpointURL()), timeout_(defaultTimeout), sslConfiguration_(QSslConfiguration::defaultConfiguration()) {
    sslConfiguration_.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

FeedbackClient::FeedbackClient(const QString& authority, std::chrono::milliseconds timeout,
                               const QList<QSslCertificate>& additionalCaCertificates)
    : endpoint_(endpointURL(authority)),
      timeout_(timeout),
      sslConfiguration_(QSslConfiguration::defaultConfiguration()) {
    sslConfiguration_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!additionalCaCertificates.isEmpty()) sslConfiguration_.addCaCertificates(additionalCaCertificates);
}

void FeedbackClient::submit(const FeedbackPayload& payload, QNetworkAccessManager& session,
                            Completion completion) const {
    QByteArray body;
    try {
        body = QByteArray::fromStdString(payload.toJSON());
    } catch (const nlohmann::json::exception& error) {
        // Nothing is sent; the caller still hears back asynchronously, like every other outcome.
        QMetaObject::invokeMethod(
            &session,
            [completion = std::move(completion),
             failure = FeedbackError{std::string(FeedbackError::encodingDomain), error.id, error.what()}] {
                completion(failure);
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(endpoint_);
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(sslConfiguration_);
    // Feedback goes to the endpoint and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = session.post(request, body);
    // The transfer timeout only measures silence, so a server sending a byte now and then could
    // hold the request open for ever; this bounds the exchange as a whole. The reply is the
    // timer's context: once it is gone the timer is too.
    QTimer::singleShot(timeout_, reply, [reply] {
        if (reply->isRunning()) reply->abort();
    });
    // The body is never looked at; drop it as it arrives so it cannot pile up.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        completion(outcomeOf(*reply));
    });
}

std::optional<std::string> FeedbackClient::mailtoURL(FeedbackCategory category, std::string_view message,
                                                     std::string_view email, bool includeSystemInfo,
                                                     const FeedbackDiagnostics& diagnostics) {
    const std::string subject = "[Veilbrook] " + std::string(rawValue(category));

    const std::string_view trimmedMessage = unicode::trimWhitespaceAndNewlines(message);
    const std::string_view trimmedEmail = unicode::trimWhitespaceAndNewlines(email);
    std::vector<std::string> lines;
    if (!trimmedMessage.empty()) {
        lines.emplace_back(trimmedMessage);
        lines.emplace_back();
    }
    if (!trimmedEmail.empty()) lines.push_back("Reply-To: " + std::string(trimmedEmail));
    if (includeSystemInfo) {
        lines.emplace_back("---");
        lines.push_back("App: Veilbrook " + diagnostics.appVersion);
        lines.push_back("OS: " + diagnostics.osVersion);
        lines.push_back("Arch: " + diagnostics.arch);
    }

    std::string url = "mailto:";
    url.append(supportAddress).append("?subject=");
    appendQueryValue(url, subject);
    url.append("&body=");
    appendQueryValue(url, joinedLines(lines));

    if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) return std::nullopt;
    return url;
}

}  // namespace veilbrook
