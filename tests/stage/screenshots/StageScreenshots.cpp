// Writes PNGs of the stage background panel for scripts/screenshots.sh: the gradient tab (linear
// and mesh), the shared colour dialog, the presets, the image tab (empty, uploads, tile, an import
// error, built-in images), light and dark.

#include "design/OrvelAppearance.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPanel.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdio>

using namespace orvel;

namespace {

QString outDir;

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(QWidget* window, const QString& name)
{
    settle();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    shot.save(outDir + QLatin1Char('/') + name + QStringLiteral(".png"));
    std::printf("%s.png\n", qPrintable(name));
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

StageBackgroundPanel* openPanel(const StageBackground& background)
{
    auto* panel = new StageBackgroundPanel(background, [] {});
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
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outDir);
    QDir().mkpath(StageBackgroundImageStore::folderURL());
    // The built-in images as the store caches them after a download: the row shows them without
    // reaching any server.
    const QColor builtInColours[][2] = {{"#1d2b64", "#f8cdda"}, {"#0f2027", "#2c5364"}, {"#ee9ca7", "#ffdde1"},
                                        {"#355c7d", "#c06c84"}, {"#134e5e", "#71b280"}, {"#614385", "#516395"},
                                        {"#e96443", "#904e95"}};
    int i = 0;
    for (const QUrl& url : StageBackgroundImageStore::builtInURLs()) {
        picture(builtInColours[i % 7][0], builtInColours[i % 7][1])
            .save(QDir(StageBackgroundImageStore::folderURL()).filePath(StageBackgroundImageStore::cacheName(url)), "PNG");
        ++i;
    }

    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        scheme(s);
        const QString suffix = s == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        auto* panel = openPanel(StageBackground::defaultBackground());
        shoot(panel, QStringLiteral("01-gradient-linear") + suffix);
        panel->selectGradientKind(StageBackgroundPanel::GradientKind::mesh);
        shoot(panel, QStringLiteral("02-gradient-mesh") + suffix);
        panel->applyMesh(QStringLiteral("#F2A65A"));
        shoot(panel, QStringLiteral("03-mesh-preset-applied") + suffix);
        // The colour dialog opened from the chip.
        if (auto* well = panel->findChild<EditorColorWell*>()) {
            well->openColorPanel();
            QColorDialog* dialog = EditorColorWell::sharedColorDialog();
            dialog->move(380, 40);
            settle(500);
            shoot(dialog, QStringLiteral("04-color-dialog") + suffix);
            dialog->close();
        }
        panel->selectTab(StageBackgroundPanel::Tab::image);
        panel->resize(300, 520);
        shoot(panel, QStringLiteral("05-image-empty") + suffix);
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
        const QUrl first = StageBackgroundImageStore::builtInURLs().front();
        panel->selectBuiltIn(first);
        settle(600);
        shoot(panel, QStringLiteral("09-image-built-in") + suffix);
        delete panel;
        for (const QString& name : StageBackgroundImageStore::uploadedFilenames())
            StageBackgroundImageStore::removeImage(name);
    }
    return 0;
}
