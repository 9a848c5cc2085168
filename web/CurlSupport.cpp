#include "web/CurlSupport.h"

#include <cstdio>
#include <cstring>
#include <curl/curl.h>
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsHex(char c) {
    return HexValue(c) >= 0;
}

} // namespace

bool EnsureCurl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return initialised;
}

void ApplyCertificateChecks(void* curlHandle) {
    CURL* easy = static_cast<CURL*>(curlHandle);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (HasTrustedCertificates()) { // also applies to a redirect to https
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddTrustedToContext);
    }
}

bool AddTrustedCertificateFile(const std::string& pemFile) {
    try {
        EnsureCurl();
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

std::string EncodeObjectPath(std::string_view path) {
    try {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        out.reserve(path.size());
        for (std::size_t i = 0; i < path.size(); ++i) {
            auto c = static_cast<unsigned char>(path[i]);
            bool escape = c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr ||
                          (c == '%' && !(i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2])));
            if (escape) {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        return out;
    } catch (...) {
        return {};
    }
}

std::string PercentDecode(std::string_view text) {
    try {
        std::string decoded;
        decoded.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
                decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
                i += 2;
            } else {
                decoded.push_back(text[i]);
            }
        }
        return decoded;
    } catch (...) {
        return {};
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
