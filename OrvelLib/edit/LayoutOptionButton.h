#pragma once

#include "edit/EditorLayoutType.h"
#include "platform/Geometry.h"

#include <QAbstractButton>

#include <optional>

namespace orvel {

// One choosable layout: a borderless button whose face is a schematic miniature of the output
// canvas (screen a tinted block, camera a neutral block with a person symbol), in the canvas's
// proportions.
class LayoutOptionButton : public QAbstractButton {
    Q_OBJECT
public:
    LayoutOptionButton(EditorLayoutType type, bool isSelected, double canvasAspect, QWidget* parent = nullptr);

    EditorLayoutType type() const { return m_type; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    double canvasAspect() const { return m_aspect; }

    // The blocks of a miniature of size w x h (origin top left); none: not drawn.
    static std::optional<RectD> miniatureScreenFrame(EditorLayoutType type, SizeD tile);
    static std::optional<RectD> miniatureCameraFrame(EditorLayoutType type, SizeD tile);

    // Paints the face into rect (already of the canvas's proportions).
    static void paintFace(QPainter& painter, const QRectF& rect, EditorLayoutType type, bool isSelected);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EditorLayoutType m_type;
    bool m_selected;
    double m_aspect;
};

} // namespace orvel
