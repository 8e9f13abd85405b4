#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>

class QLabel;

namespace orvel {

// A small status line: a 7 × 7 dot in the tone's colour (or a spinner) and a one-line label.
class OrvelStatusChip : public QWidget {
    Q_OBJECT
public:
    enum class Tone { success, warning, error, info, neutral };

    OrvelStatusChip(const QString& label, Tone tone, bool spinning, const QFont& font,
                    std::optional<QColor> labelColor, QWidget* parent = nullptr);

    static QColor toneColor(Tone tone);
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Tone m_tone;
    bool m_spinning;
    int m_spinStep = 0;
    QLabel* m_label;
};

} // namespace orvel
