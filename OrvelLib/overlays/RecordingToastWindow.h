#pragma once

#include "overlays/FloatingPanel.h"

#include <QColor>
#include <QRect>
#include <QUuid>

#include <cstdint>
#include <functional>

namespace orvel {

class RecordingToast;

// The floating window of one toast, sized to its content.
class RecordingToastWindow : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int screenInset = 16;

    // onDismiss reaches the close button only when the toast can be dismissed.
    RecordingToastWindow(QUuid toastID, QString icon, QString message, QColor tintColor, bool isDismissible,
                         std::function<void()> onDismiss);

    QUuid toastID() const { return m_toastID; }
    RecordingToast* hostingView() const { return m_hostingView; }

    // 16 px in from the right and top edges of the display's work area; the primary screen for an
    // unknown display; left where it is without any screen.
    void placeOnDisplay(uint32_t displayID);
    // Where a toast of that size goes in that work area (see placeOnDisplay).
    static QRect placement(const QSize& size, const QRect& workArea);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid m_toastID;
    RecordingToast* m_hostingView;
};

} // namespace orvel
