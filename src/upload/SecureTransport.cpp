#include "upload/SecureTransport.h"

#include <fstream>
#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/SharedPtr.h>

const char* const kPassphraseFile = "clientcert.pass";

namespace {

const char* const kKeyExchangeGroups =
    "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192";

std::mutex g_stateMutex;
bool g_ready = false;
std::string g_failure = "secure transport was not set up";

std::string ReadPassphrase()
{
    std::ifstream in(kPassphraseFile, std::ios::binary);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

void SetState(bool ready, const std::string& failure)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_ready = ready;
    g_failure = failure;
}

}  // namespace

// The handlers serve the client side: that is where this context's pass-phrase
// requests and verification errors arrive.
VelmorClientPrivateKeyResponseHandler::VelmorClientPrivateKeyResponseHandler(const std::string& passphrase)
    : Poco::Net::PrivateKeyPassphraseHandler(false), m_passphrase(passphrase)
{
}

void VelmorClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    privateKey = m_passphrase;
}

VelmorCertificateHandler::VelmorCertificateHandler() : Poco::Net::InvalidCertificateHandler(false) {}

void VelmorCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs&)
{
    // The error stays: no ignoreError(), so the handshake is refused.
}

void SetupSecureTransport()
{
    try {
        // Both handlers exist before the context: building it decrypts the key.
        Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler(
            new VelmorClientPrivateKeyResponseHandler(ReadPassphrase()));
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler(new VelmorCertificateHandler());
        Poco::Net::Context::Ptr context(
            new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "clientcert.pem", "clientcert.pem", "clientca.pem",
                                   Poco::Net::Context::VERIFY_RELAXED, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
        // The library's own order of key-exchange groups, X25519 first; the context
        // would otherwise offer X448 first, which costs both sides several times
        // as much in every handshake.
        if (SSL_CTX_set1_groups_list(context->sslContext(), kKeyExchangeGroups) != 1)
            throw Poco::Net::SSLContextException("cannot set the key-exchange groups");
        Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
        SetState(true, "");
    } catch (const Poco::Exception& e) {
        // The message names the file or the OpenSSL reason; it never carries the pass phrase.
        SetState(false, e.displayText());
    } catch (const std::exception& e) {
        SetState(false, e.what());
    } catch (...) {
        SetState(false, "unknown failure while building the SSL context");
    }
}

void RequireSecureTransport()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!g_ready)
        throw Poco::Net::SSLContextException("HTTPS is not available", g_failure);
}

bool CertificateMatchesHost(const Poco::Net::X509Certificate& certificate, const std::string& host)
{
    // OpenSSL's own matching: no name resolution, no special case for loopback.
    X509* x509 = const_cast<X509*>(certificate.certificate());
    if (!x509 || host.empty())
        return false;
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(host, address))
        return X509_check_ip_asc(x509, host.c_str(), 0) == 1;
    return X509_check_host(x509, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}
