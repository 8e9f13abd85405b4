#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QTimer;

namespace orvel {

class OrvelLabel;

// The capsule near the top of the editor that tells how a GIF export goes: a progress bar with a
// Cancel button while it runs, else a red error capsule that clears itself 4 s after it came on
// screen, else a success capsule that clears itself after 2.5 s. A capsule that leaves the screen
// early (a new export started) clears its text at once. The texts belong to the owner: the chrome
// clears them through clearError and clearSuccess. Each capsule comes in from the top edge and goes
// out to it, fading, with the default animation (at once when the desktop asks for less motion).
class GifExportChrome : public QWidget {
    Q_OBJECT
public:
    enum class Capsule { none, progress, error, success };
    static constexpr int errorLifetimeMs = 4000;
    static constexpr int successLifetimeMs = 2500;
    // "Exporting GIF… 42%": the percentage truncated toward zero.
    static QString progressText(double progress);

    explicit GifExportChrome(QWidget* parent = nullptr);

    void setState(std::optional<double> progress, std::optional<QString> error, std::optional<QString> success);
    Capsule capsule() const { return m_capsule; }
    QString text() const;

    std::function<void()> onCancel;
    std::function<void()> clearError;
    std::function<void()> clearSuccess;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void leave(Capsule old);
    void expire();

    Capsule m_capsule = Capsule::none;
    QProgressBar* m_bar;
    OrvelLabel* m_label;
    QWidget* m_cancel;
    QWidget* m_successIcon;
    QTimer* m_timer;
};

} // namespace orvel
