#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// generated with the openssl tool into a temporary folder. Only clients told about `caCertificate`
// trust the server.

#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace veilbrook::testing {

class TestCertificateAuthority {
public:
    // Throws std::runtime_error when openssl fails.
    TestCertificateAuthority();

    const QSslCertificate& caCertificate() const { return caCertificate_; }
    const QSslCertificate& serverCertificate() const { return serverCertificate_; }
    const QSslKey& serverKey() const { return serverKey_; }

    // Made once per test program; generating keys is the slow part.
    static const TestCertificateAuthority& shared();

private:
    QTemporaryDir folder_;
    QSslCertificate caCertificate_;
    QSslCertificate serverCertificate_;
    QSslKey serverKey_;
};

}  // namespace veilbrook::testing
