#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace orvel {

// A small painted button of the teleprompter: plain (only its content, or a row tinted whole while
// the pointer is over it) or a capsule filled with a colour that hover and press tint; disabled
// fades it whole. The content is drawn by a function.
class TeleprompterBarButton : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter& painter, const QRectF& rect)>;
    TeleprompterBarButton(QSize size, std::optional<std::function<QColor()>> fill, Painter content,
                          QWidget* parent = nullptr);
    void setContent(Painter content);
    void setDisabledOpacity(double opacity) { m_disabledOpacity = opacity; update(); }
    // A plain button drawn as a row: its whole rectangle takes the primary colour at this opacity
    // while hovered.
    void setRowHover(double opacity) { m_rowHover = opacity; update(); }
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override { return m_size; }
    void setPreferredSize(QSize size);

    // A symbol of the icon registry centred in rect.
    static void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, double side, const QColor& color);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize m_size;
    std::optional<std::function<QColor()>> m_fill;
    Painter m_content;
    bool m_hovered = false;
    double m_disabledOpacity = 0.35;
    std::optional<double> m_rowHover;
    bool m_namedByToolTip = false;
};

} // namespace orvel
