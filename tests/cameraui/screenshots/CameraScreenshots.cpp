// Writes PNGs of the camera's windows for scripts/screenshots.sh camera: the background grid in
// its states, the corner picker, the bubble window live, starting, failed and hovered, and the
// background effects on a drawn portrait, light and dark.

#include "camera/AnchorGridView.h"
#include "camera/CameraBackgroundEffectsProcessor.h"
#include "camera/CameraOverlayConfigurationWindow.h"
#include "camera/CameraVideoCapture.h"
#include "camera/PersonSegmenter.h"
#include "camera/VirtualBackgroundGrid.h"
#include "camera/VirtualBackgroundImageStore.h"
#include "core/CameraBackgroundSelection.h"
#include "platform/camera/CameraDeviceCatalog.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

using namespace orvel;
using shots::save;
using shots::settle;

namespace {

// Settles before grabbing, so a change made just before the call has time to reach the screen.
// Only the bubble shots pass a margin, 32; the others keep 0.
void shoot(QWidget* window, const QString& name, int margin = 0)
{
    settle(300);
    save(shots::grabWindow(window, margin), name);
}

// Sets both the override, for code that asks OrvelAppearance, and the application palette, for
// plain Qt widgets such as labels and filled backgrounds. Called before a round's windows are
// built, so they start out in the right colours.
void scheme(OrvelScheme s)
{
    OrvelAppearance::shared().setOverride(s);
    qApp->setPalette(OrvelAppearance::palette(s));
    settle(200);
}

// A plain card like the panel's popover: a heading and the grid.
struct PickerCard {
    QWidget window;
    // Owned by the window through its layout, so the pointer is good only while the card lives.
    VirtualBackgroundGrid* grid = nullptr;
    PickerCard()
    {
        window.setWindowTitle(QStringLiteral("Virtual background"));
        window.setAutoFillBackground(true);
        auto* v = new QVBoxLayout(&window);
        v->setContentsMargins(16, 16, 16, 16);
        v->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("Virtual background"));
        title->setFont(OrvelTypography::body());
        v->addWidget(title);
        grid = new VirtualBackgroundGrid;
        v->addWidget(grid);
        // A tooltip would not be in the picture, so its reason is written out below the grid. This
        // is looked at once, here: the segmenter's availability must be overridden before a card
        // is built.
        if (!grid->isEnabled()) {
            auto* why = new QLabel(grid->toolTip());
            why->setWordWrap(true);
            why->setFont(OrvelTypography::caption());
            v->addWidget(why);
        }
        // The width is fixed before adjustSize, so the height is worked out for text wrapped at
        // 250.
        window.setFixedWidth(250);
        window.move(200, 200);
        window.show();
        window.adjustSize();
    }
};

// A portrait drawn on a busy backdrop, and the silhouette's mask: the segmentation a model would
// give, so the effects can be seen without one.
struct Portrait {
    QImage frame;
    QImage mask;
};

// Sizes follow the height and the figure is centred on the width. At 480x270 the head is centred
// at (240, 102.6) with radii 40.5 and 51.3.
Portrait portrait(int w, int h)
{
    Portrait p {QImage(w, h, QImage::Format_ARGB32_Premultiplied), QImage(w, h, QImage::Format_Grayscale8)};
    QPainter g(&p.frame);
    g.setRenderHint(QPainter::Antialiasing);
    // A new QImage holds undefined pixels; these strips cover them all. Each is one pixel wider
    // than its share (61 for 60 at width 480), so no seam shows between neighbours.
    for (int i = 0; i < 8; ++i)
        g.fillRect(QRectF(i * w / 8.0, 0, w / 8.0 + 1, h), QColor::fromHsvF(i / 8.0f, 0.6f, 0.85f));
    g.setPen(QPen(Qt::white, 3));
    for (int i = 0; i < 12; ++i)
        g.drawLine(QPointF(0, i * h / 12.0), QPointF(w, i * h / 12.0 + 40));
    QPainterPath person;
    person.addEllipse(QPointF(w / 2.0, h * 0.38), h * 0.15, h * 0.19);
    QPainterPath body;
    // Runs from 0.6 to 1.1 of the height, so the frame's lower edge cuts the body off as in a
    // webcam picture.
    body.addRoundedRect(QRectF(w / 2.0 - h * 0.32, h * 0.6, h * 0.64, h * 0.5), h * 0.2, h * 0.2);
    // One path for head and body, filled in the frame here and in the mask below, so that both
    // have exactly the same outline.
    person = person.united(body);
    g.fillPath(person, QColor(222, 170, 140));
    g.fillPath(body, QColor(40, 70, 120));
    g.setBrush(QColor(60, 40, 30));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QPointF(w / 2.0 - h * 0.05, h * 0.36), h * 0.015, h * 0.015);
    g.drawEllipse(QPointF(w / 2.0 + h * 0.05, h * 0.36), h * 0.015, h * 0.015);
    g.end();
    // Cleared first because the pixels start undefined. Then 0 is background, 255 is person, and
    // antialiasing leaves greys along the edge.
    p.mask.fill(0);
    QPainter m(&p.mask);
    m.setRenderHint(QPainter::Antialiasing);
    m.fillPath(person, Qt::white);
    return p;
}

// Ignores the frame it is given, so the mask has to be set beforehand and has to belong to the
// picture being processed.
struct FixedSegmenter : PersonSegmenter {
    QImage mask;
    std::optional<QImage> segment(const QImage&) override { return mask; }
};

// The astronaut portrait of python3-skimage, padded grey to 16:9, when it is installed.
std::optional<QImage> astronaut()
{
    const QImage a(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
    if (a.isNull())
        return std::nullopt;
    // 910x512 is 16:9 around a 512-pixel square, which leaves (910 - 512) / 2 = 199 grey pixels on
    // each side.
    QImage frame(910, 512, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(128, 128, 128));
    QPainter p(&frame);
    p.drawImage(QPoint((910 - 512) / 2, 0), a);
    p.end();
    // Ignoring the aspect ratio hardly distorts here: 480/910 and 270/512 are both about 0.527.
    // The result has the size of the drawn portrait, which the sheet's cells are laid out for.
    return frame.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void effectsSheet()
{
    Portrait pic = portrait(480, 270);
    std::shared_ptr<PersonSegmenter> seg;
    QString name = QStringLiteral("effects-on-drawn-portrait");
    // With the model installed, the real segmentation on the astronaut; else a drawn figure and
    // its own mask.
    if (auto model = OnnxPersonSegmenter::shared(); model && astronaut()) {
        pic.frame = *astronaut();
        seg = model;
        name = QStringLiteral("effects-on-astronaut");
    } else {
        // The frame stays the drawn portrait in this branch, since the fixed mask fits no other
        // picture.
        auto fixed = std::make_shared<FixedSegmenter>();
        fixed->mask = pic.mask;
        seg = fixed;
    }
    CameraBackgroundEffectsProcessor proc(seg);
    // The empty configuration stands for no effect and is recognised by isNone() below.
    std::vector<std::pair<QString, CameraBackgroundEffectConfig>> cases {
        {QStringLiteral("Original"), {}},
        {QStringLiteral("Blur 14"), {CameraBackgroundEffectConfig::Blur {14}}},
        {QStringLiteral("Brand #5AE896"), {CameraBackgroundEffectConfig::BrandGradient {0x5AE896}}},
    };
    // Taken from the preset table, so a preset added there gets its cell without a change here.
    for (const auto& entry : RawValues<CameraBackgroundPreset>::table)
        cases.push_back({title(entry.value), {CameraBackgroundEffectConfig::Preset {entry.value}}});
    // Rounds the row count up: 7 cases give (7 + 2) / 3 = 3 rows, the last with one picture.
    const int cols = 3, rows = int(cases.size() + cols - 1) / cols;
    // A cell is 490x300: the 480x270 picture, a gap of 10 to its right and 30 below for the
    // caption. The extra 10 is the margin at the sheet's far edges.
    QImage sheet(cols * 490 + 10, rows * 300 + 10, QImage::Format_RGB32);
    sheet.fill(QColor(30, 30, 34));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    p.setFont(OrvelTypography::body());
    for (size_t i = 0; i < cases.size(); ++i) {
        const QPoint at(10 + int(i % cols) * 490, 10 + int(i / cols) * 300);
        // The original bypasses the processor. If an effect yields no image, a null QImage is
        // drawn, which paints nothing and leaves the caption over an empty cell.
        const QImage shown = cases[i].second.isNone() ? pic.frame : proc.process(pic.frame, cases[i].second).value_or(QImage());
        p.drawImage(at, shown);
        p.drawText(QRect(at + QPoint(0, 272), QSize(480, 24)), Qt::AlignLeft | Qt::AlignVCenter, cases[i].first);
    }
    p.end();
    save(sheet, name);
}

// Moves the real pointer, so widgets get their hover through the X server as from a user. Blocks
// until the tool has ended.
void xdotool(const QStringList& args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    SettingsManager& s = SettingsManager::shared();
    // Runs before the loop below overrides the segmenter's availability.
    effectsSheet();

    // Pictures of the user's own to show among the tiles.
    QTemporaryDir dir;
    QStringList names;
    for (QColor c : {QColor(200, 90, 60), QColor(60, 140, 90)}) {
        QImage img(320, 200, QImage::Format_RGB32);
        img.fill(c);
        QPainter p(&img);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(160, 100), 60, 60);
        p.end();
        // Both pictures are written to this one path, so what is kept is the name the store
        // returns, not the path.
        const QString path = dir.path() + QStringLiteral("/pic.png");
        img.save(path);
        const auto imported = VirtualBackgroundImageStore::importImage(path);
        if (auto name = std::get_if<QString>(&imported))
            names << *name;
    }

    for (OrvelScheme sc : {OrvelScheme::light, OrvelScheme::dark}) {
        scheme(sc);
        const QString suffix = sc == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        // Lets the grid be shown enabled on a machine without the model.
        OnnxPersonSegmenter::overrideAvailabilityForTesting(true);
        // The dark round would otherwise start with the brand colour, pictures and selection the
        // light round left behind.
        s.setAccountBrandColorHex(std::nullopt);
        s.setCameraVirtualBackgroundImages({});
        s.setCameraVirtualBackground(CameraBackgroundSelection::none());
        {
            PickerCard card;
            shoot(&card.window, QStringLiteral("grid-default") + suffix);
            // Changed while the card is open, so the shot also depends on the grid following its
            // settings. The new tiles can need more height, hence the second adjustSize.
            s.setAccountBrandColorHex(QStringLiteral("#5AE896"));
            s.setCameraVirtualBackgroundImages(names);
            s.setCameraVirtualBackground(CameraBackgroundSelection::preset(CameraBackgroundPreset::tavimoCafe));
            settle(100);
            card.window.adjustSize();
            shoot(&card.window, QStringLiteral("grid-brand-custom-selected") + suffix);
            // Hovering the add tile.
            QWidget* add = card.grid->tiles().back();
            // xdotool takes screen coordinates, not the tile's own.
            const QPoint c = add->mapToGlobal(add->rect().center());
            xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
            shoot(&card.window, QStringLiteral("grid-hover-add") + suffix);
            // Parks the pointer in the screen's corner, clear of the windows placed at (200, 200),
            // so later shots show no hover.
            xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        }
        OnnxPersonSegmenter::overrideAvailabilityForTesting(false);
        {
            PickerCard card;
            shoot(&card.window, QStringLiteral("grid-unavailable") + suffix);
        }
        {
            QWidget w;
            w.setAutoFillBackground(true);
            auto* v = new QVBoxLayout(&w);
            v->setContentsMargins(16, 16, 16, 16);
            v->addWidget(new QLabel(QStringLiteral("Position")));
            auto* anchors = new AnchorGridView;
            anchors->setSelectedAnchor(OverlayAnchor::bottomRight);
            v->addWidget(anchors);
            w.move(200, 200);
            w.show();
            // Framed first: grabbed before the window manager framed it, the light shot came out
            // bare or as one pixel.
            shots::waitUntil([&w] { return w.frameGeometry() != w.geometry(); }, 5000);
            shoot(&w, QStringLiteral("anchors-bottom-right") + suffix);
            anchors->setSelectedAnchor(OverlayAnchor::bottomLeft);
            shoot(&w, QStringLiteral("anchors-bottom-left") + suffix);
        }
    }
    // Drops the override again.
    OnnxPersonSegmenter::overrideAvailabilityForTesting(std::nullopt);

    // The bubble window: starting, live (the synthetic camera of the script), hovered, failed.
    s.setOverlayRelativeSize(0.25);
    s.setOverlayAnchor(OverlayAnchor::bottomRight);
    CameraOverlayConfigurationWindow bubble;
    // The qualified call skips the window's own show(), which the line after the shot then calls.
    bubble.QWidget::show(); // on screen before the camera is asked for: the spinner
    shoot(&bubble, QStringLiteral("bubble-starting"), 32);
    bubble.show();
    // The wait's result is not checked: when it runs out, the shot shows whatever state the bubble
    // is in.
    shots::waitUntil([] { return CameraVideoCapture::shared().isReady(); }, 8000);
    shoot(&bubble, QStringLiteral("bubble-live"), 32);
    const QPoint centre = bubble.mapToGlobal(bubble.rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    settle(300);
    shoot(&bubble, QStringLiteral("bubble-hover"), 32);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    // The order matters: capture stops and both sources of the synthetic camera are removed before
    // the window is hidden and shown again, so the new request for a camera finds none of them.
    CameraVideoCapture::shared().stopCapture();
    qunsetenv("ORVEL_SYNTHETIC_CAMERA"); // the camera goes away
    CameraDeviceCatalog::shared().setSyntheticSources({});
    bubble.hide();
    bubble.show();
    shots::waitUntil([] { return CameraVideoCapture::shared().errorMessage().has_value(); }, 8000);
    shoot(&bubble, QStringLiteral("bubble-error"), 32);
    return 0;
}
