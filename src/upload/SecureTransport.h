#pragma once

#include <string>

#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/Net/X509Certificate.h>

// Builds POCO's default SSL client context from "clientcert.pem" and "clientca.pem"
// in the working directory and installs the pass-phrase and certificate handlers.
// The key's pass phrase is read from "clientcert.pass" beside them (first line).
// Never throws: when the context cannot be built (missing files, wrong pass phrase)
// HTTP keeps working and every HTTPS upload fails with a clear error instead.
void SetupSecureTransport();

// File in the working directory that holds the client key's pass phrase.
extern const char* const kPassphraseFile;

// Throws Poco::Net::SSLContextException (with the reason in its message) unless
// SetupSecureTransport() has installed a working client context.
void RequireSecureTransport();

// True when the certificate is issued for `host`: a DNS name (wildcards in the
// leftmost label only) or an IP address, compared against the subject alternative
// names (the common name only when the certificate has none).
bool CertificateMatchesHost(const Poco::Net::X509Certificate& certificate, const std::string& host);

// Answers the SSL manager's request for the client key's pass phrase.
class VelmorClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    explicit VelmorClientPrivateKeyResponseHandler(const std::string& passphrase);
    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;

private:
    std::string m_passphrase;
};

// Leaves every verification error standing, so the handshake fails.
class VelmorCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    VelmorCertificateHandler();
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};
