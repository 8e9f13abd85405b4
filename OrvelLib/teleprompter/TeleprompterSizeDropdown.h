#pragma once

#include "design/OrvelShadows.h"

#include <QMargins>

#include <QWidget>

#include <functional>
#include <utility>

class QAbstractButton;

namespace orvel {

class SettingsManager;

// The card the text-size button opens: three sizes, a divider, four font families, each row with
// an "Aa" sample; a click writes the setting and calls onSelect. Main thread only.
class TeleprompterSizeDropdown : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterSizeDropdown(SettingsManager& settings, QWidget* parent = nullptr);
    std::function<void()> onSelect;
    // The rows in order (sizes, then families), for tests.
    QList<QWidget*> rows() const { return m_rows; }
    // The card's shadow: black at 22 %, radius 18, 8 down; the widget keeps room for it around the card.
    static const ShadowStyle& cardShadow();
    static QMargins shadowMargins();
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SettingsManager& m_settings;
    QList<QWidget*> m_rows;
    // Each row with whether its choice is the one in use.
    QList<std::pair<QAbstractButton*, std::function<bool()>>> m_checks;
};

} // namespace orvel
