// Certificate checks when fetching https pages: a loopback TLS page server with a certificate
// made by the test, trusted or not, for the right host name or not.

#include "ServiceHarness.h"
#include "TestCertificate.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vrs::testing {
namespace {

struct TlsCase {
    const char* name;
    const char* subjectAltName; // of the server's certificate
    bool trusted;               // whether the service is given it as a CA
    const char* status;
};

const std::vector<TlsCase> kTlsCases = {
    {"TrustedCertificate", "IP:127.0.0.1", true, "1"},
    {"UntrustedCertificate", "IP:127.0.0.1", false, "0"},
    {"TrustedCertificateForAnotherHost", "DNS:other.example", true, "0"},
};

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

class TlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsTest, ChecksCertificates) {
    const TlsCase& c = GetParam();
    const SelfSignedCertificate certificate(c.subjectAltName);
    httplib::SSLServer pages(certificate.CertPath().c_str(), certificate.KeyPath().c_str());
    ASSERT_TRUE(pages.is_valid());
    pages.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<video src="/m/secure.mp4"></video>)", "text/html");
    });
    ServeMediaStandIns(pages);
    LoopbackServer runner(pages);
    const int port = runner.Start();
    ServiceOptions options = QuietOptions();
    if (c.trusted) {
        options.limits.caFile = certificate.CertPath();
    }
    ServiceRunner service(options);

    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    const Reply reply = AskService(service.Port(), origin + "/page");

    ASSERT_TRUE(reply.json.is_object());
    EXPECT_EQ(reply.json["status"], c.status);
    if (std::string(c.status) == "1") {
        EXPECT_EQ(reply.json["data"], origin + "/m/secure.mp4");
    } else {
        EXPECT_EQ(reply.json["info"], "视频页面的安全证书无效，已停止访问");
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsTest, ::testing::ValuesIn(kTlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrs::testing
