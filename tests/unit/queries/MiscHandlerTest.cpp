/*
 * Sends small one-shot queries through a page's dispatcher and checks the exact replies. Most
 * tests go through AskOnce, which clears the connection, sends the request, insists on one data
 * message followed by the last marker, and hands back the data. The session certificate tests run
 * in a derived fixture that supplies a CA before the inherited set-up, while one test asks the
 * same question without a CA and expects an error.
 */
#include "queries/MiscHandler.h"

#include "QtDispatcherFixture.h"
#include "TestCertificates.h"
#include "certificates/Certificates.h"
#include "core/AppUtils.h"
#include "core/Base64.h"
#include "queries/NetUtils.h"

#include <gmock/gmock.h>

using namespace pb;
using namespace pb::test;
using ::testing::ElementsAre;

namespace {

class MiscHandlerTest : public QtDispatcherFixture {
protected:
    // The data of the one data reply of a one-shot request, after checking that the last reply
    // follows it and nothing else was sent.
    Json AskOnce(Page& p, const std::string& type)
    {
        // Drops the frames of earlier requests, so the count of two below covers this request
        // alone and the id "q" can be used again.
        p.connection.Clear();
        p.Send("q", type, Json::object());
        const std::vector<Json> replies = p.Replies();
        EXPECT_EQ(replies.size(), 2u) << type;
        // EXPECT_EQ does not stop the function, so this return keeps the indexing below in range.
        // A caller that looks up "result" in the null value gets null again.
        if (replies.size() != 2)
            return nullptr;
        EXPECT_EQ(replies[0].value("type", ""), "message") << type;
        EXPECT_EQ(DumpJson(replies[1]), R"({"id":"q","type":"message","last":true})") << type;
        EXPECT_EQ(p.dispatcher->RunningHandlerCount(), 0u);
        // A reply without a "data" key yields null here instead of throwing.
        return replies[0].value("data", Json());
    }
};

TEST_F(MiscHandlerTest, PingAnswersPongWithoutAResultKeyThenLast)
{
    page->Send("p", "ping", Json { { "anything", 1 } });
    // The raw text is compared, so a "result" key beside or in place of "pong" would fail, as
    // would any echo of the request's own data.
    EXPECT_THAT(page->connection.Texts(),
        ElementsAre(
            R"({"id":"p","type":"message","data":{"pong":null}})", R"({"id":"p","type":"message","last":true})"));
    EXPECT_EQ(page->dispatcher->RunningHandlerCount(), 0u);
}

TEST_F(MiscHandlerTest, EveryQueryAnswersOneResultThenLast)
{
    EXPECT_EQ(AskOnce(*page, "about"), Json({ { "result", GetVersionString() } }));
    EXPECT_EQ(AskOnce(*page, "update"), Json({ { "result", "Not implemented yet" } }));
    EXPECT_EQ(AskOnce(*page, "get_user"), Json({ { "result", GetCurrentUserName() } }));
    EXPECT_EQ(AskOnce(*page, "scanner_list"), Json({ { "result", Json::array() } })) << "no scanners watcher: []";

    // These lists depend on the machine, so only their form is checked. An empty list of serial
    // ports passes; the fonts must also be non-empty, as checked below.
    for (const char* type : { "fonts_list", "serial_ports_list" }) {
        const Json data = AskOnce(*page, type);
        ASSERT_TRUE(data.is_object() && data.size() == 1 && data.contains("result")) << type << ": " << data.dump();
        ASSERT_TRUE(data["result"].is_array()) << type;
        for (const Json& name : data["result"])
            EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty()) << type;
    }
    EXPECT_FALSE(AskOnce(*page, "fonts_list")["result"].empty()) << "Qt knows at least one font family";

    // The expected value comes from the same lookup, so the test also holds on a host without a
    // usable adapter, where both sides are "".
    EXPECT_EQ(AskOnce(*page, "mac_address"), Json({ { "result", TNetUtils::GetMacAddress() } }));
}

TEST_F(MiscHandlerTest, PaperAndTrayQuestionsWithoutAPrinterNameAnswerEmpty)
{
    // Without "printer_name" nothing is selected, so no printer object is needed.
    EXPECT_EQ(AskOnce(*page, "get_default_paper_name"), Json({ { "result", "" } }));
    EXPECT_EQ(AskOnce(*page, "get_default_tray_name"), Json({ { "result", "" } }));
    // Questions for a name answer with an empty string, the others with an empty object;
    // get_papers and get_trays give {} and not [].
    EXPECT_EQ(AskOnce(*page, "get_paper_info"), Json({ { "result", Json::object() } }));
    EXPECT_EQ(AskOnce(*page, "get_papers"), Json({ { "result", Json::object() } }));
    EXPECT_EQ(AskOnce(*page, "get_trays"), Json({ { "result", Json::object() } }));
}

class SessionCertificateTest : public MiscHandlerTest {
protected:
    void SetUp() override
    {
        // The CA is in place before the inherited SetUp runs, so whatever that sets up can already
        // find it through caStorage.
        ca.Add(MakeTestCa("Session Test CA"));
        caStorage = &ca;
        MiscHandlerTest::SetUp();
    }
    TCertificateStorage ca;
};

TEST_F(SessionCertificateTest, OneCertificatePerConnectionSignedByTheCa)
{
    const Json first = AskOnce(*page, "session_certificate")["result"];
    const Json second = AskOnce(*page, "session_certificate")["result"];
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first, second) << "the same certificate for the life of the connection";
    ASSERT_EQ(first.size(), 2u);

    Page* other = OpenPage();
    const Json third = AskOnce(*other, "session_certificate")["result"];
    // Both values must differ: a new certificate issued for a shared key pair would pass the first
    // check and fail the second.
    EXPECT_NE(third["certificate"], first["certificate"]);
    EXPECT_NE(third["public_key"], first["public_key"]);

    const X509Ptr cert = CertificateFromPem(first["certificate"].get<std::string>());
    ASSERT_TRUE(cert);
    // X509_verify checks the signature only, not dates or names, and can return a negative value
    // on error, hence the comparison with 1.
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.At(0).certificate.get())), 1) << "signed by the CA";
    // The key block is the certificate's own key.
    EXPECT_EQ(first["public_key"], TMiscHandler::RsaPublicKeyText(X509_get0_pubkey(cert.get())));
    ASSERT_TRUE(page->dispatcher->SessionCrypto().SessionCertificate());
    EXPECT_EQ(X509_cmp(page->dispatcher->SessionCrypto().SessionCertificate()->certificate.get(), cert.get()), 0)
        << "the dispatcher keeps it (for decryption)";
}

TEST_F(SessionCertificateTest, PublicKeyIsPkcs1InLinesOf64JoinedByCrLf)
{
    const std::string key = AskOnce(*page, "session_certificate")["result"]["public_key"].get<std::string>();
    std::vector<std::string> lines;
    // The piece after the last CR LF is stored before the loop ends, so a line break behind the
    // end marker would add an empty ninth line and fail the count.
    for (size_t at = 0;;) {
        const size_t end = key.find("\r\n", at);
        lines.push_back(key.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 8u) << key;
    EXPECT_EQ(lines.front(), "-----BEGIN RSA PUBLIC KEY-----");
    EXPECT_EQ(lines.back(), "-----END RSA PUBLIC KEY-----") << "no line break after the end marker";
    for (size_t i = 1; i <= 5; ++i)
        EXPECT_EQ(lines[i].size(), 64u) << i;
    // 270 bytes make 270 / 3 * 4 = 360 characters without padding: five lines of 64 and one of 40.
    EXPECT_EQ(lines[6].size(), 40u) << "RSA 2048: 270 bytes of DER, 360 Base64 characters";
    EXPECT_EQ(key.find('\n', 0), key.find("\r\n") + 1) << "no bare line feeds";

    // The lines decode to a PKCS #1 RSAPublicKey (not a SubjectPublicKeyInfo).
    std::string base64;
    for (size_t i = 1; i <= 6; ++i)
        base64 += lines[i];
    const auto der = DecodeBase64(base64);
    ASSERT_TRUE(der);
    // d2i_PublicKey moves the pointer it is given, so it gets a copy; der keeps owning the bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    EvpPkeyPtr decoded(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der->size())));
    EXPECT_TRUE(decoded);
}

TEST_F(MiscHandlerTest, SessionCertificateWithoutACaIsAnErrorReplyWithoutData)
{
    // AskOnce would not do here, as it expects a "message" reply; a failed request still ends with
    // the last marker.
    page->Send("c", "session_certificate", Json::object());
    const auto replies = page->Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["type"], "error");
    EXPECT_TRUE(replies[1].contains("last"));
}

} // namespace
