#include "web/CurlSupport.h"

#include "base/Curl.h"

#include <cstdio>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace web {

namespace {

// Extra trusted certificates, kept for the life of the process (never freed, like the rest of
// libcurl's global state, so that requests still running at exit find them).
struct TrustedCertificates {
    std::mutex mutex;
    std::vector<X509*> certificates;
};

TrustedCertificates& Trusted() {
    static auto* trusted = new TrustedCertificates;
    return *trusted;
}

CURLcode AddTrustedToContext(CURL*, void* sslContext, void*) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    TrustedCertificates& trusted = Trusted();
    std::lock_guard lock(trusted.mutex);
    for (X509* certificate : trusted.certificates) {
        X509_STORE_add_cert(store, certificate); // a duplicate is refused harmlessly
    }
    return CURLE_OK;
}

bool HasTrustedCertificates() {
    TrustedCertificates& trusted = Trusted();
    std::lock_guard lock(trusted.mutex);
    return !trusted.certificates.empty();
}

} // namespace

void ApplyCertificateChecks(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (HasTrustedCertificates()) { // also applies to a redirect to https
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddTrustedToContext);
    }
}

bool AddTrustedCertificateFile(const std::string& pemFile) {
    try {
        base::EnsureCurl();
        FILE* file = std::fopen(pemFile.c_str(), "r");
        if (file == nullptr) {
            return false;
        }
        std::vector<X509*> read;
        while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            read.push_back(certificate);
        }
        std::fclose(file);
        ERR_clear_error(); // the end of the file is reported as an error
        TrustedCertificates& trusted = Trusted();
        std::lock_guard lock(trusted.mutex);
        trusted.certificates.insert(trusted.certificates.end(), read.begin(), read.end());
        return !read.empty();
    } catch (...) {
        return false;
    }
}

const char* RedirectProtocols(bool secure, bool allowToHttps, std::string_view proxy,
                              std::string_view httpsProxy) {
    if (secure) {
        return "https";
    }
    return allowToHttps && proxy == httpsProxy ? "http,https" : "http";
}

HeaderBlockTracker::Line HeaderBlockTracker::Feed(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        m_inside = true;
        return Line::StatusLine;
    }
    if (!m_inside) {
        return Line::Outside;
    }
    if (line.empty()) {
        m_inside = false;
        return Line::End;
    }
    return Line::Field;
}

} // namespace web
