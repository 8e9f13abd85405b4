#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;
class QHBoxLayout;

namespace orvel {

// Our mark's 34.4 x 26.78 design box fitted into a frame: the largest uniform scale, centred with
// the offsets rounded down to whole points.
struct FlagsMarkFit {
    double scale = 1;
    double x0 = 0;
    double y0 = 0;
    static FlagsMarkFit in(double width, double height);
};

class OnboardingManager;
class PermissionsManager;
class BrandPreloadManager;
class TavimoAuthManager;
class OAuthManager;
class SettingsManager;
class OrvelButton;

// The first-run window, "Set Up Tavimo": step dots, the page of the current step and the
// navigation row. Fixed 520 x 640, no minimise, dragged by its background.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        OnboardingManager* onboarding = nullptr;
        BrandPreloadManager* brand = nullptr;
        TavimoAuthManager* auth = nullptr;
        OAuthManager* oauth = nullptr;
        SettingsManager* settings = nullptr;
        // The tray icon as the tray shows it, at a pixel size in a foreground colour, for the
        // picture on the last step (the shell's painter; a plain record glyph when empty).
        std::function<QImage(int size, QColor foreground)> trayIcon;
        // What stands in for the sign-in buttons while the browser step runs: the program's
        // connect progress (reopen the browser, cancel) on the sign-in's OAuth manager; a plain
        // busy line when empty.
        std::function<QWidget*(OAuthManager& oauth, QWidget* parent)> connectProgress;
    };
    // Empty parts are the shared instances.
    explicit OnboardingWindow(Parts parts, QWidget* parent = nullptr);
    explicit OnboardingWindow(QWidget* parent = nullptr);

    // Centred on the primary screen, raised and focused.
    void present();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* buildPage();
    QWidget* welcomePage();
    QWidget* permissionsPage();
    QWidget* accountPage();
    QWidget* customizePage();
    QWidget* trayPage();
    void updateButtons();

    Parts m_parts;
    QHBoxLayout* m_dots = nullptr;
    QWidget* m_pageHolder = nullptr;
    QWidget* m_page = nullptr;
    OrvelButton* m_back = nullptr;
    OrvelButton* m_secondary = nullptr;
    QWidget* m_skipForNow = nullptr;
    OrvelButton* m_primary = nullptr;
    bool m_rebuildQueued = false;
    bool m_customizeBuilt = false;  // the page on show is the customize step's
};

} // namespace orvel
