#pragma once

#include <QWidget>

namespace orvel {

class SymbolPulse;

// The elapsed time of a recording under a dot: red and pulsing while running, gray and still while
// paused, when the time also dims to 0.6.
class TimerView : public QWidget {
    Q_OBJECT
public:
    TimerView(QString duration, bool isPaused, QWidget* parent = nullptr);

    void setDuration(const QString& duration);
    void setPaused(bool paused);
    QString duration() const { return m_duration; }
    bool isPaused() const { return m_isPaused; }
    // The dot's colour and its opacity now (the pulse's while running).
    static QColor dotColor(bool paused);
    double dotOpacity() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_duration;
    bool m_isPaused;
    SymbolPulse* m_pulse;
};

} // namespace orvel
