#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;

namespace orvel {

class ToggleSwitch;

// The shared row controls of the settings pages. None of them talks to the settings store: each
// page hands them the value to show and connects their change signal to the setting.

// A label whose colour follows the light or dark scheme.
class SettingsText : public QLabel {
public:
    SettingsText(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr);
    void setColor(std::function<QColor()> color);
    // Wrapping text asks for the height its current width needs (the layouts here do not pass
    // widths down for height-for-width).
    void setWrapping(bool wrap);
    // Wrapping text that stops after this many lines, the last one ending in "…" (0: no limit).
    // The whole text stays the label's text, for screen readers.
    void setMaxLines(int lines);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    // The lines the text wraps into at a width, at most m_maxLines of them, the last elided.
    QStringList cappedLines(int width, bool* capped) const;
    int m_maxLines = 0;
    std::function<QColor()> m_color;
    bool m_wrapping = false;
    int m_lastHeight = -1;
};

// "└" in the secondary colour: the row refines the row above it. Drawn only, never read out.
QWidget* nestedRowGlyph(const QFont& font, QWidget* parent = nullptr);

// Dims a block that does not respond: disabled and drawn at the given opacity (1 when enabled).
void setDimmed(QWidget* widget, bool enabled, double disabledOpacity);

// A small spinning arc.
class SpinnerView : public QWidget {
public:
    explicit SpinnerView(int side = 14, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
};

// A small spinner beside a caption.
QWidget* progressLabel(const QString& text, QWidget* parent = nullptr);

// Title (and an optional subtitle that wraps) beside a switch that never shrinks.
class SettingsToggleRow : public QWidget {
    Q_OBJECT
public:
    SettingsToggleRow(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
    // Shows a value without reporting it.
    void setValue(bool on);
    bool value() const;
    ToggleSwitch* toggle() const { return m_toggle; }
    QString title() const;
    void setTitleColor(std::function<QColor()> color);
    SettingsText* titleLabel() const { return m_title; }

Q_SIGNALS:
    void toggled(bool on);

private:
    SettingsText* m_title;
    ToggleSwitch* m_toggle;
};

// Title beside a menu of (value, label) options, or "Loading..." in the same slot.
class SettingsPickerRow : public QWidget {
    Q_OBJECT
public:
    SettingsPickerRow(const QString& title, std::vector<std::pair<QString, QString>> options, QWidget* parent = nullptr);
    // A value that matches no option leaves the menu without a selected item.
    void setSelection(const QString& value);
    QString selection() const;
    void setLoading(bool loading);
    QComboBox* menu() const { return m_menu; }

Q_SIGNALS:
    void selected(const QString& value);

private:
    std::vector<std::pair<QString, QString>> m_options;
    QComboBox* m_menu;
    QWidget* m_loading;
};

// A segmented choice of (value, label) items.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(std::vector<std::pair<QString, QString>> items, QWidget* parent = nullptr);
    void setItems(std::vector<std::pair<QString, QString>> items);
    void setSelection(const QString& value);
    QString selection() const { return m_selection; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The rectangle of an item (tests click it).
    QRect itemRect(int index) const;
    int count() const { return int(m_items.size()); }
    QString label(int index) const;
    QString itemValue(int index) const { return index >= 0 && index < count() ? m_items[size_t(index)].first : QString(); }
    // Chooses an item as a click on it does (the pointer, or a screen reader's press).
    void choose(int index);

Q_SIGNALS:
    void chosen(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::vector<int> itemWidths() const;
    int indexAt(const QPoint& point) const;
    std::vector<std::pair<QString, QString>> m_items;
    QString m_selection;
    int m_hovered = -1;
};

// Link-style text with an optional trailing symbol, in the interactive colour.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, const QString& trailingSymbol, const QFont& font, QWidget* parent = nullptr);
    void setColor(std::function<QColor()> color) { m_color = std::move(color); update(); }
    // The trailing symbol's size (8 by default: the links' small arrow).
    void setSymbolSize(double side) { m_symbolSide = side; updateGeometry(); update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QFont m_font;
    std::function<QColor()> m_color;
    double m_symbolSide = 8;
};

// 45° hatching 9 apart over the inactive fill; the caller clips it.
struct DiagonalStripes {
    static void paint(QPainter& painter, const QRectF& rect);
};

// A 24 pt colour circle. A click opens the program's one colour panel on its colour and from then
// on follows it, until another colour control opens the panel or it closes.
class CircleColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    CircleColorSwatch(std::function<QColor()> color, std::function<void(const QColor&)> setColor, const QString& label,
                      QWidget* parent = nullptr);
    ~CircleColorSwatch() override;
    QSize sizeHint() const override { return {24, 24}; }
    QUuid swatchID() const { return m_id; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const QColor& color);
    std::function<QColor()> m_color;
    std::function<void(const QColor&)> m_setColor;
    QUuid m_id = QUuid::createUuid();
};

// Children at their ideal sizes, left to right, wrapping at the available width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QSize> sizes() const;
    std::vector<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace orvel
