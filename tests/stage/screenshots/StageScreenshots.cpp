// Writes PNGs of the stage background panel for scripts/screenshots.sh: the gradient tab (linear
// and mesh), the shared colour dialog, the presets, the image tab (empty, uploads, tile, an import
// error, built-in images, a failed built-in download), light and dark. The built-in images come
// through the real download path from a media host on 127.0.0.1.

#include "design/OrvelAppearance.h"
#include "platform/UserDefaults.h"
#include "service/ServiceHosts.h"
#include "stage/ArrowScrollRow.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPanel.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QBuffer>
#include "design/OrvelColorPanel.h"
#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>

#include <cstdio>

using namespace orvel;

namespace {

using shots::settle;

void shoot(QWidget* window, const QString& name)
{
    settle();
    shots::save(shots::grabWindow(window), name);
}

void scheme(OrvelScheme s)
{
    OrvelAppearance::shared().setOverride(s);
    qApp->setPalette(OrvelAppearance::palette(s));
    settle(200);
}

QImage picture(QColor a, QColor b, int w = 640, int h = 360)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(w * (0.2 + 0.15 * i), h * 0.5), 30 + 8 * i, 30 + 8 * i);
    return image;
}

// The hosting service's media host on 127.0.0.1: one GET per connection, the built-in images by
// path, or 503 for everything while `failing`.
class MediaHost {
public:
    MediaHost()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                auto* request = new QByteArray;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
                    request->append(s->readAll());
                    if (!request->contains("\r\n\r\n"))
                        return;
                    const QString path = QString::fromLatin1(request->split(' ').value(1));
                    const QByteArray body = failing ? QByteArray() : files.value(path);
                    const QByteArray status = body.isEmpty() ? (failing ? "503 Service Unavailable" : "404 Not Found") : "200 OK";
                    ++served;
                    s->write("HTTP/1.0 " + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [s, request] {
                    delete request;
                    s->deleteLater();
                });
            }
        });
    }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    QHash<QString, QByteArray> files;  // by path
    bool failing = false;
    int served = 0;
};

StageBackgroundPanel* openPanel(const StageBackground& background)
{
    auto* panel = new StageBackgroundPanel(background, [] {}, ServiceHosts::origin(ServiceHost::media));
    panel->setWindowTitle(QStringLiteral("Background"));
    panel->resize(300, 640);
    panel->move(60, 40);
    panel->show();
    panel->setFocus();
    settle(400);
    return panel;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    // The built-in images, served as the media host serves them; the panel downloads and caches
    // them through the store.
    MediaHost media;
    if (!media.server.isListening()) {
        std::fprintf(stderr, "the media host could not listen on 127.0.0.1\n");
        return 1;
    }
    UserDefaults::standard().setString(ServiceHosts::settingKey(ServiceHost::media), media.hostAndPort());
    const QColor builtInColours[][2] = {{"#1d2b64", "#f8cdda"}, {"#0f2027", "#2c5364"}, {"#ee9ca7", "#ffdde1"},
                                        {"#355c7d", "#c06c84"}, {"#134e5e", "#71b280"}, {"#614385", "#516395"},
                                        {"#e96443", "#904e95"}};
    for (int i = 0; i < StageBackgroundImageStore::builtInPaths().size(); ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture(builtInColours[i % 7][0], builtInColours[i % 7][1]).save(&buffer, "PNG");
        media.files.insert(StageBackgroundImageStore::builtInPaths()[i], png);
    }
    const int builtInCount = int(media.files.size());

    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        scheme(s);
        const QString suffix = s == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        auto* panel = openPanel(StageBackground::defaultBackground());
        shoot(panel, QStringLiteral("01-gradient-linear") + suffix);
        panel->selectGradientKind(StageBackgroundPanel::GradientKind::mesh);
        shoot(panel, QStringLiteral("02-gradient-mesh") + suffix);
        panel->applyMesh(QStringLiteral("#F2A65A"));
        shoot(panel, QStringLiteral("03-mesh-preset-applied") + suffix);
        // The colour dialog opened from the chip (a tab left behind stays hidden until deleted).
        EditorColorWell* well = nullptr;
        for (auto* w : panel->findChildren<EditorColorWell*>())
            if (w->isVisible())
                well = w;
        if (well) {
            well->openColorPanel();
            OrvelColorPanel* dialog = OrvelColorPanel::shared();
            dialog->move(380, 40);
            settle(500);
            shoot(dialog, QStringLiteral("04-color-dialog") + suffix);
            dialog->close();
        }
        panel->selectTab(StageBackgroundPanel::Tab::image);
        panel->resize(300, 520);
        // The first showing downloads the row one image at a time; later ones read the cache.
        shots::waitUntil([&] { return media.served >= builtInCount; }, 20000);
        shoot(panel, QStringLiteral("05-image-empty") + suffix);
        // The last of the seven, scrolled to: every one came through.
        for (auto* row : panel->findChildren<ArrowScrollRow*>()) {
            if (!row->isVisible())
                continue;  // a tab left behind, deleted later
            row->scrollToEnd();
            shoot(panel, QStringLiteral("05b-image-built-ins-end") + suffix);
            row->scrollToStart();
        }
        delete panel;
    }

    // Uploads, tile mode and an import error.
    const QString work = QDir::temp().filePath(QStringLiteral("stage-shots"));
    QDir().mkpath(work);
    const QString a = QDir(work).filePath(QStringLiteral("beach.png"));
    const QString b = QDir(work).filePath(QStringLiteral("desk.png"));
    picture(QColor("#f6d365"), QColor("#fda085")).save(a);
    picture(QColor("#84fab0"), QColor("#8fd3f4"), 400, 300).save(b);
    const QString bad = QDir(work).filePath(QStringLiteral("notes.txt"));
    QFile f(bad);
    if (f.open(QIODevice::WriteOnly))
        f.write("not a picture");
    f.close();
    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        scheme(s);
        const QString suffix = s == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        auto* panel = openPanel(StageBackground::defaultBackground());
        panel->selectTab(StageBackgroundPanel::Tab::image);
        panel->importImageFile(a);
        panel->importImageFile(b);
        panel->resize(300, 700);
        shoot(panel, QStringLiteral("06-image-uploads") + suffix);
        panel->setImageMode(StageImageMode::tile);
        shoot(panel, QStringLiteral("07-image-tile") + suffix);
        panel->importImageFile(bad);
        shoot(panel, QStringLiteral("08-image-error") + suffix);
        const QUrl first = panel->builtInURLs().front();
        panel->selectBuiltIn(first);
        settle(600);
        shoot(panel, QStringLiteral("09-image-built-in") + suffix);
        delete panel;
        for (const QString& name : StageBackgroundImageStore::uploadedFilenames())
            StageBackgroundImageStore::removeImage(name);
    }

    // A media host that fails: the row keeps its placeholders and a click says so.
    media.failing = true;
    for (const QUrl& url : StageBackgroundImageStore::builtInURLs(ServiceHosts::origin(ServiceHost::media)))
        StageBackgroundImageStore::removeImage(StageBackgroundImageStore::cacheName(url));
    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        scheme(s);
        const QString suffix = s == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        auto* panel = openPanel(StageBackground::defaultBackground());
        panel->selectTab(StageBackgroundPanel::Tab::image);
        panel->resize(300, 520);
        const int before = media.served;
        panel->selectBuiltIn(panel->builtInURLs().front());
        shots::waitUntil([&] { return panel->imageImportError().has_value(); }, 20000);
        // The row's own attempts have failed too.
        shots::waitUntil([&] { return media.served >= before + builtInCount; }, 20000);
        shoot(panel, QStringLiteral("10-image-download-failed") + suffix);
        delete panel;
    }
    return 0;
}
