/*
 * Draws the picker for the camera's virtual background and turns clicks on its tiles into settings
 * changes. Choosing, importing and removing write to SettingsManager, whose change signals come
 * back to the grid; it then either moves the selection mark or builds its tiles anew, so the marks
 * follow the store and not the click. Rebuilding is cheap because the pictures come from
 * process-wide thumbnail caches that outlive the tiles. The tiles are placed by hand on a fixed
 * pitch, and the grid's height follows from its width and the number of tiles.
 */
#include "camera/VirtualBackgroundGrid.h"

#include "camera/CameraBackgroundRenderer.h"
#include "camera/CameraBackgroundSpec.h"
#include "camera/PersonSegmenter.h"
#include "camera/VirtualBackgroundImageStore.h"
#include "core/CameraBackgroundSelection.h"
#include "core/SettingsManager.h"
#include "design/DisabledFade.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace orvel {

namespace {

// Face size and the gap between faces. The column pitch is 48 + 8 = 56 and the row pitch 30 + 8 =
// 38; columnsFor, heightForWidth and layoutTiles all build on these figures and must agree, or the
// claimed height no longer fits the placed rows.
constexpr int kTileW = 48, kTileH = 30, kGap = 8;

// Empty until a test sets it. addBackground opens the file dialog whenever it is empty, so setting
// an empty function brings the dialog back.
std::function<std::optional<QString>()>& testPicker()
{
    static std::function<std::optional<QString>()> picker;
    return picker;
}

// brand holds a single picture together with the colour it was drawn for, while the two maps hold
// one per key. Only pictures that could be made are stored, so a failure is tried again at the
// next request.
struct Thumbnails {
    std::optional<std::pair<uint32_t, QImage>> brand;
    std::map<CameraBackgroundPreset, QImage> presets;
    std::map<QString, QImage> custom;
};

// One instance for all grids, built at first use. Access is not locked, so callers must stay on
// one thread.
Thumbnails& thumbnails()
{
    static Thumbnails t;
    return t;
}

// The tile's face, grown from its rest size to 1.05 times it as hover goes from 0 to 1.
QRectF tileRect(const QRect& widgetRect, double hover)
{
    // A 52 × 34 widget leaves 50 × 32 after the one-pixel margin. At hover 0 the scale is 1 /
    // 1.05, about 47.6 × 30.5; at hover 1 it is 1 and the face fills the 50 × 32. The full growth
    // thus stays inside the widget, beyond which nothing would be drawn.
    const QRectF full = QRectF(widgetRect).adjusted(1, 1, -1, -1);
    const double scale = (1 + 0.05 * hover) / 1.05;
    return QRectF(full.center() - QPointF(full.width() * scale / 2, full.height() * scale / 2),
                  QSizeF(full.width() * scale, full.height() * scale));
}

} // namespace

// MARK: tile

VirtualBackgroundTile::VirtualBackgroundTile(Kind kind, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setToolTip(label);
    // applyAvailability reads the label back from here, since it may replace the tool-tip with the
    // reason the grid is disabled.
    setAccessibleName(label);
    // Tab reaches the tile, but a click does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    // Room for the 1.05 hover growth around the 48 × 30 face.
    setFixedSize(kTileW + 4, kTileH + 4);
    DisabledFade::install(this);
    m_hoverAnimation.setDuration(OrvelAnimations::hover().durationMs);
    m_hoverAnimation.setEasingCurve(OrvelAnimations::hover().curve);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hoverProgress = value.toDouble();
        update();
    });
}

// The animation starts from the present progress and not from 0 or 1, so a pointer that leaves at
// 0.4 shrinks the tile from 0.4 without a jump. The update at the end is for the add tile, whose
// colours switch with m_hovered at once.
void VirtualBackgroundTile::setHovered(bool hovered)
{
    m_hovered = hovered;
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hoverProgress);
    m_hoverAnimation.setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation.start();
    update();
}

// refreshSelection calls this on all tiles at each change; the early return keeps unchanged ones
// from repainting.
void VirtualBackgroundTile::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void VirtualBackgroundTile::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void VirtualBackgroundTile::leaveEvent(QEvent* event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

// The add tile is drawn as a dashed frame with a plus sign; the other kinds are filled first and
// then outlined on top.
void VirtualBackgroundTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A disabled tile is drawn at rest size, whatever progress the hover had reached.
    const QRectF r = tileRect(rect(), isEnabled() ? m_hoverProgress : 0.0);
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    const QColor primary = OrvelColors::textPrimary();
    if (m_kind == Kind::add) {
        if (m_hovered)
            p.fillPath(shape, OrvelColors::withOpacity(primary, 0.06));
        const QColor ink = m_hovered ? primary : OrvelColors::textSecondary();
        QPen dash(ink, 1, Qt::CustomDashLine);
        // Dash lengths count in pen widths, and the pen is 1 wide: 4 pixels drawn, 3 left out.
        dash.setDashPattern({4, 3});
        p.setPen(dash);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        p.drawLine(c - QPointF(5, 0), c + QPointF(5, 0));
        p.drawLine(c - QPointF(0, 5), c + QPointF(0, 5));
    } else {
        // The clip rounds off the filling and trims what hangs over the face. It has to be gone
        // before the outline is drawn, hence the save and restore around this part.
        p.save();
        p.setClipPath(shape);
        if (m_kind == Kind::none) {
            p.fillRect(r, QColor(55, 55, 60));
            QFont f = OrvelTypography::caption();
            f.setPixelSize(10);
            f.setWeight(QFont::Medium);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(r, Qt::AlignCenter, QStringLiteral("None"));
        } else if (m_picture && !m_picture->isNull()) {
            // The rectangle is worked out from sizes alone, so it is shifted to the face's corner
            // before drawing.
            const QRectF cover = photoCoverRect(m_picture->width(), m_picture->height(), r.width(), r.height());
            p.drawImage(cover.translated(r.topLeft()), *m_picture);
        } else {
            p.fillRect(r, OrvelColors::surfaceInactive());
        }
        p.restore();
        if (m_selected)
            p.setPen(QPen(OrvelColors::tavimoBlue(), 2));
        else
            p.setPen(QPen(OrvelColors::withOpacity(primary, 0.15), 1));
        // Half the pen's width (2 / 2 = 1 or 1 / 2 = 0.5), so the whole stroke falls inside the
        // face.
        const double inset = m_selected ? 1 : 0.5;
        p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), 6, 6);
    }
}

// MARK: grid

VirtualBackgroundGrid::VirtualBackgroundGrid(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Virtual background"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts consult heightForWidth, as a narrower grid needs more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    DisabledFade::install(this);
    SettingsManager& s = SettingsManager::shared();
    // A new choice only moves the mark; a changed picture list or brand colour changes the tiles
    // themselves and needs a rebuild.
    connect(&s, &SettingsManager::cameraVirtualBackgroundChanged, this, &VirtualBackgroundGrid::refreshSelection);
    connect(&s, &SettingsManager::cameraVirtualBackgroundImagesChanged, this, &VirtualBackgroundGrid::rebuild);
    connect(&s, &SettingsManager::accountBrandColorHexChanged, this, &VirtualBackgroundGrid::rebuild);
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, qOverload<>(&QWidget::update));
    rebuild();
}

void VirtualBackgroundGrid::setFilePickerForTesting(std::function<std::optional<QString>()> picker)
{
    testPicker() = std::move(picker);
}

// Throws away the tiles and makes new ones in a fixed order: none, brand colour, presets, own
// pictures, add. Each selectable tile carries its choice as a "selection" property, which
// refreshSelection compares with the stored setting.
void VirtualBackgroundGrid::rebuild()
{
    // Removing a picture from its tile's own menu changes the image list and can lead back here
    // while that tile's handler is still running. deleteLater keeps the tile alive until control
    // is back in the event loop; a plain delete would destroy it under its handler.
    for (VirtualBackgroundTile* t : m_tiles)
        t->deleteLater();
    m_tiles.clear();
    SettingsManager& s = SettingsManager::shared();
    auto choose = [](CameraBackgroundSelection selection) {
        SettingsManager& s = SettingsManager::shared();
        s.setCameraVirtualBackground(selection);
        s.setCameraBackgroundBlurEnabled(false); // a picked background replaces the blur
    };
    // The explicit show is needed because a child added to a parent that is already visible stays
    // hidden until shown.
    auto add = [this](VirtualBackgroundTile* tile, std::function<void()> action) {
        connect(tile, &QAbstractButton::clicked, this, std::move(action));
        tile->show();
        m_tiles.push_back(tile);
    };

    // Unlike the other choices, this one leaves the blur setting as it is.
    add(new VirtualBackgroundTile(VirtualBackgroundTile::Kind::none, QStringLiteral("No background"), this),
        [] { SettingsManager::shared().setCameraVirtualBackground(CameraBackgroundSelection::none()); });
    // Without a brand colour that parses there is no brand tile, and the tiles after it move up by
    // one.
    if (const auto brand = parseHexColor(s.accountBrandColorHex())) {
        auto* tile = new VirtualBackgroundTile(VirtualBackgroundTile::Kind::picture, QStringLiteral("Your brand color"), this);
        tile->setPicture(brandThumbnail(*brand));
        tile->setProperty("selection", QStringLiteral("brand"));
        add(tile, [choose] { choose(CameraBackgroundSelection::brandGradient()); });
    }
    for (const auto& entry : RawValues<CameraBackgroundPreset>::table) {
        const CameraBackgroundPreset preset = entry.value;
        auto* tile = new VirtualBackgroundTile(VirtualBackgroundTile::Kind::picture, title(preset), this);
        tile->setPicture(presetThumbnail(preset));
        tile->setProperty("selection", CameraBackgroundSelection::preset(preset).storageString());
        add(tile, [choose, preset] { choose(CameraBackgroundSelection::preset(preset)); });
    }
    for (const QString& name : s.cameraVirtualBackgroundImages()) {
        auto* tile = new VirtualBackgroundTile(VirtualBackgroundTile::Kind::picture, QStringLiteral("Custom background"), this);
        tile->setPicture(customThumbnail(name));
        tile->setProperty("selection", CameraBackgroundSelection::customImage(name).storageString());
        tile->setContextMenuPolicy(Qt::CustomContextMenu);
        // The handler owns a copy of the name, and the tile as context ends the connection with
        // the tile. Closing the menu without a choice gives null, which does not equal the action.
        connect(tile, &QWidget::customContextMenuRequested, tile, [tile, name](const QPoint& at) {
            QMenu menu(tile);
            QAction* remove = menu.addAction(QStringLiteral("Remove"));
            if (menu.exec(tile->mapToGlobal(at)) == remove)
                removeBackground(name);
        });
        add(tile, [choose, name] { choose(CameraBackgroundSelection::customImage(name)); });
    }
    add(new VirtualBackgroundTile(VirtualBackgroundTile::Kind::add, QStringLiteral("Add your own background image"), this),
        [this] { addBackground(); });
    // The none tile was added first, so it is at the front. The mark depends on the property, so
    // it must be set before refreshSelection runs.
    m_tiles.front()->setProperty("selection", QStringLiteral("none"));
    // These steps need the finished list: marks, enabled state and tool-tips go onto the new
    // tiles, and updateGeometry tells the parent layout that the height may differ with the new
    // count.
    refreshSelection();
    applyAvailability();
    layoutTiles();
    updateGeometry();
}

void VirtualBackgroundGrid::refreshSelection()
{
    const QString current = SettingsManager::shared().cameraVirtualBackground().storageString();
    for (VirtualBackgroundTile* t : m_tiles)
        t->setSelected(t->kind() != VirtualBackgroundTile::Kind::add && t->property("selection").toString() == current);
}

// Availability is asked at each rebuild. While it is missing, every tile shows the reason in place
// of its label.
void VirtualBackgroundGrid::applyAvailability()
{
    const bool available = OnnxPersonSegmenter::isAvailable();
    const QString why = available ? QString() : OnnxPersonSegmenter::unavailableReason();
    setEnabled(available);
    setToolTip(why);
    for (VirtualBackgroundTile* t : m_tiles)
        t->setToolTip(available ? t->accessibleName() : why);
}

// The last face needs no gap after it, so one gap is added to the width: (216 + 8) / 56 gives 4
// columns, while 215 gives 3. At least one column is kept, which also guards the divisions by this
// number.
int VirtualBackgroundGrid::columnsFor(int width) const
{
    // Faces are 48 wide, 8 apart; the tiles' hover room may spill past the last face.
    return std::max(1, (width + kGap) / (kTileW + kGap));
}

// Rows are rounded up. Ten tiles at width 216 make (10 + 3) / 4 = 3 rows, and 3 × 34 + 2 × 4 =
// 110, which is where layoutTiles ends the third row: 2 × 38 + 34.
int VirtualBackgroundGrid::heightForWidth(int width) const
{
    const int columns = columnsFor(width);
    const int rows = (int(m_tiles.size()) + columns - 1) / columns;
    return rows * (kTileH + 4) + std::max(0, rows - 1) * (kGap - 4);
}

QSize VirtualBackgroundGrid::sizeHint() const
{
    const int w = 4 * kTileW + 3 * kGap; // the panel popover's width

    return {w, heightForWidth(w)};
}

// layoutTiles claims the minimum height only while the grid is visible, so a layout done before
// showing has to be repeated here.
void VirtualBackgroundGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutTiles();
}

void VirtualBackgroundGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

// Fills the rows from left to right in the order of m_tiles; with 4 columns, tile 5 goes to column
// 1 of row 1, at (56, 38).
void VirtualBackgroundGrid::layoutTiles()
{
    // Tiles carry 2 px of hover room on each side, so 8 px between faces is 4 px between widgets.
    const int columns = columnsFor(width());
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const int c = int(i) % columns, r = int(i) / columns;
        m_tiles[i]->move(c * (kTileW + kGap), r * (kTileH + kGap));
    }
    // Layouts do not always ask for the height at a width: once laid out at its real width, the
    // grid claims that height itself.
    if (isVisible())
        setMinimumHeight(heightForWidth(width()));
}

// A cancelled dialog or a picker without an answer leaves the path unset, and nothing is changed.
void VirtualBackgroundGrid::addBackground()
{
    std::optional<QString> path;
    if (testPicker()) {
        path = testPicker()();
    } else {
        QFileDialog dialog(window());
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(VirtualBackgroundImageStore::nameFilters());
        dialog.setWindowModality(Qt::ApplicationModal);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path && !path->isEmpty())
        importPicked(*path);
}

// The store has copied the file before any setting is touched, so a failed import leaves the
// settings as they were.
void VirtualBackgroundGrid::importPicked(const QString& path)
{
    const auto result = VirtualBackgroundImageStore::importImage(path);
    if (auto error = std::get_if<VirtualBackgroundImageStore::ImportError>(&result)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Couldn't add background"),
                        QStringLiteral("Couldn't add background"), QMessageBox::Ok, window());
        box.setInformativeText(VirtualBackgroundImageStore::describe(*error));
        box.exec();
        return;
    }
    const QString name = std::get<QString>(result);
    SettingsManager& s = SettingsManager::shared();
    // The name joins the list before it is selected, so the selection refers to a listed picture
    // with a tile to mark.
    s.setCameraVirtualBackgroundImages(s.cameraVirtualBackgroundImages() << name);
    s.setCameraVirtualBackground(CameraBackgroundSelection::customImage(name));
    s.setCameraBackgroundBlurEnabled(false);
}

void VirtualBackgroundGrid::removeBackground(const QString& filename)
{
    SettingsManager& s = SettingsManager::shared();
    // The selection is given up first, so that the setting does not name a picture whose file is
    // about to go. Removing one that is not selected leaves the choice alone.
    if (s.cameraVirtualBackground() == CameraBackgroundSelection::customImage(filename))
        s.setCameraVirtualBackground(CameraBackgroundSelection::none());
    QStringList names = s.cameraVirtualBackgroundImages();
    names.removeAll(filename);
    s.setCameraVirtualBackgroundImages(names);
    VirtualBackgroundImageStore::remove(filename);
    // Dropped last, when the name is off the list and a rebuild no longer asks for its thumbnail.
    thumbnails().custom.erase(filename);
}

// Keeps the latest colour only; asking for another one renders again and replaces the entry.
std::optional<QImage> VirtualBackgroundGrid::brandThumbnail(uint32_t rgb)
{
    auto& cache = thumbnails().brand;
    if (cache && cache->first == rgb)
        return cache->second;
    // 96 × 60 is twice the face in each direction, which leaves detail for high-density screens.
    const auto image = renderCameraBackground(brandGradientSpec(rgb), 96, 60);
    if (!image)
        return std::nullopt;
    cache = std::pair {rgb, *image};
    return image;
}

std::optional<QImage> VirtualBackgroundGrid::presetThumbnail(CameraBackgroundPreset preset)
{
    auto& cache = thumbnails().presets;
    if (auto it = cache.find(preset); it != cache.end())
        return it->second;
    const auto image = renderCameraBackground(spec(preset), 96, 60);
    if (!image)
        return std::nullopt;
    cache[preset] = *image;
    return image;
}

// Gives nothing for a name without a stored file, a picture that is too large or one that cannot
// be decoded; the tile then shows its plain filling.
std::optional<QImage> VirtualBackgroundGrid::customThumbnail(const QString& filename)
{
    auto& cache = thumbnails().custom;
    if (auto it = cache.find(filename); it != cache.end())
        return it->second;
    const auto path = VirtualBackgroundImageStore::url(filename);
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    reader.setAutoTransform(true);
    // The size is checked before the pixels are decoded: 8000 × 5000 is exactly 40,000,000 and
    // passes, 8001 × 5000 does not. The product is taken in 64 bits, as two large ints could
    // overflow. A reader that cannot tell the size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > 40'000'000)
        return std::nullopt;
    // At most 96 px on the longer side, decoded small where the format allows.
    reader.setScaledSize(size.scaled(96, 96, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // A 10000 × 20 strip would scale to 96 × 0; the lower bound set above makes it 96 × 1, so it
    // still gives a picture.
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // The file name is enough as a key, because each import gets a fresh name.
    cache[filename] = image;
    return image;
}

} // namespace orvel
