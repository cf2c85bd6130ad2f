/*
 * Builds a two-level certificate chain by running the openssl tool, then loads the results into Qt
 * objects. The steps depend on each other through files in one temporary folder: the CA key and
 * certificate must exist before the server's request can be signed. Any failing step throws, so a
 * constructed object holds a loaded CA certificate, server certificate and server key.
 */
#include "TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace veilbrook::testing {

namespace {

void runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    // Lets the arguments name files such as ca.key without a path.
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // The wait also returns false when openssl cannot be started or runs past 30 seconds.
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(' ').toStdString() + " failed: " +
                                 process.readAll().toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    // A short write counts as a failure. The file closes on return, which flushes it before
    // openssl reads it.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder for the test certificates");
    const QString path = folder_.path();
    // With -nodes the keys are written unencrypted, so neither openssl nor QSslKey needs a
    // passphrase.
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

    runOpenssl(path, QStringList{"req", "-x509"} + ecKey +
                         QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                                     "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    runOpenssl(path, QStringList{"req"} + ecKey +
                         QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    writeFile(path + "/server.ext",
              "basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    runOpenssl(path, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-set_serial", "2",
                      "-days", "2", "-extfile", "server.ext", "-out", "server.crt"});

    caCertificate_ = QSslCertificate(readFile(path + "/ca.crt"), QSsl::Pem);
    serverCertificate_ = QSslCertificate(readFile(path + "/server.crt"), QSsl::Pem);
    serverKey_ = QSslKey(readFile(path + "/server.key"), QSsl::Ec, QSsl::Pem);
    // Qt reports unparsable PEM data as a null object, not as an exception.
    if (caCertificate_.isNull() || serverCertificate_.isNull() || serverKey_.isNull()) {
        throw std::runtime_error("the generated test certificates do not load");
    }
}

const TestCertificateAuthority& TestCertificateAuthority::shared() {
    // Built on the first call; if the constructor throws, the next call tries again.
    static const TestCertificateAuthority authority;
    return authority;
}

}  // namespace veilbrook::testing
