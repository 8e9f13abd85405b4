// The loopback listener of the browser sign-in, probed with raw HTTP over real sockets.

#include "auth/OAuthCallbackServer.h"

#include "TestSupport.h"

#include <QImage>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace orvel;

namespace {

constexpr const char* state = "S-state_1";

// Sends the pieces as separate writes and collects the whole answer until the server closes.
QByteArray exchange(quint16 port, const QList<QByteArray>& pieces)
{
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        // Let the piece reach the server before the next one, so it sees a partial head.
        EXPECT_TRUE(test::waitUntil([&] { return socket.bytesToWrite() == 0; }));
        test::processEvents();
    }
    EXPECT_TRUE(test::waitUntil([&] { return closed; }, std::chrono::seconds(10)));
    return answer;
}

QByteArray get(quint16 port, const QByteArray& target, const QByteArray& method = "GET")
{
    return exchange(port, {method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"});
}

// Waits on its own; the result lands in shared storage that outlives the test's frame.
QCoro::Task<> collect(OAuthCallbackServer* server, std::shared_ptr<std::optional<OAuthCallbackResult>> out)
{
    *out = co_await server->waitForCallback();
}

struct Listening {
    std::unique_ptr<OAuthCallbackServer> server = std::make_unique<OAuthCallbackServer>(state);
    quint16 port = 0;
    std::shared_ptr<std::optional<OAuthCallbackResult>> outcome = std::make_shared<std::optional<OAuthCallbackResult>>();
    std::optional<OAuthCallbackResult>& result = *outcome;

    Listening()
    {
        const auto started = server->startListening();
        port = std::get<quint16>(started);
        collect(server.get(), outcome);
    }
    bool waiting()
    {
        test::processEvents();
        return !result;
    }
};

bool isStatus(const QByteArray& answer, int status)
{
    return answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " ");
}

TEST(OAuthCallbackServer, BadRequestsGetTheInvalidRequestPageAndTheWaitGoesOn)
{
    Listening l;
    const QList<QByteArray> bad = {
        "/favicon.ico",
        "/callback?code=X",                               // no state
        "/callback?code=X&state=other",                   // wrong state
        "/callback?code=X&state=s-STATE_1",               // state compared exactly
        "/callback?code=X&state=S-state_1&state=S-state_1",  // a repeated name
        "/callback?code=X&code=Y&state=S-state_1",
    };
    for (const QByteArray& target : bad) {
        const QByteArray answer = get(l.port, target);
        EXPECT_TRUE(isStatus(answer, 400)) << target.constData();
        EXPECT_TRUE(answer.contains("<p class=\"body-text\">Invalid request</p>")) << target.constData();
    }
    EXPECT_TRUE(isStatus(exchange(l.port, {"GET\r\n\r\n"}), 400));  // no target
    EXPECT_TRUE(l.waiting());

    // A later correct callback still ends the wait, with the code decoded as a form value.
    const QByteArray answer = get(l.port, "/callback?code=a%2Bb%26c%3Dd%2Fe+f&state=S-state_1");
    EXPECT_TRUE(isStatus(answer, 200));
    EXPECT_TRUE(answer.contains("You're all set!"));
    ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<OAuthCallback>(*l.result));
    EXPECT_EQ(std::get<OAuthCallback>(*l.result), (OAuthCallback{"a+b&c=d/e f", state}));

    // The listener keeps answering; a second callback changes nothing.
    EXPECT_TRUE(isStatus(get(l.port, "/callback?code=Z&state=S-state_1"), 200));
    EXPECT_EQ(std::get<OAuthCallback>(*l.result).code, "a+b&c=d/e f");
}

// The state makes the callback, not the method or the path.
TEST(OAuthCallbackServer, AnyMethodAndPathWithTheStateIsTheCallback)
{
    for (const QByteArray& request : {QByteArray("POST /other?code=X&state=S-state_1 HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                      QByteArray("HEAD /?state=S-state_1&code=X HTTP/1.0\r\n\r\n")}) {
        Listening l;
        EXPECT_TRUE(isStatus(exchange(l.port, {request}), 200)) << request.constData();
        ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
        ASSERT_TRUE(std::holds_alternative<OAuthCallback>(*l.result));
        EXPECT_EQ(std::get<OAuthCallback>(*l.result), (OAuthCallback{"X", state}));
    }
}

// The page is set in Inter, which the listener itself serves from the program's copy.
TEST(OAuthCallbackServer, ThePageTakesItsTypefaceFromTheListener)
{
    Listening l;
    const QByteArray answer = get(l.port, "/callback?code=C&state=S-state_1");
    for (const QByteArray& font : {QByteArray("/fonts/Inter-Regular.otf"), QByteArray("/fonts/Inter-Medium.otf")}) {
        EXPECT_TRUE(answer.contains("url(\"" + font + "\")")) << font.constData();
        const QByteArray served = get(l.port, font);
        ASSERT_TRUE(isStatus(served, 200)) << font.constData() << ": " << served.left(60).constData();
        EXPECT_TRUE(served.contains("Content-Type: font/otf\r\n"));
        EXPECT_EQ(served.mid(served.indexOf("\r\n\r\n") + 4, 4), QByteArray("OTTO"));  // an OpenType font with outlines
    }
    ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
    EXPECT_EQ(std::get<OAuthCallback>(*l.result).code, "C");
    // Serving the page's font is not a callback: the wait goes on.
    Listening waiting;
    EXPECT_TRUE(isStatus(get(waiting.port, "/fonts/Inter-Regular.otf"), 200));
    EXPECT_TRUE(waiting.waiting());
    EXPECT_TRUE(isStatus(get(waiting.port, "/fonts/Inter-Bold.otf"), 400));
    EXPECT_TRUE(waiting.waiting());
}

// The request is judged on one read: a request line cut short is answered as it stands,
// and a long head is judged by the request line at its start.
TEST(OAuthCallbackServer, TheRequestIsJudgedOnASingleRead)
{
    Listening l;
    const QByteArray cut = exchange(l.port, {"GET /callback?code=C&st"});
    EXPECT_TRUE(isStatus(cut, 400));
    EXPECT_TRUE(cut.contains("Invalid request"));
    EXPECT_TRUE(l.waiting());

    const QByteArray head = "GET /callback?code=C&state=S-state_1 HTTP/1.1\r\nX-Pad: " + QByteArray(70 * 1024, 'a');
    const QByteArray answer = exchange(l.port, {head});
    EXPECT_TRUE(answer.isEmpty() || isStatus(answer, 200)) << answer.left(40).constData();
    ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
    EXPECT_EQ(std::get<OAuthCallback>(*l.result).code, "C");
}

TEST(OAuthCallbackServer, ServerErrorsEndTheWaitAndStopTheListener)
{
    struct Case {
        QByteArray query;
        OAuthError expected;
        QByteArray shown;
    };
    const Case cases[] = {
        {"error=access_denied&state=S-state_1", {OAuthError::Kind::userCancelled, {}}, "access_denied"},
        {"error=server_error&error_description=Try+later&state=S-state_1",
         {OAuthError::Kind::tokenExchangeFailed, "Try later"}, "Try later"},
        {"state=S-state_1", {OAuthError::Kind::invalidResponse, {}}, "Missing authorization code"},
        {"error=x&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E&state=S-state_1",
         {OAuthError::Kind::tokenExchangeFailed, "<script>alert(1)</script>"}, "&lt;script&gt;alert(1)&lt;/script&gt;"},
    };
    for (const Case& c : cases) {
        Listening l;
        const QByteArray answer = get(l.port, "/callback?" + c.query);
        EXPECT_TRUE(isStatus(answer, 400));
        EXPECT_TRUE(answer.contains("<p class=\"body-text\">" + c.shown + "</p>")) << answer.constData();
        EXPECT_FALSE(answer.contains("<script>alert"));
        ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
        const auto* error = std::get<AuthError>(*l.result).oauthError();
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_FALSE(l.server->isListening());
    }
}

// The page's logo and its tab icon are the program's own icon, as a PNG inside the page.
TEST(OAuthCallbackServer, ThePageShowsTheProgramsIcon)
{
    Listening l;
    const QByteArray page = get(l.port, "/callback?code=C&state=S-state_1");
    const QByteArray prefix = "<img class=\"logo\" src=\"data:image/png;base64,";
    const qsizetype at = page.indexOf(prefix);
    ASSERT_GE(at, 0) << page.constData();
    const qsizetype from = at + prefix.size();
    const QByteArray base64 = page.mid(from, page.indexOf('"', from) - from);
    EXPECT_TRUE(page.contains("<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64," + base64 + "\">"));
    const QByteArray png = QByteArray::fromBase64(base64);
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n"));
    const QImage icon = QImage::fromData(png, "PNG");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(128, 128));
    // The icon's blue tile fills its middle: not the lettered stand-in of a page without an icon.
    const QColor middle = icon.pixelColor(64, 40);
    EXPECT_GT(middle.blue(), 150) << middle.name().toStdString();
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_FALSE(page.contains("<div class=\"logo logo-fallback\">"));
}

TEST(OAuthCallbackServer, ResponseIsThePageWithItsLengthAndLoadsNothingFromOutside)
{
    Listening l;
    const QByteArray answer = get(l.port, "/callback?code=C&state=S-state_1");
    const int split = answer.indexOf("\r\n\r\n");
    const QByteArray head = answer.left(split);
    const QByteArray page = answer.mid(split + 4);
    EXPECT_TRUE(head.contains("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(head.contains("Content-Length: " + QByteArray::number(page.size())));
    EXPECT_TRUE(head.contains("Connection: close"));
    EXPECT_EQ(head.count("\r\n"), 3) << head.toStdString();
    EXPECT_FALSE(page.contains("http://"));
    EXPECT_FALSE(page.contains("https://"));
    EXPECT_FALSE(page.contains("<link rel=\"stylesheet\""));
}

TEST(OAuthCallbackServer, ListensOnLoopbackOnlyInTheHighRange)
{
    OAuthCallbackServer server(state);
    const auto started = server.startListening();
    ASSERT_TRUE(std::holds_alternative<quint16>(started));
    const quint16 port = std::get<quint16>(started);
    EXPECT_GE(port, 49152);
    const QByteArray listening = test::runProgram("ss", {"-Hltn", QStringLiteral("sport = :%1").arg(port)});
    QSet<QByteArray> local;  // the local-address column of each listening socket
    for (const QByteArray& line : listening.split('\n'))
        if (const auto fields = line.simplified().split(' '); fields.size() >= 4)
            local << fields[3];
    const QByteArray p = QByteArray::number(port);
    EXPECT_TRUE(local.contains("127.0.0.1:" + p)) << listening.constData();
    local.remove("127.0.0.1:" + p);
    local.remove("[::1]:" + p);
    EXPECT_TRUE(local.isEmpty()) << listening.constData();
    server.stop();
    EXPECT_TRUE(test::runProgram("ss", {"-Hltn", QStringLiteral("sport = :%1").arg(port)}).trimmed().isEmpty());

    for (int i = 0; i < 2000; ++i) {
        const quint16 drawn = OAuthCallbackServer::randomPort();
        ASSERT_GE(drawn, 49152);
    }
}

TEST(OAuthCallbackServer, FiveTakenPortsFailTheStart)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    OAuthCallbackServer server(state);
    int tries = 0;
    server.setPortSource([&] {
        ++tries;
        return occupant.serverPort();
    });
    const auto started = server.startListening();
    ASSERT_TRUE(std::holds_alternative<AuthError>(started));
    EXPECT_TRUE(std::get<AuthError>(started).is(OAuthError::Kind::serverStartFailed));
    EXPECT_EQ(tries, 5);
    EXPECT_TRUE(std::get<AuthError>(QCoro::waitFor(server.waitForCallback())).is(OAuthError::Kind::serverStartFailed));
}

TEST(OAuthCallbackServer, StopEndsTheWaitAsCancelledAndAStoppedServerCannotWait)
{
    Listening l;
    l.server->stop();
    ASSERT_TRUE(test::waitUntil([&] { return l.result.has_value(); }));
    EXPECT_TRUE(std::get<AuthError>(*l.result).isCancellation());
    EXPECT_TRUE(std::get<AuthError>(QCoro::waitFor(l.server->waitForCallback())).is(OAuthError::Kind::serverStartFailed));
}

} // namespace

namespace {

// Not a check: writes the success page and a hostile failure page for a person to look at
// (scripts/render-signin-pages.sh). Runs only when ORVEL_SIGNIN_PAGE_DIR names a folder.
TEST(SignInPages, WriteForReview)
{
    const QString dir = qEnvironmentVariable("ORVEL_SIGNIN_PAGE_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "ORVEL_SIGNIN_PAGE_DIR not set";
    const QString hostile = QStringLiteral("<script>alert('x')</script><img src=https://example.invalid/x.png> \"quoted\"");
    ASSERT_TRUE(test::writeFile(dir + "/success.html", OAuthCallbackServer::resultPage(true, {}, std::nullopt)));
    ASSERT_TRUE(test::writeFile(dir + "/failure.html", OAuthCallbackServer::resultPage(false, hostile, std::nullopt)));
}

} // namespace

namespace {

TEST(OAuthCallbackServer, CallbackBeforeTheWaitIsKeptForIt)
{
    // A fast browser can be back before the flow starts waiting.
    OAuthCallbackServer server(state);
    const quint16 port = std::get<quint16>(server.startListening());
    EXPECT_TRUE(isStatus(get(port, "/callback?code=early&state=S-state_1"), 200));
    EXPECT_TRUE(isStatus(get(port, "/callback?code=later&state=S-state_1"), 200));
    const auto result = QCoro::waitFor(server.waitForCallback());
    ASSERT_TRUE(std::holds_alternative<OAuthCallback>(result));
    EXPECT_EQ(std::get<OAuthCallback>(result).code, "early");
}

} // namespace
