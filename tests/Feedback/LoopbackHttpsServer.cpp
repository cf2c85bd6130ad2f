/*
 * Serves scripted HTTP responses over TLS on loopback, driven wholly by Qt signals, so the thread
 * that owns it must run an event loop. Each accepted socket gathers bytes in its own buffer until
 * they parse as a full request; that request is recorded and then answered from the response set
 * at that moment. A response must therefore be set before the request it is meant for completes.
 * The handlers capture the server object, which has to stay at one address while they are
 * connected.
 */
#include "LoopbackHttpsServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <stdexcept>

namespace veilbrook::testing {

namespace {

QByteArray reasonPhrase(int status) {
    return status >= 200 && status < 300 ? QByteArray("OK") : QByteArray("Scripted");
}

}  // namespace

std::vector<QByteArray> LoopbackHttpsServer::Request::headerValues(const QByteArray& name) const {
    std::vector<QByteArray> values;
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) values.push_back(value);
    }
    return values;
}

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificateAuthority& certificates)
    : server_(std::make_unique<QSslServer>()) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.serverCertificate());
    configuration.setPrivateKey(certificates.serverKey());
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);   // clients present no certificate
    server_->setSslConfiguration(configuration);
    QObject::connect(server_.get(), &QSslServer::errorOccurred, server_.get(),
                     [this](QSslSocket*, QAbstractSocket::SocketError) { ++handshakeFailures_; });
    QObject::connect(server_.get(), &QSslServer::pendingConnectionAvailable, server_.get(), [this] { accept(); });
    // Port 0 lets the system pick a free port, so several servers can run side by side;
    // authority() reports the one chosen.
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
}

QString LoopbackHttpsServer::authority() const {
    return QStringLiteral("127.0.0.1:%1").arg(server_->serverPort());
}

void LoopbackHttpsServer::accept() {
    while (server_->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
        if (socket == nullptr) continue;
        // Shared by the copies of the handler and freed with the connection, since a request may
        // arrive over several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            std::optional<Request> request = parse(*buffer);
            if (!request) return;
            // Drops bytes beyond the declared body too, so a second request sent in the same read
            // is not seen.
            buffer->clear();
            requests_.push_back(std::move(*request));
            // Recording comes first, so a stalled request still shows up in requests(); its socket
            // stays open until the client leaves.
            if (!response_.stall) answer(socket);
        });
    }
}

void LoopbackHttpsServer::answer(QSslSocket* socket) const {
    // HTTP gives 1xx, 204 and 304 responses no body, so these also go out without a
    // Content-Length.
    const bool bodyAllowed = response_.status >= 200 && response_.status != 204 && response_.status != 304;
    const QByteArray body = bodyAllowed ? response_.body : QByteArray();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response_.status) + ' ' + reasonPhrase(response_.status) + "\r\n";
    head += response_.extraHeaders;
    if (response_.trickleInterval.count() > 0) {
        // A body far longer than any test waits for, one byte at a time.
        head += "Content-Length: 1000000\r\nConnection: close\r\n\r\n";
        socket->write(head);
        // The socket owns the timer, so dripping stops when the socket is deleted after
        // disconnecting.
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        drip->start(response_.trickleInterval);
        return;
    }
    if (bodyAllowed) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket->write(head + "Connection: close\r\n\r\n" + body);
    // Closes only after the queued bytes are written, so the response is not cut short.
    socket->disconnectFromHost();
}

// Returns nothing while the request is incomplete, and the caller retries with a longer buffer.
// For "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", headerEnd is 35 and bodyStart 39; 42 -
// 39 = 3 is below 5, so it waits for two more bytes.
std::optional<LoopbackHttpsServer::Request> LoopbackHttpsServer::parse(const QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    if (requestLine.size() != 3) throw std::runtime_error("malformed request line");

    Request request{.method = requestLine[0], .target = requestLine[1]};
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at LF leaves a CR at the end of the line, which trimming removes.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        if (request.headers.back().first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Without this header, or with a value that is not a number, the length is 0 and the
            // body empty.
            contentLength = request.headers.back().second.toLongLong();
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < contentLength) return std::nullopt;
    request.body = buffer.mid(bodyStart, contentLength);
    return request;
}

}  // namespace veilbrook::testing
