#pragma once

#include <QWidget>

namespace orvel {

// The elapsed time of a recording under a dot: red (pulsing) while running, gray while paused,
// when the time also dims to 0.6.
class TimerView : public QWidget {
    Q_OBJECT
public:
    TimerView(QString duration, bool isPaused, QWidget* parent = nullptr);

    void setDuration(const QString& duration);
    void setPaused(bool paused);
    QString duration() const { return m_duration; }
    bool isPaused() const { return m_isPaused; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_duration;
    bool m_isPaused;
};

} // namespace orvel
