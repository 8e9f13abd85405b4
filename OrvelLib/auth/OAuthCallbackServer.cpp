/*
 * Receives the browser's OAuth redirect on a random loopback port and hands its outcome to a
 * waiting coroutine. startListening() comes first; each accepted socket then goes through
 * handleConnection() to handleRequest(), which serves a font, refuses the request or settles the
 * sign-in. An outcome travels through resume() to the continuation left by waitForCallback(), or
 * is kept in m_early if nobody waits yet. fail() delivers an error and closes the listeners, while
 * after a success they stay open until stop(). The result page is built in memory, with its icon
 * embedded.
 */
#include "auth/OAuthCallbackServer.h"

#include "core/BundleInfo.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <map>

namespace orvel {

namespace {

// toHtmlEscaped() leaves the apostrophe alone; replacing it too makes the text fit for attributes
// in either kind of quotes.
QString htmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

// The decoded query items. When a name comes twice the first value stays and repeated is set, so
// the caller can refuse the request instead of choosing between them.
struct ParsedQuery {
    std::map<QString, QString> values;
    bool repeated = false;
};

// Form-style query: "+" is a space, then percent-decoding; items without "=" are skipped.
ParsedQuery parseQuery(const QByteArray& query)
{
    ParsedQuery parsed;
    for (const QByteArray& item : query.split('&')) {
        const int equals = item.indexOf('=');
        // An empty query splits into one empty item, which is skipped here and leaves the map
        // empty.
        if (equals < 0)
            continue;
        auto decode = [](QByteArray part) {
            // The plus signs must go before percent-decoding, or a decoded "%2B" would turn into a
            // space as well: "a+b%2Bc" becomes "a b+c".
            part.replace('+', ' ');
            return QUrl::fromPercentEncoding(part);
        };
        const QString name = decode(item.left(equals));
        // Only the first "=" separates, so "a=b=c" gives the value "b=c". Names are compared after
        // decoding, so "st%61te" repeats "state".
        if (!parsed.values.emplace(name, decode(item.mid(equals + 1))).second)
            parsed.repeated = true;
    }
    return parsed;
}

// Inter comes from the program's own copy, served by this listener: the page asks nothing of
// another host.
const char* fontFaces = R"CSS(
@font-face { font-family: "Inter"; font-style: normal; font-weight: 400; font-display: swap;
  src: url("/fonts/Inter-Regular.otf") format("opentype"); }
@font-face { font-family: "Inter"; font-style: normal; font-weight: 500; font-display: swap;
  src: url("/fonts/Inter-Medium.otf") format("opentype"); }
)CSS";

// The typefaces the page may load: target path and file name among the program's resources.
std::optional<QString> fontFileFor(const QByteArray& target)
{
    // The whole target is compared with fixed names, so text from the request never becomes part
    // of a file name.
    if (target == "/fonts/Inter-Regular.otf")
        return QStringLiteral("Inter-Regular");
    if (target == "/fonts/Inter-Medium.otf")
        return QStringLiteral("Inter-Medium");
    return std::nullopt;
}

// The result page's style sheet. %HEADLINE% is a placeholder that resultPage() must replace before
// the text is valid CSS.
const char* pageStyle = R"CSS(
:root { --brand-blue: #2949e5; --text-primary: #202024; --text-secondary: #64646a; --success-green: #1e8106;
  --error-red: #e5484d; --surface: #fcfcfd; --headline-color: %HEADLINE%; }
* { box-sizing: border-box; }
body { min-height: 100vh; margin: 0; padding: 24px; display: flex; align-items: center; justify-content: center;
  font-family: "Inter", system-ui, -apple-system, "Segoe UI", "Cantarell", "Noto Sans", "DejaVu Sans", sans-serif;
  background: linear-gradient(135deg, #667eea 0%, #764ba2 25%, #f093fb 50%, #f5576c 75%, #4facfe 100%);
  background-size: 400% 400%; animation: gradient 15s ease infinite; }
@keyframes gradient { 0% { background-position: 0% 50%; } 50% { background-position: 100% 50%; } 100% { background-position: 0% 50%; } }
.card { background: var(--surface); border-radius: 16px; padding: 48px 40px; text-align: center; max-width: 400px; width: 100%;
  box-shadow: 0 1px 3px rgba(0,0,0,0.08), 0 8px 24px rgba(0,0,0,0.12), 0 24px 64px rgba(0,0,0,0.16);
  animation: rise 0.4s ease-out both; }
@keyframes rise { from { opacity: 0; transform: translateY(20px); } to { opacity: 1; transform: translateY(0); } }
.logo { width: 64px; height: 64px; border-radius: 14px; box-shadow: 0 2px 8px rgba(0,0,0,0.15); margin: 0 auto 24px; display: block; }
.logo-fallback { display: flex; align-items: center; justify-content: center; color: #fff; font-size: 28px; font-weight: 600;
  background: linear-gradient(135deg, #2949e5, #54BBFF); }
.status-icon { width: 24px; height: 24px; display: block; margin: 0 auto 16px; animation: pop 0.5s ease 0.3s both; }
@keyframes pop { 0% { transform: scale(1); } 50% { transform: scale(1.1); } 100% { transform: scale(1); } }
.checkmark { stroke-dasharray: 20; stroke-dashoffset: 20; animation: draw 0.4s ease 0.4s forwards; }
@keyframes draw { to { stroke-dashoffset: 0; } }
h1 { font-size: 24px; font-weight: 600; color: var(--headline-color); margin: 0 0 12px; letter-spacing: -0.02em; }
.body-text { font-size: 16px; font-weight: 400; color: var(--text-secondary); line-height: 1.5; margin: 0; overflow-wrap: anywhere; }
.help-text { font-size: 14px; color: var(--text-secondary); margin: 16px 0 0; padding-top: 16px; border-top: 1px solid #e5e5e5; }
#confetti { position: fixed; inset: 0; pointer-events: none; overflow: hidden; }
.piece { position: absolute; top: -10px; animation-name: fall; animation-timing-function: linear; animation-fill-mode: forwards; }
@keyframes fall { from { transform: translateY(0) rotate(0deg) scale(1); opacity: 1; }
  to { transform: translateY(100vh) rotate(720deg) scale(0.5); opacity: 0; } }
@media (prefers-color-scheme: dark) {
  .card { background: #1a1a1e; } h1 { color: #f0f0f2; } h1.error { color: #ff6b6b; }
  .body-text, .help-text { color: #a0a0a6; } .help-text { border-top-color: #333; } }
)CSS";

const char* confettiScript = R"JS(
(function () {
  var box = document.getElementById('confetti');
  var colors = ['#2949e5', '#54BBFF', '#7B68EE', '#4169E1', '#f093fb', '#f5576c', '#4facfe', '#FFD700'];
  var shapes = [[10, 10, '50%'], [10, 10, '2px'], [8, 20, '2px']];
  for (var i = 0; i < 150; i++) {
    var p = document.createElement('div');
    var s = shapes[Math.floor(Math.random() * shapes.length)];
    p.className = 'piece';
    p.style.width = s[0] + 'px'; p.style.height = s[1] + 'px'; p.style.borderRadius = s[2];
    p.style.background = colors[Math.floor(Math.random() * colors.length)];
    p.style.left = (Math.random() * window.innerWidth) + 'px';
    p.style.animationDuration = (2 + Math.random() * 3) + 's';
    p.style.animationDelay = (Math.random() * 0.5) + 's';
    box.appendChild(p);
  }
  setTimeout(function () { box.remove(); }, 6000);
})();
)JS";

} // namespace

OAuthCallbackServer::OAuthCallbackServer(QString expectedState, QObject* parent)
    : QObject(parent), m_expectedState(std::move(expectedState)), m_portSource(&OAuthCallbackServer::randomPort)
{
}

OAuthCallbackServer::~OAuthCallbackServer()
{
    // A coroutine still waiting ends as cancelled rather than staying suspended for good.
    stop();
}

quint16 OAuthCallbackServer::randomPort()
{
    // Shifting 16 random bits right by two leaves 14, and 0xC000 sets the top two, so the port
    // lies between 49152 and 65535. For example, 0x1234 becomes 0x048D and then 0xC48D, port
    // 50317.
    const quint16 bits = quint16(QRandomGenerator::system()->generate() & 0xFFFF);
    return quint16(0xC000 | (bits >> 2));
}

bool OAuthCallbackServer::isListening() const
{
    // The IPv4 listener alone decides, because the IPv6 one is optional.
    return m_listener && m_listener->isListening();
}

// Tries up to startAttempts ports and returns the first one that can be used, or serverStartFailed
// when none can. A port counts as usable when IPv4 loopback could be bound and IPv6 loopback is
// not already in use.
std::variant<quint16, AuthError> OAuthCallbackServer::startListening()
{
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        const quint16 port = m_portSource();
        // Loopback only: the code must not be reachable from other machines.
        auto* v4 = new QTcpServer(this);
        if (!v4->listen(QHostAddress::LocalHost, port)) {
            delete v4;
            continue;
        }
        auto* v6 = new QTcpServer(this);
        if (!v6->listen(QHostAddress::LocalHostIPv6, port)) {
            // Read before the delete below, as the error belongs to the server object. Any error
            // other than an address in use, such as a machine without IPv6, leaves the IPv4
            // listener to work alone.
            const bool taken = v6->serverError() == QAbstractSocket::AddressInUseError;
            delete v6;
            v6 = nullptr;
            if (taken) {  // "localhost" may resolve to ::1 first: someone else must not own it
                delete v4;
                continue;
            }
        }
        // Handlers are attached once the port is settled, so a discarded attempt never has any. No
        // connection is missed, since Qt announces them from the event loop, which does not run in
        // between.
        for (QTcpServer* server : {v4, v6}) {
            if (!server)
                continue;
            // One signal can stand for several pending connections, so the queue is emptied each
            // time.
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket* socket = server->nextPendingConnection())
                    handleConnection(socket);
            });
            // A listener that can no longer accept ends the whole sign-in, rather than leaving the
            // caller to wait for a redirect that cannot arrive.
            connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
                fail(AuthError::oauth(OAuthError::Kind::serverStartFailed));
            });
        }
        m_listener = v4;
        m_listenerIPv6 = v6;
        m_port = port;
        return port;
    }
    return AuthError::oauth(OAuthError::Kind::serverStartFailed);
}

QCoro::Task<OAuthCallbackResult> OAuthCallbackServer::waitForCallback()
{
    // The browser may answer before anyone waits. The stored outcome is checked before the
    // listener, so it can still be collected after stop(), and it is handed out once.
    if (m_early) {
        OAuthCallbackResult early = std::move(*m_early);
        m_early.reset();
        co_return early;
    }
    // With nothing listening no request could ever complete the wait, so it fails at once.
    if (!isListening())
        co_return AuthError::oauth(OAuthError::Kind::serverStartFailed);
    // A named awaiter: GCC 12 mis-destroys a temporary one inside co_await.
    AwaitCallback<OAuthCallbackResult> callback([this](std::function<void(OAuthCallbackResult)> done) {
        // One wait at a time: a replaced wait ends as cancelled instead of hanging.
        auto previous = std::exchange(m_continuation, std::move(done));
        // The older waiter is called on a later turn, when the new continuation is already in
        // place.
        if (previous)
            runOnMain([previous = std::move(previous)] { previous(AuthError(CancellationError{})); });
    });
    OAuthCallbackResult result = co_await callback;
    co_return result;
}

// Delivers an outcome to the waiting coroutine, or keeps it for a later waitForCallback(). The
// continuation is taken out of the member first, so a second outcome cannot call it again.
void OAuthCallbackServer::resume(OAuthCallbackResult result)
{
    auto continuation = std::exchange(m_continuation, nullptr);
    if (!continuation) {
        // Without a waiter the first real outcome is kept and later ones are dropped. A
        // cancellation is not kept, so the resume() inside stop() leaves no stale result behind.
        const bool cancelled = std::holds_alternative<AuthError>(result) && std::get<AuthError>(result).isCancellation();
        if (!m_delivered && !cancelled) {
            m_early = std::move(result);
            m_delivered = true;
        }
        return;
    }
    m_delivered = true;
    // Resumed on a later turn of the loop, so the flow never runs inside our socket handlers.
    runOnMain([continuation = std::move(continuation), result = std::move(result)] { continuation(result); });
}

void OAuthCallbackServer::stop()
{
    for (QTcpServer* server : {m_listener.data(), m_listenerIPv6.data()}) {
        if (server) {
            // stop() can be reached from a signal of this very listener, through acceptError and
            // fail(), so the object must outlive the current call.
            server->close();
            server->deleteLater();
        }
    }
    m_listener = nullptr;
    m_listenerIPv6 = nullptr;
    // Does nothing for a wait that has already been answered, as its continuation is gone by then.
    resume(AuthError(CancellationError{}));
}

void OAuthCallbackServer::fail(const AuthError& error)
{
    // The error goes first: stop() resumes with a cancellation, which would otherwise reach the
    // waiter in place of the real cause.
    resume(error);
    stop();
}

void OAuthCallbackServer::handleConnection(QTcpSocket* socket)
{
    // Qt makes an accepted socket a child of its listener. Moved here, it survives the listener's
    // deletion in stop(), so an error page sent just before fail() can still be written out.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // One read: the request is judged on what it returns, and nothing more is read from it.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // Later data on the same socket must not start a second judgement and a second reply.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        const QByteArray data = socket->read(maxReadBytes);
        if (data.isEmpty() || QString::fromUtf8(data).toUtf8() != data) {  // nothing, or not UTF-8: no answer
            socket->abort();
            return;
        }
        handleRequest(data, socket);
    });
}

void OAuthCallbackServer::handleRequest(const QByteArray& request, QTcpSocket* socket)
{
    auto badRequest = [&] { sendResponse(socket, false, QStringLiteral("Invalid request"), 400); };
    // Takes the request line, or all the data if there is no line break. "GET
    // /callback?code=abc&state=xyz HTTP/1.1" gives "/callback?code=abc&state=xyz" as its second
    // piece.
    const QByteArray line = request.left(request.indexOf("\r\n") < 0 ? request.size() : request.indexOf("\r\n"));
    const QList<QByteArray> pieces = line.split(' ');
    if (pieces.size() < 2)
        return badRequest();
    // The method, the path and the version are not looked at: the state is what makes the callback.
    const QByteArray& target = pieces[1];
    // Must come before the state check, since the page's font requests carry no state.
    if (const auto font = fontFileFor(target))
        return sendFont(socket, *font);
    // The URL serves as a validity check only; the values are taken from the raw target below.
    const QUrl url(QStringLiteral("http://localhost") + QString::fromUtf8(target), QUrl::StrictMode);
    if (!url.isValid())
        return badRequest();
    // The query as it came, not as the URL would re-encode it: "+" and "%2B" differ in a form value.
    const int question = target.indexOf('?');
    const int fragment = target.indexOf('#', question < 0 ? 0 : question);
    // In "/cb?state=x#y" the question mark is at 3 and the hash at 11, so 7 bytes from position 4
    // are taken: "state=x". Without a hash, -1 takes everything to the end.
    const QByteArray rawQuery = question < 0 ? QByteArray()
                                             : target.mid(question + 1, fragment < 0 ? -1 : fragment - question - 1);
    const ParsedQuery query = parseQuery(rawQuery);
    // With a name given twice it would be unclear which value counts. The request is refused, but
    // the wait goes on.
    if (query.repeated)
        return badRequest();
    const auto value = [&](const char* name) -> std::optional<QString> {
        const auto it = query.values.find(QLatin1String(name));
        return it == query.values.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    const auto state = value("state");
    // A request without the expected state is answered with 400 and does not touch the wait, so a
    // stray one, such as a browser asking for /favicon.ico, cannot end the sign-in. Everything
    // below may therefore settle the outcome.
    if (!state || *state != m_expectedState)
        return badRequest();
    if (const auto error = value("error")) {
        // The page and the error carry the server's description, or the bare error code if there
        // is none.
        const QString message = value("error_description").value_or(*error);
        sendResponse(socket, false, message, 400);
        // Refusing consent in the browser arrives as "access_denied" and counts as the user's own
        // cancellation; other codes become a failed exchange.
        fail(*error == QLatin1String("access_denied")
                 ? AuthError::oauth(OAuthError::Kind::userCancelled)
                 : AuthError::oauth(OAuthError::Kind::tokenExchangeFailed, message));
        return;
    }
    if (const auto code = value("code")) {
        sendResponse(socket, true, {}, 200);
        // The listeners are left open here, unlike in fail(), so the success page can still fetch
        // its fonts until stop() is called.
        resume(OAuthCallback{*code, *state});
        return;
    }
    // The state was right but neither a code nor an error came with it, so the sign-in ends as an
    // invalid response.
    sendResponse(socket, false, QStringLiteral("Missing authorization code"), 400);
    fail(AuthError::oauth(OAuthError::Kind::invalidResponse));
}

void OAuthCallbackServer::sendResponse(QTcpSocket* socket, bool success, const QString& message, int status)
{
    // The page is encoded before the header is written, because Content-Length below must count
    // UTF-8 bytes, not characters.
    const QByteArray page = resultPage(success, message, appIconDataURL());
    QByteArray response = status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(page.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += page;
    socket->write(response);
    socket->disconnectFromHost();  // closes once everything is written
}

void OAuthCallbackServer::sendFont(QTcpSocket* socket, const QString& name)
{
    QByteArray font;
    // A font that is missing, cannot be opened or is empty leaves the buffer empty, and the reply
    // becomes a 404 with length 0.
    if (const auto path = BundleInfo::resourceURL(name, QStringLiteral("otf"))) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly))
            font = file.readAll();
    }
    // Without the program's copy the page falls back to the system's fonts.
    QByteArray response = font.isEmpty() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
    if (!font.isEmpty())
        response += "Content-Type: font/otf\r\n";
    response += "Content-Length: " + QByteArray::number(font.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += font;
    socket->write(response);
    socket->disconnectFromHost();
}

std::optional<QString> OAuthCallbackServer::appIconDataURL()
{
    // The icon the program installs for itself, drawn at twice the page's 64 px for sharp
    // high-density screens.
    const auto path = BundleInfo::resourceURL(QStringLiteral("tavimo"), QStringLiteral("svg"));
    // Any failure on the way gives nothing, and resultPage() then draws a plain "T" in place of
    // the icon.
    if (!path)
        return std::nullopt;
    QSvgRenderer renderer(*path);
    if (!renderer.isValid())
        return std::nullopt;
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the icon is drawn over it.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved, so the drawing is complete
        // and nothing still paints on it.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    // Embedding the PNG in the page spares the browser another request to this listener.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Builds the complete HTML page piece by piece. Each piece has its placeholders filled before it
// is appended, so a "%1" inside a message or the style sheet is never taken for a placeholder. The
// message appears on the failure page only.
QByteArray OAuthCallbackServer::resultPage(bool success, const QString& message, const std::optional<QString>& iconDataURL)
{
    const QString colour = success ? QStringLiteral("#2949e5") : QStringLiteral("#e5484d");
    QString style = QString::fromUtf8(fontFaces) + QString::fromUtf8(pageStyle);
    // Sets the headline colour for the light scheme; the dark-scheme rules in pageStyle override
    // it.
    style.replace(QStringLiteral("%HEADLINE%"), success ? QStringLiteral("#202024") : QStringLiteral("#e5484d"));
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html += QStringLiteral("<title>%1</title>\n").arg(success ? QStringLiteral("Connected") : QStringLiteral("Connection Failed"));
    if (iconDataURL)
        html += QStringLiteral("<link rel=\"icon\" type=\"image/png\" href=\"%1\">\n").arg(htmlEscaped(*iconDataURL));
    html += QStringLiteral("<style>%1</style>\n</head>\n<body>\n").arg(style);
    // The container for the confetti script, which is added further down on success as well; the
    // two belong together.
    if (success)
        html += QStringLiteral("<div id=\"confetti\"></div>\n");
    html += QStringLiteral("<div class=\"card\">\n");
    if (iconDataURL)
        html += QStringLiteral("<img class=\"logo\" src=\"%1\" width=\"64\" height=\"64\" alt=\"Tavimo\">\n").arg(htmlEscaped(*iconDataURL));
    else
        html += QStringLiteral("<div class=\"logo logo-fallback\">T</div>\n");
    html += QStringLiteral("<svg class=\"status-icon\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\">"
                           "<circle cx=\"12\" cy=\"12\" r=\"11\" stroke=\"%1\" stroke-width=\"2\"/>").arg(colour);
    if (success)
        html += QStringLiteral("<path class=\"checkmark\" d=\"M7 12.5L10.5 16L17 9\" stroke=\"%1\" stroke-width=\"2\" "
                               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>").arg(colour);
    else
        html += QStringLiteral("<path d=\"M8 8L16 16M16 8L8 16\" stroke=\"%1\" stroke-width=\"2\" stroke-linecap=\"round\"/>").arg(colour);
    html += QStringLiteral("</svg>\n");
    if (success) {
        html += QStringLiteral("<h1 class=\"\">You're all set!</h1>\n"
                               "<p class=\"body-text\">Close this tab and return to the app.</p>\n</div>\n");
        // Placed after the container, so the script finds it when it runs during loading.
        html += QStringLiteral("<script>%1</script>\n").arg(QString::fromUtf8(confettiScript));
    } else {
        html += QStringLiteral("<h1 class=\"error\">Something went wrong</h1>\n<p class=\"body-text\">%1</p>\n"
                               "<p class=\"help-text\">Something went wrong connecting your account. Please try again from the app.</p>\n</div>\n")
                    .arg(htmlEscaped(message));
    }
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

} // namespace orvel
