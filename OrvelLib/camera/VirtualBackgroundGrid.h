#pragma once

#include "core/CameraBackgroundPreset.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// One 48 × 30 tile of the background grid: a picture (or the inactive colour when there is none)
// in a rounded frame, outlined in the accent colour when selected and grown a little on hover.
class VirtualBackgroundTile : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { none, picture, add };
    VirtualBackgroundTile(Kind kind, const QString& label, QWidget* parent = nullptr);
    void setPicture(std::optional<QImage> picture) { m_picture = std::move(picture); update(); }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override { return {48, 30}; }
    // How far the hover has grown the tile (0 to 1), eased in and out over the hover's 0.15 s.
    double hoverProgress() const { return m_hoverProgress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    bool m_selected = false;
    bool m_hovered = false;
    double m_hoverProgress = 0;
    QVariantAnimation m_hoverAnimation;
    std::optional<QImage> m_picture;

    void setHovered(bool hovered);
};

// The grid in which the camera background is picked: none, the brand colour, the eight presets,
// the user's own pictures and a tile that adds one. Reads and writes the settings store only.
// With person segmentation unavailable, the whole grid is disabled and its tool-tip says why.
class VirtualBackgroundGrid : public QWidget {
    Q_OBJECT
public:
    explicit VirtualBackgroundGrid(QWidget* parent = nullptr);

    const std::vector<VirtualBackgroundTile*>& tiles() const { return m_tiles; }
    // The add tile's action after the file dialog: imports, or shows the error alert.
    void importPicked(const QString& path);
    void addBackground();
    static void removeBackground(const QString& filename);

    // Process-wide thumbnail caches (main thread).
    static std::optional<QImage> brandThumbnail(uint32_t rgb);
    static std::optional<QImage> presetThumbnail(CameraBackgroundPreset preset);
    static std::optional<QImage> customThumbnail(const QString& filename);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {48, 30}; }

    // Replaces the file dialog for tests: answers the picked path or nothing.
    static void setFilePickerForTesting(std::function<std::optional<QString>()> picker);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void layoutTiles();
    void refreshSelection();
    void applyAvailability();
    int columnsFor(int width) const;

    std::vector<VirtualBackgroundTile*> m_tiles;
};

} // namespace orvel
