#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace orvel {

class ClampedText;

// The content of a toast: a tinted symbol, the message (plain text, at most two lines, cut at the
// end of the second) and, when it can be dismissed, a close button at the end of the row.
class RecordingToast : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxMessageWidth = 300;

    RecordingToast(QString icon, QString message, QColor tintColor, std::function<void()> onDismiss,
                   QWidget* parent = nullptr);
    ~RecordingToast() override;

    QSize sizeHint() const override;
    QAbstractButton* closeButton() const { return m_close; }
    const ClampedText& messageText() const { return *m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_icon;
    QColor m_tint;
    std::unique_ptr<ClampedText> m_text;
    QAbstractButton* m_close = nullptr;
};

} // namespace orvel
