/*
 * Applies the settings shared by every libcurl transfer to an easy handle, and keeps a
 * process-wide list of extra trusted certificates. AddTrustedCertificateFile reads PEM
 * certificates into that list under its mutex. When the list is non-empty, ApplyTransferPolicy
 * installs AddTrustedToContext, which libcurl calls with each TLS context it sets up. That
 * callback adds every listed certificate to the context's store. It reads the list when it runs,
 * so certificates added later reach only handles that already have the callback.
 */
#include "base/TransferPolicy.h"

#include "base/Curl.h"

#include <cstdio>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace base {

namespace {

// Extra trusted certificates, kept for the life of the process (never freed, like the rest of
// libcurl's global state, so that requests still running at exit find them).
struct TrustedCertificates {
    std::mutex mutex;
    std::vector<X509*> certificates;
};

TrustedCertificates& Trusted() {
    // Created on first use, thread-safely, and never deleted, so its mutex and list outlive static
    // destruction.
    static auto* trusted = new TrustedCertificates;
    return *trusted;
}

CURLcode AddTrustedToContext(CURL* /*easy*/, void* sslContext, void* /*user*/) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    TrustedCertificates& trusted = Trusted();
    const std::lock_guard lock(trusted.mutex);
    for (X509* certificate : trusted.certificates) {
        X509_STORE_add_cert(store, certificate); // a duplicate is refused harmlessly
    }
    // Returning CURLE_OK lets the handshake go on even when the store refused some certificate.
    return CURLE_OK;
}

bool HasTrustedCertificates() {
    TrustedCertificates& trusted = Trusted();
    const std::lock_guard lock(trusted.mutex);
    return !trusted.certificates.empty();
}

} // namespace

CURLcode ApplyTransferPolicy(CURL* easy, const TransferPolicy& policy) {
    CURLcode rc = CURLE_OK;
    // After the first refusal every later setting is skipped, so rc names that first refused
    // option and nothing after it is applied.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, kWebSchemes);
    set(CURLOPT_REDIR_PROTOCOLS_STR, policy.redirectProtocols);
    set(CURLOPT_FOLLOWLOCATION, policy.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, policy.maxRedirects);

    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty caFile counts as null: the system store stays in use.
    if (policy.caFile != nullptr && *policy.caFile != '\0') {
        set(CURLOPT_CAINFO, policy.caFile);
    }
    if (HasTrustedCertificates()) { // also applies to a redirect to https
        set(CURLOPT_SSL_CTX_FUNCTION, &AddTrustedToContext);
    }

    // Clearing NOPROXY keeps the environment's no_proxy from exempting hosts from the proxy chosen
    // here.
    if (policy.proxy != nullptr) {
        set(CURLOPT_PROXY, policy.proxy); // "" also keeps proxy variables of the environment out
        set(CURLOPT_NOPROXY, "");
    }
    if (policy.openSocket != nullptr) {
        set(CURLOPT_OPENSOCKETFUNCTION, policy.openSocket);
        set(CURLOPT_OPENSOCKETDATA, policy.openSocketData);
    }

    set(CURLOPT_CONNECTTIMEOUT_MS, policy.connectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, policy.wholeTimeoutMs);
    // Zero or a negative value leaves libcurl's low-speed check off.
    if (policy.stallSeconds > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, policy.stallSeconds);
    }
    return rc;
}

const char* RedirectProtocols(bool secure, bool allowToHttps, std::string_view proxy,
                              std::string_view httpsProxy) {
    if (secure) {
        return "https";
    }
    return allowToHttps && proxy == httpsProxy ? kWebSchemes : "http";
}

bool AddTrustedCertificateFile(const std::string& pemFile) {
    try {
        // Starts libcurl before the OpenSSL calls below.
        EnsureCurl();
        FILE* file = std::fopen(pemFile.c_str(), "r");
        if (file == nullptr) {
            return false;
        }
        std::vector<X509*> read;
        // Reading stops at the end of the file or at the first block that is not a certificate;
        // the certificates read before it are kept.
        while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            read.push_back(certificate);
        }
        std::fclose(file);
        ERR_clear_error(); // the end of the file is reported as an error
        TrustedCertificates& trusted = Trusted();
        const std::lock_guard lock(trusted.mutex);
        // Appended without removing duplicates; a duplicate is refused later, when it is added to
        // a store.
        trusted.certificates.insert(trusted.certificates.end(), read.begin(), read.end());
        return !read.empty();
    } catch (...) {
        return false;
    }
}

} // namespace base
