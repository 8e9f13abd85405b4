#pragma once

#include "editor/ZoomLevelParser.h"

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace orvel {

// The zoom level typed as text ("2,5", "2.5x", "3×"). Return or leaving the field commits: a
// number is clamped into the range and written when it differs; whatever was typed then gives way
// to the current level, formatted ("2.50×"). While the field has focus, level changes made
// elsewhere leave the typed text alone; a new owner (another focus point) always refreshes it.
class ZoomLevelField : public QLineEdit {
    Q_OBJECT
public:
    explicit ZoomLevelField(QWidget* parent = nullptr);

    std::function<double()> value;
    std::function<void(double)> setValue;
    double minimum = 1;
    double maximum = 3;

    // The owner's value or owner changed.
    void refresh(const std::optional<std::string>& owner);
    void commit();
    // What a screen reader gives as the field's value: the level in words, "2.50 times".
    QString accessibleValue() const;

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showValue();

    std::optional<std::optional<std::string>> m_owner;  // unset until first shown
};

} // namespace orvel
