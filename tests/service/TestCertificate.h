/*
 * Makes a P-256 key and a self-signed X.509 certificate for the given subjectAltName, marked as a
 * CA. It writes both to uniquely named PEM files in the temporary folder and deletes those files
 * in the destructor. Because the certificate is its own CA, the same file can serve as the
 * certificate of a TLS server and as the CA file of the client that checks it. The constructor
 * throws if the key, the signature or the files cannot be made.
 */
#pragma once
// A self-signed certificate made by a test, written as PEM files that are removed with it.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vrs::testing {

// Deleters let unique_ptr free the OpenSSL objects and close the files on every path, including
// the throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A self-signed certificate for `subjectAltName` (e.g. "IP:127.0.0.1"), written as PEM files.
class SelfSignedCertificate {
public:
    explicit SelfSignedCertificate(const std::string& subjectAltName) {
        const auto dir = std::filesystem::temp_directory_path();
        // The process id plus a per-process counter keep names apart across concurrent test
        // processes and across instances in one process.
        const std::string stem = "vrs-tls-" + std::to_string(::getpid()) + "-" + std::to_string(m_counter++);
        m_certPath = (dir / (stem + "-cert.pem")).string();
        m_keyPath = (dir / (stem + "-key.pem")).string();

        std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
        std::unique_ptr<X509, CertDeleter> cert(X509_new());
        if (!key || !cert) {
            throw std::runtime_error("cannot make a key");
        }
        // The version field counts from zero, so 2 selects X.509 v3, which extensions require.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Valid from one hour before now until 24 hours after.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("loopback test"), -1, -1, 0);
        // The issuer is set to the subject, which makes the certificate self-signed.
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate is its own issuer and subject when the extensions are built.
        X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, subjectAltName},
                                         std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            X509_add_ext(cert.get(), extension, -1);
            X509_EXTENSION_free(extension);
        }
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
            throw std::runtime_error("cannot sign the certificate");
        }
        const std::unique_ptr<std::FILE, FileCloser> certFile(std::fopen(m_certPath.c_str(), "w"));
        const std::unique_ptr<std::FILE, FileCloser> keyFile(std::fopen(m_keyPath.c_str(), "w"));
        if (!certFile || !keyFile || PEM_write_X509(certFile.get(), cert.get()) != 1 ||
            PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            throw std::runtime_error("cannot write the certificate");
        }
    }
    ~SelfSignedCertificate() {
        std::filesystem::remove(m_certPath);
        std::filesystem::remove(m_keyPath);
    }
    const std::string& CertPath() const { return m_certPath; }
    const std::string& KeyPath() const { return m_keyPath; }

private:
    static inline int m_counter = 0;
    std::string m_certPath;
    std::string m_keyPath;
};

} // namespace vrs::testing
