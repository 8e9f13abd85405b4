#include "stage/ArrowScrollRow.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPanel.h"
#include "stage/StageBackgroundSwatchFill.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QToolButton>
#include <QAccessible>
#include <QRegularExpression>
#include "design/OrvelColorPanel.h"
#include "design/OrvelTypography.h"
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QImage>
#include <QLabel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

const StageBackgroundEffects kAnimated{StageBackgroundEffects::animated};

struct Harness {
    std::vector<StageBackground> writes;
    std::unique_ptr<StageBackgroundPanel> panel;
    explicit Harness(const StageBackground& start)
        // Nothing listens on the discard port: built-in downloads fail at once.
        : panel(std::make_unique<StageBackgroundPanel>(start, [] {}, QStringLiteral("http://127.0.0.1:9")))
    {
        QObject::connect(panel.get(), &StageBackgroundPanel::backgroundEdited,
                         [this](const StageBackground& b) { writes.push_back(b); });
    }
};

QString writePng(const QString& name, QColor colour)
{
    const QString path = QDir(scratchDir()).filePath(name);
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

} // namespace

TEST(StageBackgroundPanel, SeedsFromTheBackgroundWithoutWritingIt)
{
    struct Case {
        StageBackground background;
        StageBackgroundPanel::Tab tab;
        StageBackgroundPanel::GradientKind kind;
        QString mesh;
        QString from;
    };
    const Case cases[] = {
        {StageBackground::defaultBackground(), StageBackgroundPanel::Tab::gradient, StageBackgroundPanel::GradientKind::linear,
         QStringLiteral("#2949E5"), QStringLiteral("#2949E5")},
        {StageBackground::solid(QStringLiteral("#abcdef")), StageBackgroundPanel::Tab::gradient,
         StageBackgroundPanel::GradientKind::mesh, QStringLiteral("#abcdef"), QStringLiteral("#F2F085")},
        {StageBackground::pattern(StagePatternKind::colorBand, QStringLiteral("#112233")), StageBackgroundPanel::Tab::gradient,
         StageBackgroundPanel::GradientKind::mesh, QStringLiteral("#112233"), QStringLiteral("#F2F085")},
        {StageBackground::image(QStringLiteral("a.png"), StageImageMode::tile), StageBackgroundPanel::Tab::image,
         StageBackgroundPanel::GradientKind::mesh, QStringLiteral("#2949E5"), QStringLiteral("#F2F085")},
    };
    for (const Case& c : cases) {
        Harness h(c.background);
        EXPECT_EQ(h.panel->tab(), c.tab);
        EXPECT_EQ(h.panel->gradientKind(), c.kind);
        EXPECT_EQ(h.panel->lastMeshHex(), c.mesh);
        EXPECT_EQ(h.panel->lastLinearFrom(), c.from);
        EXPECT_TRUE(h.writes.empty());
        EXPECT_EQ(h.panel->background(), c.background);
    }
}

TEST(StageBackgroundPanel, KindsAndTabsReapplyTheirLastChoices)
{
    Harness h(StageBackground::defaultBackground());
    h.panel->selectGradientKind(StageBackgroundPanel::GradientKind::mesh);
    EXPECT_EQ(h.panel->background(), StageBackground::radialGradient(QStringLiteral("#2949E5"), kAnimated));
    h.panel->selectGradientKind(StageBackgroundPanel::GradientKind::linear);
    EXPECT_EQ(h.panel->background(),
              StageBackground::linearGradient(QStringLiteral("#2949E5"), QStringLiteral("#E8EC1E"), 90, kAnimated));
    // No image chosen yet: the image tab leaves the background alone.
    const size_t before = h.writes.size();
    h.panel->selectTab(StageBackgroundPanel::Tab::image);
    EXPECT_EQ(h.writes.size(), before);

    // The angle of a linear gradient is kept, effects other than animated are dropped, colours
    // are stored upper-cased.
    StageBackgroundEffects noisy{StageBackgroundEffects::noise | StageBackgroundEffects::spiral};
    Harness angled(StageBackground::linearGradient(QStringLiteral("#000000"), QStringLiteral("#ffffff"), 45, noisy));
    angled.panel->applyLinear(QStringLiteral("#aabbcc"), QStringLiteral("#ddeeff"));
    EXPECT_EQ(angled.panel->background(),
              StageBackground::linearGradient(QStringLiteral("#AABBCC"), QStringLiteral("#DDEEFF"), 45, kAnimated));

    // Opened on an image, the gradient tab makes a mesh from the default colour.
    Harness image(StageBackground::image(QStringLiteral("x.png"), StageImageMode::fill));
    image.panel->selectTab(StageBackgroundPanel::Tab::gradient);
    EXPECT_EQ(image.panel->background(), StageBackground::radialGradient(QStringLiteral("#2949E5"), kAnimated));
}

TEST(StageBackgroundPanel, ImportsDropsModesAndRemovalsOfUploads)
{
    Harness h(StageBackground::defaultBackground());
    h.panel->selectTab(StageBackgroundPanel::Tab::image);
    h.panel->importImageFile(writePng(QStringLiteral("panel-upload.png"), Qt::red));
    ASSERT_TRUE(h.panel->lastImageFilename());
    const QString stored = *h.panel->lastImageFilename();
    EXPECT_EQ(h.panel->background(), StageBackground::image(stored, StageImageMode::fill));
    EXPECT_TRUE(h.panel->uploadedFilenames().contains(stored));
    EXPECT_FALSE(h.panel->imageImportError());

    h.panel->setImageMode(StageImageMode::tile);
    EXPECT_EQ(h.panel->background(), StageBackground::image(stored, StageImageMode::tile));

    // A file of another type is refused with the store's sentence; nothing else changes.
    const QString text = QDir(scratchDir()).filePath(QStringLiteral("panel-notes.txt"));
    writeFile(text, "words");
    h.panel->importImageFile(text);
    EXPECT_EQ(h.panel->imageImportError().value_or(QString()), QStringLiteral("Use a JPG, PNG, TIFF, or BMP image."));
    EXPECT_EQ(h.panel->background(), StageBackground::image(stored, StageImageMode::tile));

    // A drop imports the first file only, after the drop returns.
    const QString second = writePng(QStringLiteral("panel-drop.png"), Qt::green);
    const QString third = writePng(QStringLiteral("panel-drop-2.png"), Qt::blue);
    EXPECT_FALSE(h.panel->acceptDrop({}));
    EXPECT_TRUE(h.panel->acceptDrop({QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)}));
    ASSERT_TRUE(waitUntil([&] { return h.panel->lastImageFilename() != stored; }));
    EXPECT_EQ(h.panel->uploadedFilenames().size(), 2);

    // Removing the current upload falls back to the default background.
    const QString dropped = *h.panel->lastImageFilename();
    h.panel->removeUpload(dropped);
    EXPECT_EQ(h.panel->background(), StageBackground::defaultBackground());
    EXPECT_FALSE(h.panel->lastImageFilename());
    EXPECT_FALSE(h.panel->uploadedFilenames().contains(dropped));
    h.panel->removeUpload(stored);
}

// The drop zone takes dragged files only: a dragged web address neither lights the zone nor
// imports anything; a drag that carries a web address and a file takes the file.
TEST(StageBackgroundPanel, TheDropZoneTakesDraggedFilesOnly)
{
    Harness h(StageBackground::defaultBackground());
    struct Cleanup {
        ~Cleanup()
        {
            for (const QString& name : StageBackgroundImageStore::uploadedFilenames())
                StageBackgroundImageStore::removeImage(name);
        }
    } cleanup;
    h.panel->selectTab(StageBackgroundPanel::Tab::image);
    h.panel->resize(300, 640);
    h.panel->show();
    processEvents();
    QWidget* zone = nullptr;
    for (QWidget* w : h.panel->findChildren<QWidget*>(QStringLiteral("dropZone")))
        if (w->isVisible())
            zone = w;
    ASSERT_TRUE(zone);
    // Its stack: 16 points, the 18-point symbol, 4, the title's line, 4, the formats' line, 16.
    const double lines = QFontMetricsF(OrvelTypography::editor().callout).height()
                       + QFontMetricsF(OrvelTypography::editor().captionSmall).height();
    EXPECT_EQ(zone->height(), int(std::ceil(16 + 18 + 4 + 4 + 16 + lines)));
    const QString file = writePng(QStringLiteral("panel-dragged.png"), Qt::magenta);
    const QUrl web(QStringLiteral("https://example.com/beach.png"));
    struct Case {
        QList<QUrl> urls;
        bool taken;
    };
    for (const Case& c : {Case{{web}, false}, Case{{web, QUrl::fromLocalFile(file)}, true}}) {
        SCOPED_TRACE(c.urls.size());
        QMimeData mime;
        mime.setUrls(c.urls);
        QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        EXPECT_EQ(h.panel->isDropTargeted(), c.taken);
        if (!c.taken)
            continue;
        QDropEvent drop(QPointF(zone->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        EXPECT_FALSE(h.panel->isDropTargeted());
        ASSERT_TRUE(waitUntil([&] { return h.panel->lastImageFilename().has_value(); }));
        EXPECT_EQ(StageBackgroundImageStore::thumbnail(*h.panel->lastImageFilename()).pixelColor(0, 0), QColor(Qt::magenta));
    }
}

// The hex text of a colour chip shrinks in a narrow place, down to 70 % of its size, and only then
// is cut.
TEST(StageBackgroundPanel, ChipTextShrinksToSeventyPercentBeforeItIsCut)
{
    QFont font = QApplication::font();
    font.setPointSizeF(10);
    ShrinkingLabel label(QStringLiteral("#2949E5"), font, 0.7);
    const int natural = label.sizeHint().width();
    ASSERT_GT(natural, 20);
    label.resize(natural, label.sizeHint().height());
    EXPECT_EQ(label.shownScale(), 1.0);
    EXPECT_EQ(label.shownText(), QStringLiteral("#2949E5"));
    label.resize(natural * 85 / 100, label.height());
    EXPECT_LT(label.shownScale(), 1.0);
    EXPECT_GE(label.shownScale(), 0.7);
    EXPECT_EQ(label.shownText(), QStringLiteral("#2949E5")) << "cut before it shrank";
    label.resize(natural * 45 / 100, label.height());
    EXPECT_DOUBLE_EQ(label.shownScale(), 0.7);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();

    // The chips of a narrow panel draw their text that way: smaller where it would not fit.
    Harness h(StageBackground::defaultBackground());
    h.panel->resize(200, 640);
    h.panel->show();
    processEvents();
    int chips = 0;
    for (QWidget* chip : h.panel->findChildren<QWidget*>(QStringLiteral("colorChip")))
        if (chip->isVisible()) {
            ++chips;
            auto* text = chip->findChild<ShrinkingLabel*>();
            ASSERT_TRUE(text);
            EXPECT_GE(text->shownScale(), 0.7);
            if (text->width() < text->sizeHint().width()) {
                EXPECT_LT(text->shownScale(), 1.0);
            }
        }
    EXPECT_EQ(chips, 2);
    // The gradient type's pill: its title's line with 6 points above and below.
    QToolButton* pill = nullptr;
    for (QToolButton* b : h.panel->findChildren<QToolButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Linear"))
            pill = b;
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->height(), int(std::ceil(QFontMetricsF(OrvelTypography::editor().callout).height())) + 12);
}

TEST(StageBackgroundPanel, PresetClicksApplyAndRingTheSwatch)
{
    Harness h(StageBackground::defaultBackground());
    h.panel->show();
    QList<QAbstractButton*> presets;
    for (QAbstractButton* b : h.panel->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Yellow blue"))
            presets << b;
    ASSERT_EQ(presets.size(), 1);
    presets.front()->click();
    const StageBackground expected =
        StageBackground::linearGradient(QStringLiteral("#F2F085"), QStringLiteral("#8BB5FF"), 90, kAnimated);
    EXPECT_EQ(h.panel->background(), expected);
    ASSERT_FALSE(h.writes.empty());
    EXPECT_EQ(h.writes.back(), expected);
    auto* swatch = presets.front()->findChild<StageBackgroundCircleSwatch*>();
    ASSERT_TRUE(swatch);
    EXPECT_TRUE(swatch->isSelected());

    // The colour chips follow a preset click: well and text both.
    auto chips = [&] {
        QStringList shown;
        for (QWidget* chip : h.panel->findChildren<QWidget*>(QStringLiteral("colorChip")))
            if (chip->isVisible())
                shown << chip->findChild<EditorColorWell*>()->hex() + QLatin1Char(' ') + chip->findChild<ShrinkingLabel*>()->text();
        return shown.join(QStringLiteral(", ")).toStdString();
    };
    EXPECT_EQ(chips(), "#F2F085 #F2F085, #8BB5FF #8BB5FF");
    h.panel->selectGradientKind(StageBackgroundPanel::GradientKind::mesh);
    processEvents();
    const auto [id, mesh] = StageBackgroundPanel::meshPresets().back();
    QAbstractButton* meshPreset = nullptr;
    for (QAbstractButton* b : h.panel->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == StageBackgroundPanel::presetName(id))
            meshPreset = b;
    ASSERT_NE(meshPreset, nullptr);
    // A preset is its swatch alone: no name pops up over it.
    EXPECT_TRUE(meshPreset->toolTip().isEmpty()) << meshPreset->toolTip().toStdString();
    meshPreset->click();
    const QString from = mesh.as<StageBackground::RadialGradient>()->from.toUpper();
    EXPECT_EQ(h.panel->background(), StageBackground::radialGradient(from, kAnimated));
    EXPECT_EQ(chips(), (from + QLatin1Char(' ') + from).toStdString());
    // The applied mesh (upper-case and animated) is not the preset's own background: no ring.
    processEvents();
    const auto ringed = [&] {
        int n = 0;
        for (auto* s : h.panel->findChildren<StageBackgroundCircleSwatch*>())
            n += s->isVisible() && s->isSelected();
        return n;
    };
    EXPECT_EQ(ringed(), 0);
    auto* meshSwatch = meshPreset->findChild<StageBackgroundCircleSwatch*>();
    ASSERT_TRUE(meshSwatch);
    EXPECT_FALSE(meshSwatch->isSelected());
    // Set to exactly the preset elsewhere, the swatch is ringed, and only it.
    h.panel->setBackground(mesh);
    processEvents();
    EXPECT_TRUE(meshSwatch->isSelected());
    EXPECT_EQ(ringed(), 1);
    // A linear gradient of a preset's colours in lower case is not that preset either.
    h.panel->selectGradientKind(StageBackgroundPanel::GradientKind::linear);
    h.panel->setBackground(StageBackground::linearGradient(QStringLiteral("#f2f085"), QStringLiteral("#8bb5ff"), 90, kAnimated));
    processEvents();
    EXPECT_EQ(ringed(), 0);
}

// The carousel's arrows are always there and enabled: beside cells that fit they scroll nowhere;
// beside a long row they ease it to its end, where the last cell lies whole and takes a click.
TEST(ArrowScrollRow, ArrowsAlwaysShownAndEaseToTheEnds)
{
    for (const int cells : {3, 14}) {
        SCOPED_TRACE(cells);
        ArrowScrollRow row;
        for (int i = 0; i < cells; ++i) {
            auto* cell = new QPushButton(QString::number(i));
            cell->setFixedSize(34, 34);
            row.addCell(cell);
        }
        row.resize(240, 40);
        row.show();
        processEvents();
        // The cells lie between the clear 1-point anchors at the row's ends, one spacing (8) from them.
        ASSERT_EQ(row.cells().size(), cells);
        EXPECT_EQ(row.cells().front()->x(), 1 + 8);
        EXPECT_TRUE(row.backwardButton()->isVisible());
        EXPECT_TRUE(row.forwardButton()->isVisible());
        EXPECT_TRUE(row.backwardButton()->isEnabled());
        EXPECT_TRUE(row.forwardButton()->isEnabled());
        EXPECT_EQ(row.backwardButton()->accessibleName(), QStringLiteral("Scroll backward"));
        EXPECT_EQ(row.forwardButton()->accessibleName(), QStringLiteral("Scroll forward"));
        // Named for a screen reader only: nothing pops up over the arrows.
        EXPECT_TRUE(row.backwardButton()->toolTip().isEmpty());
        EXPECT_TRUE(row.forwardButton()->toolTip().isEmpty());
        QScrollBar* bar = row.scrollArea()->horizontalScrollBar();
        row.forwardButton()->click();
        if (bar->maximum() == 0) {
            EXPECT_EQ(bar->value(), 0);
        } else {
            EXPECT_TRUE(row.isScrolling()) << "the row jumped";
            EXPECT_LT(bar->value(), bar->maximum());
            ASSERT_TRUE(waitUntil([&] { return !row.isScrolling(); }, std::chrono::seconds(5)));
            EXPECT_EQ(bar->value(), bar->maximum());
        }
        QWidget* last = row.cells().back();
        const QRect seen(last->mapTo(row.scrollArea()->viewport(), QPoint()), last->size());
        EXPECT_TRUE(row.scrollArea()->viewport()->rect().contains(seen)) << "the last cell is cut";
        if (bar->maximum() > 0) {  // at the end, the trailing anchor lies at the view's trailing edge
            EXPECT_EQ(row.scrollArea()->viewport()->width() - 1 - seen.right(), 8 + 1);
        }
        // Nothing lies over it where a click would land.
        EXPECT_EQ(row.childAt(last->mapTo(&row, last->rect().center())), last);
        row.backwardButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !row.isScrolling(); }, std::chrono::seconds(5)));
        EXPECT_EQ(bar->value(), 0);
    }
}

// A built-in picture that cannot be downloaded is silent: its cell keeps the spinning placeholder
// and no error is shown. A built-in chosen just before the panel closes still becomes the editor's
// background.
TEST(StageBackgroundPanel, BuiltInFailuresKeepThePlaceholderAndALateChoiceStillArrives)
{
    Harness h(StageBackground::defaultBackground());
    h.panel->selectTab(StageBackgroundPanel::Tab::image);
    h.panel->show();
    processEvents(std::chrono::milliseconds(300));  // every download of the row has failed by now
    int tiles = 0;
    for (QAbstractButton* b : h.panel->findChildren<QAbstractButton*>())
        if (b->accessibleName().startsWith(QStringLiteral("Tavimo background ")) && b->isVisible()) {
            ++tiles;
            EXPECT_TRUE(b->toolTip().isEmpty()) << b->toolTip().toStdString();
            EXPECT_TRUE(b->accessibleDescription().isEmpty()) << b->accessibleDescription().toStdString();
            const QImage first = b->grab().toImage();
            EXPECT_TRUE(waitUntil([&] { return b->grab().toImage() != first; }, std::chrono::seconds(5)))
                << "the failed tile stopped spinning";
        }
    EXPECT_GT(tiles, 0);
    EXPECT_FALSE(h.panel->imageImportError());

    // A media host that answers with a picture once the panel has gone.
    QTcpServer host;
    ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QObject::connect(&host, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = host.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, png] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(png.size()) + "\r\n\r\n" + png);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/bg/late-%2.png").arg(host.serverPort()).arg(QCoreApplication::applicationPid()));
    std::vector<StageBackground> bound;
    h.panel->binding = [&](const StageBackground& b) { bound.push_back(b); };
    h.panel->selectBuiltIn(url);
    h.panel.reset();
    ASSERT_TRUE(waitUntil([&] { return !bound.empty(); }, std::chrono::seconds(20))) << "the late choice was dropped";
    const auto* image = bound.back().as<StageBackground::Image>();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->filename, StageBackgroundImageStore::cacheName(url));
    QFile::remove(StageBackgroundImageStore::folderURL() + QLatin1Char('/') + image->filename);
}

// The built-in row's loading ends when the row goes with the image tab: the download under way is
// let go and nothing further is fetched; shown again, the row fetches only what it still lacks.
TEST(StageBackgroundPanel, LeavingTheImageTabCancelsTheBuiltInLoading)
{
    // A media host that holds every request until the test answers it.
    QTcpServer host;
    ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    std::vector<QByteArray> paths;
    std::vector<QPointer<QTcpSocket>> held;
    QObject::connect(&host, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = host.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s, request] {
                *request += s->readAll();
                if (!request->contains("\r\n\r\n") || s->property("seen").toBool())
                    return;
                s->setProperty("seen", true);
                paths.push_back(request->split(' ').value(1));
                held.push_back(s);
            });
        }
    });
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(host.serverPort());
    const std::vector<QUrl> urls = StageBackgroundImageStore::builtInURLs(origin);
    ASSERT_GE(urls.size(), 2u);
    auto cached = [](const QUrl& url) {
        return StageBackgroundImageStore::folderURL() + QLatin1Char('/') + StageBackgroundImageStore::cacheName(url);
    };
    for (const QUrl& url : urls)
        QFile::remove(cached(url));

    StageBackgroundPanel panel(StageBackground::defaultBackground(), [] {}, origin);
    panel.selectTab(StageBackgroundPanel::Tab::image);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(paths[0], urls[0].path().toLatin1());

    panel.selectTab(StageBackgroundPanel::Tab::gradient);
    held[0]->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(png.size()) + "\r\n\r\n" + png);
    held[0]->disconnectFromHost();
    // The store keeps the picture; the cancelled loading takes nothing further from the host.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(cached(urls[0])); }, std::chrono::seconds(20)));
    processEvents(std::chrono::milliseconds(500));
    EXPECT_EQ(paths.size(), 1u) << "the row's loading went on after the row had gone";

    panel.selectTab(StageBackgroundPanel::Tab::image);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(paths[1], urls[1].path().toLatin1()) << "the first picture is taken from the store, not fetched again";

    for (const auto& s : held)
        if (s)
            s->abort();
    for (const QUrl& url : urls)
        QFile::remove(cached(url));
}

TEST(StageBackgroundPanel, ColourWellsShareOneDialogAndOnlyTheActiveOneListens)
{
    Harness h(StageBackground::defaultBackground());
    const auto wells = h.panel->findChildren<EditorColorWell*>();
    ASSERT_EQ(wells.size(), 2);
    wells[1]->openColorPanel();
    OrvelColorPanel::shared()->setCurrentColor(QColor(0x12, 0xab, 0xef));
    EXPECT_EQ(h.panel->lastLinearTo(), QStringLiteral("#12ABEF"));
    EXPECT_EQ(h.panel->lastLinearFrom(), QStringLiteral("#2949E5"));
    wells[0]->openColorPanel();
    OrvelColorPanel::shared()->setCurrentColor(QColor(0x01, 0x02, 0x03));
    EXPECT_EQ(h.panel->lastLinearFrom(), QStringLiteral("#010203"));
    EXPECT_EQ(h.panel->lastLinearTo(), QStringLiteral("#12ABEF"));
    OrvelColorPanel::shared()->reject();
    EXPECT_FALSE(OrvelColorPanel::shared()->owner());
    OrvelColorPanel::shared()->setCurrentColor(QColor(0x55, 0x55, 0x55));
    EXPECT_EQ(h.panel->lastLinearFrom(), QStringLiteral("#010203"));

    // What a chosen colour is written as: its sRGB value, whatever model the dialog holds it in,
    // each component clamped into range; no colour at all is black.
    EXPECT_EQ(EditorColorWell::sRGBColorValue(Qt::red), "#ff0000");
    EXPECT_EQ(EditorColorWell::sRGBColorValue(QColor::fromHsvF(0, 0, 0.5)), "#808080");
    EXPECT_EQ(EditorColorWell::sRGBColorValue(QColor::fromRgbF(1.4f, -0.2f, 0.5f)), "#ff0080");
    EXPECT_EQ(EditorColorWell::sRGBColorValue(QColor()), "#000000");
    // The colour a well or swatch shows for its text reads back as that text; the text is read
    // as the edit model reads colours (spaces and tabs around it, the "#" optional), else black.
    const std::pair<const char*, const char*> shown[] = {
        {"#A1B2c3", "#a1b2c3"}, {" \tA1B2C3\t", "#a1b2c3"}, {"#A1B2C", "#000000"},
        {"\n#A1B2C3", "#000000"}, {"#A1B2G3", "#000000"},
    };
    for (const auto& [text, hex] : shown)
        EXPECT_EQ(EditorColorWell::sRGBColorValue(StageBackgroundSwatchFill::colourOf(QString::fromLatin1(text))), hex) << text;
}

// A preview's animation is timed from 1 January 2001, not from when the preview was made, so a
// preview built anew (a kind switch, an image chosen) carries on the swing where it was.
TEST(StageBackgroundSwatchFill, AnimationPhaseIsFiveTimesTheSecondsSince2001)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_DOUBLE_EQ(StageBackgroundSwatchFill::animationPhase(reference), 0);
    EXPECT_DOUBLE_EQ(StageBackgroundSwatchFill::animationPhase(reference.addMSecs(2500)), 12.5);
    EXPECT_DOUBLE_EQ(StageBackgroundSwatchFill::animationPhase(reference.addDays(1)), 5 * 86400.0);
}

// What a screen reader hears for the swatches and built-in pictures of the open panel: words, in
// place of the ids and the 40-digit file hashes.
TEST(StageBackgroundPanel, SwatchesAndBuiltInPicturesHaveSpokenNames)
{
    Harness h(StageBackground::defaultBackground());
    h.panel->show();
    auto spoken = [&] {
        QStringList names;
        for (QAbstractButton* b : h.panel->findChildren<QAbstractButton*>())
            if (b->isVisible())
                if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b))
                    names << a->text(QAccessible::Name);
        return names;
    };
    const QStringList gradient = spoken();
    EXPECT_TRUE(gradient.contains(QStringLiteral("Yellow blue"))) << gradient.join('|').toStdString();
    EXPECT_TRUE(gradient.contains(QStringLiteral("Blue black"))) << gradient.join('|').toStdString();

    h.panel->selectTab(StageBackgroundPanel::Tab::image);
    processEvents();
    const QStringList image = spoken();
    const int builtIns = int(StageBackgroundImageStore::builtInPaths().size());
    for (int i = 1; i <= builtIns; ++i)
        EXPECT_TRUE(image.contains(QStringLiteral("Tavimo background %1 of %2").arg(i).arg(builtIns)))
            << image.join('|').toStdString();
    const QRegularExpression hash(QStringLiteral("[0-9a-f]{16,}"));
    for (const QString& name : image)
        EXPECT_FALSE(name.contains(hash)) << name.toStdString();
}
