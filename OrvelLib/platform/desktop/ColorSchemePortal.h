#pragma once

#include <QObject>

#include <optional>

namespace orvel {

// The desktop portal's "org.freedesktop.appearance" "color-scheme" setting (1 prefers dark,
// 2 prefers light, 0 no preference), read once and followed while it changes. Without a session
// bus or a portal nothing is ever reported. Main thread only.
class ColorSchemePortal : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemePortal(QObject* parent = nullptr);

    // Subscribes to changes and asks for the value now; the answer comes as valueChanged.
    void start();

Q_SIGNALS:
    // The portal answered or the setting changed; none when the value is not a number.
    void valueChanged(std::optional<uint> value);
};

} // namespace orvel
