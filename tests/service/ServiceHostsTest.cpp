/*
 * Checks how ServiceHosts turns stored host settings into origins, decides which URLs may carry a
 * service's credential, builds page addresses and words diagnostic texts. Settings take effect at
 * the next call: a case stores a value in UserDefaults::standard() and asks for the origin right
 * after, with no reload between. That store is shared by the whole process, so the fixture clears
 * the host keys around each of its tests. A setting that is refused raises no error but falls back
 * to the built-in https host.
 */
#include "service/ServiceHosts.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

class ServiceHostsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Runs before a test because earlier code may have left hosts behind, and after it so that
    // later tests do not inherit them. It removes both the setting and the override key of each
    // listed host; a host missing from the list would keep its values between tests.
    static void clear()
    {
        for (auto s : {ServiceHost::api, ServiceHost::app, ServiceHost::upload, ServiceHost::telemetry, ServiceHost::media}) {
            UserDefaults::standard().remove(ServiceHosts::settingKey(s));
            UserDefaults::standard().remove(ServiceHosts::overrideKey(s));
        }
    }
};

} // namespace

// Tests run as a release build: only a loopback host setting (a local stand-in) is taken.
TEST_F(ServiceHostsTest, AReleaseBuildTakesOnlyLoopbackHostSettingsAndIgnoresOverrides)
{
    UserDefaults::standard().setString("ORVEL_HOST_API", QStringLiteral("evil.example"));
    EXPECT_EQ(ServiceHosts::accountUsageURL().toString(), QStringLiteral("https://api.tavimo.com/modern/account_usage"));

    struct Case {
        const char* setting;
        const char* origin;
    };
    // An accepted loopback value gives a plain http origin, with its port if it names one and none
    // added otherwise. Everything else gives the built-in origin, including the empty string and
    // "0127.0.0.1", whose leading zero is not accepted. Each case overwrites the setting of the
    // one before.
    for (const Case& c : {Case{"api.example.org:8443", "https://api.tavimo.com"},
                          Case{"api.example.org", "https://api.tavimo.com"},
                          Case{"127.0.0.1:5000", "http://127.0.0.1:5000"},
                          Case{"127.1.2.3", "http://127.1.2.3"},
                          Case{"localhost", "http://localhost"},
                          Case{"[::1]:8080", "http://[::1]:8080"},
                          Case{"127.evil.example", "https://api.tavimo.com"},
                          Case{"0127.0.0.1", "https://api.tavimo.com"},
                          Case{"", "https://api.tavimo.com"},
                          Case{"api.example.org/path", "https://api.tavimo.com"},
                          Case{"user@api.example.org", "https://api.tavimo.com"},
                          Case{"api.example.org:99999", "https://api.tavimo.com"},
                          Case{"https://api.example.org", "https://api.tavimo.com"}}) {
        UserDefaults::standard().setString("serviceApiHost", QString::fromLatin1(c.setting));
        EXPECT_EQ(ServiceHosts::origin(ServiceHost::api), QString::fromLatin1(c.origin)) << c.setting;
    }
}

TEST_F(ServiceHostsTest, MediaHostResolvesLikeTheOthers)
{
    EXPECT_STREQ(ServiceHosts::settingKey(ServiceHost::media), "serviceMediaHost");
    EXPECT_STREQ(ServiceHosts::overrideKey(ServiceHost::media), "ORVEL_HOST_MEDIA");
    // Tests run as a release build: the debug override is ignored.
    UserDefaults::standard().setString("ORVEL_HOST_MEDIA", QStringLiteral("127.0.0.1:9"));
    // The stored value is a loopback address that the setting key would accept, so it is the key
    // that gets it ignored, not the value.
    EXPECT_EQ(ServiceHosts::origin(ServiceHost::media), QStringLiteral("https://media.tavimo.com"));

    struct Case {
        const char* setting;
        const char* origin;
    };
    // The last case has a loopback address and is still refused: a setting is a host with an
    // optional port, never a URL with a scheme.
    for (const Case& c : {Case{"127.0.0.1:8123", "http://127.0.0.1:8123"},
                          Case{"cdn.example.org", "https://media.tavimo.com"},
                          Case{"127.evil.example:80", "https://media.tavimo.com"},
                          Case{"http://127.0.0.1:8123", "https://media.tavimo.com"}}) {
        UserDefaults::standard().setString("serviceMediaHost", QString::fromLatin1(c.setting));
        EXPECT_EQ(ServiceHosts::origin(ServiceHost::media), QString::fromLatin1(c.origin)) << c.setting;
    }
}

// A credential may travel only if scheme, host and port all match the current origin of the
// service it belongs to.
TEST_F(ServiceHostsTest, CredentialsGoOnlyToTheirOwnHost)
{
    // Moves the upload host alone; the API keeps its built-in origin.
    UserDefaults::standard().setString("serviceUploadHost", QStringLiteral("127.0.0.1:7000"));
    EXPECT_TRUE(ServiceHosts::mayCarryCredential(QUrl("https://api.tavimo.com/modern/x"), ServiceHost::api));
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("http://api.tavimo.com/modern/x"), ServiceHost::api));
    // The origin names no port, which for https means 443, so 444 is a different place.
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("https://api.tavimo.com:444/x"), ServiceHost::api));
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("https://other.example.org/x"), ServiceHost::api));
    // A known host, but of another service: the upload credential must not go to the API.
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("https://api.tavimo.com/x"), ServiceHost::upload));
    // Plain http is accepted here because the upload origin itself is http on loopback.
    EXPECT_TRUE(ServiceHosts::mayCarryCredential(QUrl("http://127.0.0.1:7000/files/a"), ServiceHost::upload));
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("http://127.0.0.1:7001/files/a"), ServiceHost::upload));
}

TEST_F(ServiceHostsTest, LoopbackIsDecidedByAddressNotByPrefix)
{
    struct Case {
        const char* host;
        bool loopback;
    };
    for (const Case& c : {Case{"localhost", true}, Case{"LocalHost", true}, Case{"127.0.0.1", true},
                          Case{"127.255.255.254", true}, Case{"127.1.2.3", true}, Case{"::1", true}, Case{"[::1]", true},
                          Case{"127.evil.example", false}, Case{"127.0.0.1.evil.example", false}, Case{"127.0.0", false},
                          Case{"127.0.0.256", false}, Case{"127.0.0.01", false}, Case{"127..0.1", false},
                          Case{"127.0.0.1x", false}, Case{"128.0.0.1", false}, Case{"10.0.0.1", false},
                          Case{"localhost.evil.example", false}, Case{"evil-localhost", false}, Case{"::2", false},
                          Case{"[::1]x", false}, Case{"", false}}) {
        EXPECT_EQ(ServiceHosts::isLoopbackHost(QString::fromLatin1(c.host)), c.loopback) << c.host;
    }

    // A name that merely starts like a loopback address is no local stand-in: the built-in host
    // stays, and a credential never travels to that name.
    UserDefaults::standard().setString("serviceUploadHost", QStringLiteral("127.evil.example"));
    EXPECT_EQ(ServiceHosts::origin(ServiceHost::upload), QStringLiteral("https://") + ServiceHosts::builtInHost(ServiceHost::upload));
    // Tried with http and https, so that the refusal cannot rest on the scheme alone.
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("http://127.evil.example/files/a"), ServiceHost::upload));
    EXPECT_FALSE(ServiceHosts::mayCarryCredential(QUrl("https://127.evil.example/files/a"), ServiceHost::upload));
    UserDefaults::standard().setString("serviceUploadHost", QStringLiteral("[::1]:7000"));
    EXPECT_EQ(ServiceHosts::origin(ServiceHost::upload), QStringLiteral("http://[::1]:7000"));
    // QUrl::host() gives an IPv6 address without brackets while the setting has them, so the
    // comparison must treat both forms as the same host.
    EXPECT_TRUE(ServiceHosts::mayCarryCredential(QUrl("http://[::1]:7000/files/a"), ServiceHost::upload));
}

TEST_F(ServiceHostsTest, PageBuilders)
{
    const QString base = QStringLiteral("https://acme.tavimo.com");
    EXPECT_EQ(ServiceHosts::mediaPageURL(QStringLiteral("h1"), base)->toString(), base + QStringLiteral("/medias/h1"));
    // Without a base the page is on the built-in web-app host.
    EXPECT_EQ(ServiceHosts::mediaPageURL(QStringLiteral("h1"))->toString(), QStringLiteral("https://app.tavimo.com/medias/h1"));
    // The target is escaped as a whole, its own "?" as %3F and "=" as %3D, so that it stays one
    // redirect_to value instead of mixing with the login page's query. The comparison needs
    // FullyEncoded, as the default form of toString() decodes some escapes.
    EXPECT_EQ(ServiceHosts::mediaCommentsURL(QStringLiteral("h-1"), base)->toString(QUrl::FullyEncoded),
              base + QStringLiteral("/login?redirect_to=https%3A%2F%2Facme.tavimo.com%2Fmedias%2Fh-1%2Fmanage%3Factive_tab%3Dcomments"));
    EXPECT_EQ(ServiceHosts::editorPageURL(QStringLiteral("h_1"))->toString(QUrl::FullyEncoded),
              QStringLiteral("https://app.tavimo.com/login?redirect_to=https%3A%2F%2Fapp.tavimo.com%2Feditor%3FhashedId%3Dh_1"));
    // Escapes follow the UTF-8 bytes, so é becomes %C3%A9; a space becomes %20 rather than a plus
    // sign, and the tilde stays as it is.
    EXPECT_EQ(ServiceHosts::loginRedirectURL(QString::fromUtf8("caf\xc3\xa9 ~x"), base)->toString(QUrl::FullyEncoded),
              base + QStringLiteral("/login?redirect_to=caf%C3%A9%20~x"));

    // Only an https base on the web-app host or one of its siblings; ids are single path segments.
    for (const char* bad : {"http://acme.tavimo.com", "https://evil.example", "https://acme.tavimo.com.evil.example",
                            "https://acme.tavimo.com/path", "https://user@acme.tavimo.com"})
        EXPECT_FALSE(ServiceHosts::mediaPageURL(QStringLiteral("h1"), QString::fromLatin1(bad))) << bad;
    // Put into the path, the first id would climb out of /medias/ and the empty one would name no
    // media. The percent sign is refused as well, since "%2e" stands for a dot once decoded.
    // Hyphens and underscores are fine, as "h-1" and "h_1" above show.
    for (const char* bad : {"x/../../folders/1", "", "a b", "a?b", "%2e"})
        EXPECT_FALSE(ServiceHosts::mediaPageURL(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(ServiceHosts::backgroundJobStatusURL(QStringLiteral("../x")));
    EXPECT_EQ(ServiceHosts::shareLinkURL(QStringLiteral("abc"))->toString(),
              QStringLiteral("https://api.tavimo.com/modern/medias/abc/share_link"));
}

// A tab already chosen is kept. Otherwise the parameter is added, after "&" if there is a query
// and after "?" if not. The last input has no scheme or host and comes back unchanged.
TEST_F(ServiceHostsTest, CommentsTab)
{
    EXPECT_EQ(ServiceHosts::commentsTabURL(QStringLiteral("https://a.b/m?active_tab=stats")), QStringLiteral("https://a.b/m?active_tab=stats"));
    EXPECT_EQ(ServiceHosts::commentsTabURL(QStringLiteral("https://a.b/m?x=1")), QStringLiteral("https://a.b/m?x=1&active_tab=comments"));
    EXPECT_EQ(ServiceHosts::commentsTabURL(QStringLiteral("https://a.b/m")), QStringLiteral("https://a.b/m?active_tab=comments"));
    EXPECT_EQ(ServiceHosts::commentsTabURL(QStringLiteral("/medias/x")), QStringLiteral("/medias/x"));
}

TEST(ServiceTexts, ResponseBodyDescription)
{
    EXPECT_EQ(ServiceHosts::responseBodyDescription({}), QStringLiteral("<empty body>"));
    // These two bytes are not valid UTF-8, so only their number is reported.
    EXPECT_EQ(ServiceHosts::responseBodyDescription(QByteArray("\xff\xfe", 2)), QStringLiteral("<binary 2 bytes>"));
    EXPECT_EQ(ServiceHosts::responseBodyDescription(QByteArray(256, 'a')), QString(256, QLatin1Char('a')));
    EXPECT_EQ(ServiceHosts::responseBodyDescription(QByteArray(257, 'a')), QString(256, QLatin1Char('a')) + QChar(0x2026));
    const QString twoByte(200, QChar(0xE9));
    // The ellipsis depends on the size in bytes, the cut on characters: 200 letters of two bytes
    // make 400 bytes, above 256, so the mark is added although all 200 letters remain.
    EXPECT_EQ(ServiceHosts::responseBodyDescription(twoByte.toUtf8()), twoByte + QChar(0x2026));
    // A four-byte character is never cut in half.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x8e\xa5").repeated(300);
    // 512 UTF-16 units are 256 characters here, as each of them takes a surrogate pair.
    EXPECT_EQ(ServiceHosts::responseBodyDescription(emoji.toUtf8()), emoji.left(512) + QChar(0x2026));
}

TEST(ServiceTexts, UserAgentNamesLinuxAndItsKernel)
{
    // The kernel release is reduced to its three numbers, from "6.1.0-18-amd64" to "6.1.0".
    EXPECT_EQ(ServiceHosts::userAgent(QStringLiteral("1.2"), QStringLiteral("45"), QStringLiteral("6.1.0-18-amd64"),
                                      QStringLiteral("x86_64"), QStringLiteral("com.tavimo.orvel")),
              QStringLiteral("TavimoDesktop/1.2+45 (Linux 6.1.0; x86_64; bundle=com.tavimo.orvel)"));
    // A missing third part is filled with 0, and text without a version becomes 0.0.0, so the user
    // agent keeps its shape on any kernel name.
    EXPECT_EQ(ServiceHosts::threePartVersion(QStringLiteral("6.8")), QStringLiteral("6.8.0"));
    EXPECT_EQ(ServiceHosts::threePartVersion(QStringLiteral("weird")), QStringLiteral("0.0.0"));
    // The real version and kernel differ between builds and machines, so only the fixed parts are
    // compared.
    EXPECT_TRUE(ServiceHosts::makeUserAgent().startsWith(QStringLiteral("TavimoDesktop/")));
    EXPECT_TRUE(ServiceHosts::makeUserAgent().contains(QStringLiteral(" (Linux ")));
}
