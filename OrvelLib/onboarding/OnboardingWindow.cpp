#include "onboarding/OnboardingWindow.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/OrvelIcons.h"
#include "design/OrvelSwitch.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "design/OrvelTokens.h"
#include "design/OrvelWindowBackground.h"
#include "design/ReadableInk.h"
#include "design/SymbolView.h"
#include "onboarding/BrandPreloadManager.h"
#include "onboarding/OnboardingManager.h"
#include "onboarding/PermissionsManager.h"

#include <QCloseEvent>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include <cmath>

namespace orvel {

namespace {

// A style-sheet colour that keeps the alpha (name() drops it).
QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

OrvelLabel* label(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent,
                  Qt::Alignment align = Qt::AlignHCenter)
{
    auto* l = new OrvelLabel(text, font, std::move(color), parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(align);
    return l;
}

OrvelLabel* title(const QString& text, QWidget* parent)
{
    return label(text, OrvelTypography::largeTitle(), [] { return OrvelColors::textPrimary(); }, parent);
}

OrvelLabel* subtitle(const QString& text, QWidget* parent)
{
    return label(text, OrvelTypography::callout(), [] { return OrvelColors::textSecondary(); }, parent);
}

// Our own mark: two flags side by side, drawn in a 34.4 x 26.78 box scaled to fit.
// White on a dark window, our blue on a light one.
QColor markColor()
{
    return OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : OrvelColors::tavimoBlue();
}

class FlagsMark : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {72, 56}; }
    void setMarkOpacity(double opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const FlagsMarkFit fit = FlagsMarkFit::in(width(), height());
        p.translate(fit.x0, fit.y0);
        p.scale(fit.scale, fit.scale);
        QPainterPath left;
        left.addRoundedRect(QRectF(0, 0, 16, 26.78), 3, 3);
        QPainterPath right;
        right.moveTo(18.4, 0);
        right.lineTo(34.4, 0);
        right.lineTo(28.4, 13.39);
        right.lineTo(34.4, 26.78);
        right.lineTo(18.4, 26.78);
        right.closeSubpath();
        const QColor c = markColor();
        p.setOpacity(m_opacity);
        p.fillPath(left, c);
        p.fillPath(right, c);
    }

private:
    double m_opacity = 0.9;
};

// The welcome page's mark over a halo that breathes: every 1.8 s, eased, the halo grows to 1.18
// and fades out while the mark brightens, then back, for as long as the page is shown.
class PulsingMark : public QWidget {
public:
    explicit PulsingMark(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(220, 220);
        m_mark = new FlagsMark(this);
        m_mark->setFixedSize(72, 56);
        m_mark->move((width() - 72) / 2, (height() - 56) / 2);
        auto* shadow = new QGraphicsDropShadowEffect(m_mark);
        shadow->setColor(OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.35));
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        m_mark->setGraphicsEffect(shadow);
        // One key frame run 0 → 1 → 0 over 3.6 s, each half eased in and out.
        m_pulse.setStartValue(0.0);
        m_pulse.setKeyValueAt(0.5, 1.0);
        m_pulse.setEndValue(0.0);
        m_pulse.setDuration(3600);
        m_pulse.setLoopCount(-1);
        connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_phase = OrvelAnimations::easeInOut(1800).curve.valueForProgress(value.toDouble());
            m_mark->setMarkOpacity(0.9 + 0.1 * m_phase);
            update();
        });
        connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
            update();
            m_mark->update();
        });
    }
    double phase() const { return m_phase; }
    bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent*) override { m_pulse.start(); }
    void hideEvent(QHideEvent*) override { m_pulse.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = markColor();
        const QPointF centre = QRectF(rect()).center();
        p.setPen(Qt::NoPen);
        // Halo.
        p.setOpacity(0.6 * (1 - m_phase));
        p.setBrush(OrvelColors::withOpacity(c, 0.12));
        p.drawEllipse(centre, 90 * (1 + 0.18 * m_phase), 90 * (1 + 0.18 * m_phase));
        // Glow.
        p.setOpacity(1);
        QRadialGradient glow(centre, 72);
        glow.setColorAt(0, OrvelColors::withOpacity(c, 0.22));
        glow.setColorAt(1, OrvelColors::withOpacity(c, 0.04));
        p.setBrush(glow);
        p.drawEllipse(centre, 72, 72);
    }

private:
    FlagsMark* m_mark = nullptr;
    QVariantAnimation m_pulse;
    double m_phase = 0;
};

// The mark takes its halo's 180 x 180 in the page's layout; its widget reaches 20 further on every
// side, so the halo can grow to 1.18 without being cut, yet the texts sit 20 below the halo itself.
class HaloItem : public QWidgetItem {
public:
    static constexpr int halo = 180;
    static constexpr int overhang = 20;
    using QWidgetItem::QWidgetItem;
    QSize sizeHint() const override { return {halo, halo}; }
    QSize minimumSize() const override { return {halo, halo}; }
    QSize maximumSize() const override { return {halo, halo}; }
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& r) override
    {
        const QRect box(r.left() + (r.width() - halo) / 2, r.top() + (r.height() - halo) / 2, halo, halo);
        widget()->setGeometry(box.adjusted(-overhang, -overhang, overhang, overhang));
    }
    QRect geometry() const override { return widget()->geometry().adjusted(overhang, overhang, -overhang, -overhang); }
};

// A painted tray with our icon in it, standing in for a picture of the desktop's panel. The
// picture is 280 x 120; its widget reaches `shadowRoom` further on every side for the soft shadow
// under it (less than the 16 between the page's parts, so it covers no text).
class TrayPicture : public QWidget {
public:
    static constexpr int shadowRoom = 14;
    TrayPicture(std::function<QImage(int, QColor)> icon, QWidget* parent)
        : QWidget(parent)
        , m_icon(std::move(icon))
    {
        setObjectName(QStringLiteral("trayPicture"));
        setFixedSize(280 + 2 * shadowRoom, 120 + 2 * shadowRoom);
    }
    QRect picture() const { return rect().adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(picture());
        QPainterPath clip;
        clip.addRoundedRect(frame, 12, 12);
        // The picture stands for an opaque screenshot: its shadow falls around it, not through
        // the translucent surface colours it is painted in.
        {
            QPainterPath around;
            around.addRect(QRectF(rect()));
            p.save();
            p.setClipPath(around.subtracted(clip));
            OrvelShadows::paint(p, clip, ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.15f), 8, 0, 4});
            p.restore();
        }
        p.fillPath(clip, OrvelColors::surfaceSecondary());
        const QRectF bar(frame.left(), frame.top(), frame.width(), 28);
        p.save();
        p.setClipPath(clip);
        p.fillRect(bar, OrvelColors::surfaceRaised());
        p.restore();
        // The border lies inside the picture's edge.
        QPainterPath border;
        border.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        p.setPen(QPen(OrvelColors::orvelBorder(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(border);
        // Our tray icon as the tray shows it, drawn by the same painter, between its neighbours.
        const QPointF centre(bar.right() - 60, bar.center().y());
        if (m_icon) {
            const double dpr = devicePixelRatioF();
            QImage icon = m_icon(qRound(20 * dpr), OrvelColors::textPrimary());
            icon.setDevicePixelRatio(dpr);
            p.drawImage(QRectF(centre.x() - 10, centre.y() - 10, 20, 20), icon);
        } else {
            p.setPen(QPen(OrvelColors::textPrimary(), 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, 8, 8);
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::textPrimary());
            p.drawEllipse(centre, 4, 4);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::textTertiary());
        for (int i = 1; i <= 2; ++i)
            p.drawEllipse(QPointF(centre.x() + 22 * i, centre.y()), 5, 5);
        // Other programs' names along the panel, so the bar reads as the desktop's.
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(bar.left() + 14 + i * 34, centre.y() - 3, 26, 6), 3, 3);
        // What a click on the icon opens: our panel hanging below it, with its Record button.
        // Centred under the icon where it fits; kept inside the screen's edge, which it would otherwise overhang.
        const double panelWidth = 124;
        const QRectF panel(std::min(centre.x() - panelWidth / 2, frame.right() - 8 - panelWidth), bar.bottom() + 8, panelWidth,
                           frame.bottom() - bar.bottom() - 18);
        QPainterPath card;
        card.addRoundedRect(panel, 10, 10);
        p.fillPath(card.translated(0, 2), QColor(0, 0, 0, 30));
        p.fillPath(card, OrvelColors::windowBackground());
        p.setPen(QPen(OrvelColors::cardBorder(), 1));
        p.drawPath(card);
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::textTertiary());
        p.drawRoundedRect(QRectF(panel.left() + 12, panel.top() + 12, panel.width() - 24, 6), 3, 3);
        p.drawRoundedRect(QRectF(panel.left() + 12, panel.top() + 24, panel.width() * 0.5, 6), 3, 3);
        const QRectF record(panel.left() + 12, panel.bottom() - 30, panel.width() - 24, 20);
        p.setBrush(OrvelColors::recordRed());
        p.drawRoundedRect(record, 10, 10);
        p.setBrush(QColor(Qt::white));
        p.drawEllipse(QPointF(record.center().x(), record.center().y()), 4, 4);
    }

private:
    std::function<QImage(int, QColor)> m_icon;
};

// The tray picture takes its 280 x 120 in the page's layout, centred; its shadow's room lies
// outside that.
class TrayPictureItem : public QWidgetItem {
public:
    static constexpr QSize size{280, 120};
    using QWidgetItem::QWidgetItem;
    QSize sizeHint() const override { return size; }
    QSize minimumSize() const override { return size; }
    QSize maximumSize() const override { return size; }
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& r) override
    {
        const int room = TrayPicture::shadowRoom;
        const QRect box(r.left() + (r.width() - size.width()) / 2, r.top() + (r.height() - size.height()) / 2, size.width(),
                        size.height());
        widget()->setGeometry(box.adjusted(-room, -room, room, room));
    }
    QRect geometry() const override
    {
        const int room = TrayPicture::shadowRoom;
        return widget()->geometry().adjusted(room, room, -room, -room);
    }
};

struct PermissionRowText {
    PermissionType type;
    QString symbol;
    QString title;
    QString subtitle;
};

} // namespace

FlagsMarkFit FlagsMarkFit::in(double width, double height)
{
    const double s = std::min(width / 34.4, height / 26.78);
    return {s, std::floor((width - 34.4 * s) / 2), std::floor((height - 26.78 * s) / 2)};
}

OnboardingWindow::OnboardingWindow(QWidget* parent)
    : OnboardingWindow(Parts{}, parent)
{
}

OnboardingWindow::OnboardingWindow(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_parts(parts)
{
    if (!m_parts.onboarding)
        m_parts.onboarding = &OnboardingManager::shared();
    if (!m_parts.brand)
        m_parts.brand = &BrandPreloadManager::shared();
    if (!m_parts.auth)
        m_parts.auth = &TavimoAuthManager::shared();
    if (!m_parts.oauth)
        m_parts.oauth = &OAuthManager::shared();
    if (!m_parts.settings)
        m_parts.settings = &SettingsManager::shared();

    setObjectName(QStringLiteral("OnboardingWindow"));
    setWindowTitle(tr("Set Up Tavimo"));
    setFixedSize(520, 640);
    OrvelWindowBackground::apply(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 40, 0, 40);
    root->setSpacing(0);
    m_dots = new QHBoxLayout;
    m_dots->setSpacing(12);
    m_dots->setAlignment(Qt::AlignHCenter);
    root->addLayout(m_dots);
    root->addSpacing(24);
    m_pageHolder = new QWidget(this);
    m_pageHolder->setFixedHeight(460);
    new QVBoxLayout(m_pageHolder);
    m_pageHolder->layout()->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_pageHolder);
    root->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(40, 0, 40, 0);
    buttons->setSpacing(12);
    m_back = new OrvelButton(OrvelButton::Style::tavimoBordered, tr("Back"), this);
    m_back->setControlSize(OrvelButton::ControlSize::large);
    m_back->setMinimumWidth(80);
    m_secondary = new OrvelButton(OrvelButton::Style::tavimoBordered, tr("Skip"), this);
    m_secondary->setControlSize(OrvelButton::ControlSize::large);
    m_secondary->setMinimumWidth(80);
    auto* skipForNow = new QPushButton(tr("Skip for now"), this);
    skipForNow->setFlat(true);
    skipForNow->setFont(OrvelTypography::callout());
    skipForNow->setCursor(Qt::PointingHandCursor);
    skipForNow->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; background: transparent; }")
                                  .arg(css(OrvelColors::textSecondary())));
    m_skipForNow = skipForNow;
    m_primary = new OrvelButton(OrvelButton::Style::tavimoProminent, {}, this);
    m_primary->setControlSize(OrvelButton::ControlSize::large);
    m_primary->setMinimumWidth(120);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    buttons->addWidget(m_skipForNow);
    buttons->addWidget(m_secondary);
    buttons->addWidget(m_primary);
    auto* row = new QWidget(this);
    row->setFixedHeight(44);
    row->setLayout(buttons);
    root->addWidget(row);

    OnboardingManager* onboarding = m_parts.onboarding;
    connect(m_back, &QAbstractButton::clicked, this, [onboarding] { onboarding->goBack(); });
    connect(skipForNow, &QAbstractButton::clicked, this, [onboarding] {
        if (onboarding->currentStep() == OnboardingStep::tavimo)
            onboarding->advance();
    });
    connect(m_secondary, &QAbstractButton::clicked, this, [this] { m_parts.brand->skip(); });
    connect(m_primary, &QAbstractButton::clicked, this, [this, onboarding] {
        switch (onboarding->currentStep()) {
        case OnboardingStep::customize: m_parts.brand->confirm(); break;
        case OnboardingStep::menuBar: onboarding->finishOnboarding(); break;
        default: onboarding->advance(); break;
        }
    });

    const auto queue = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    };
    connect(onboarding, &OnboardingManager::currentStepChanged, this, queue);
    // The customize page goes with its step, and with it the brand lookup it started.
    connect(onboarding, &OnboardingManager::currentStepChanged, this,
            [this, onboarding, last = std::make_shared<OnboardingStep>(onboarding->currentStep())] {
                const OnboardingStep now = onboarding->currentStep();
                if (*last == OnboardingStep::customize && now != OnboardingStep::customize)
                    m_parts.brand->cancelDecision();
                *last = now;
            });
    // A failed sign-in is told on the account page; once the user moves on it is not carried into
    // the settings, the library or the editor.
    connect(onboarding, &OnboardingManager::currentStepChanged, this, [this, onboarding] {
        if (onboarding->currentStep() != OnboardingStep::tavimo)
            m_parts.auth->setAuthError(std::nullopt);
    });
    connect(&onboarding->permissionsManager(), &PermissionsManager::statusChanged, this, queue);
    connect(m_parts.brand, &BrandPreloadManager::phaseChanged, this, queue);
    connect(m_parts.brand, &BrandPreloadManager::resolvedChanged, this, queue);
    connect(m_parts.brand, &BrandPreloadManager::logoPreviewChanged, this, queue);
    connect(m_parts.auth, &TavimoAuthManager::authErrorChanged, this, queue);
    connect(m_parts.auth, &TavimoAuthManager::accountNameChanged, this, queue);
    connect(m_parts.oauth, &OAuthManager::isAuthenticatingChanged, this, queue);
    connect(m_parts.auth, &TavimoAuthManager::isAuthenticatedChanged, this, [this, onboarding, queue] {
        queue();
        // Connected on the account page: on to the next step, unless the user moved on already.
        // No notification permission exists to ask for on this desktop. The browser had the
        // focus: the window comes back to the front.
        if (m_parts.auth->isAuthenticated() && onboarding->currentStep() == OnboardingStep::tavimo && isVisible()) {
            raise();
            activateWindow();
            QTimer::singleShot(0, onboarding, [onboarding] {
                if (onboarding->currentStep() == OnboardingStep::tavimo)
                    onboarding->advance();
            });
        }
    });
    rebuild();
}

void OnboardingWindow::present()
{
    resize(520, 640);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The middle of the screen's free area, rounded down to whole points (QRect::center()
        // lies half a point up and left of it).
        const QRectF area = screen->availableGeometry();
        move(int(std::floor(area.center().x() - width() / 2.0)), int(std::floor(area.center().y() - height() / 2.0)));
    }
    show();
    raise();
    activateWindow();
    // Also when the window was up already: Back onto the permissions page stopped the polling.
    if (m_parts.onboarding->currentStep() == OnboardingStep::permissions)
        m_parts.onboarding->startPermissionPolling();
}

void OnboardingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_parts.onboarding->currentStep() == OnboardingStep::permissions)
        m_parts.onboarding->startPermissionPolling();
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    m_parts.onboarding->stopPermissionPolling();
    m_parts.auth->setAuthError(std::nullopt);
    // The customize page goes with the window, and with it the brand lookup it started.
    if (m_parts.onboarding->currentStep() == OnboardingStep::customize)
        m_parts.brand->cancelDecision();
    QWidget::closeEvent(event);
}

void OnboardingWindow::mousePressEvent(QMouseEvent* event)
{
    // The background moves the window (the title bar does too).
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void OnboardingWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), OrvelColors::windowBackground());
}

void OnboardingWindow::rebuild()
{
    const OnboardingStep step = m_parts.onboarding->currentStep();
    while (QLayoutItem* item = m_dots->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (OnboardingStep dotStep : allOnboardingSteps) {
        if (dotStep == OnboardingStep::customize)
            continue;
        auto* dot = new QWidget(this);
        dot->setFixedSize(8, 8);
        const bool lit = static_cast<int>(dotStep) <= static_cast<int>(step);
        dot->setObjectName(lit ? QStringLiteral("dotLit") : QStringLiteral("dot"));
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                               .arg(css(lit ? OrvelColors::interactiveText() : OrvelColors::textSecondary())));
        m_dots->addWidget(dot);
    }
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = buildPage();
    m_customizeBuilt = step == OnboardingStep::customize;
    m_pageHolder->layout()->addWidget(m_page);
    updateButtons();
}

void OnboardingWindow::updateButtons()
{
    const OnboardingStep step = m_parts.onboarding->currentStep();
    const PermissionsManager& permissions = m_parts.onboarding->permissionsManager();
    const BrandPreloadManager::PhaseKind phase = m_parts.brand->phase().kind;
    m_back->setVisible(m_parts.onboarding->canGoBack());
    m_skipForNow->setVisible(step == OnboardingStep::tavimo);
    m_secondary->setVisible(step == OnboardingStep::customize);
    m_secondary->setEnabled(!m_parts.brand->hasResolvedForCurrentContact() && phase != BrandPreloadManager::PhaseKind::applying);
    switch (step) {
    case OnboardingStep::welcome: m_primary->setText(tr("Get Started")); m_primary->setEnabled(true); break;
    case OnboardingStep::permissions:
        m_primary->setText(tr("Continue"));
        m_primary->setEnabled(permissions.screenRecordingStatus() == PermissionStatus::granted
                              && permissions.cameraStatus() == PermissionStatus::granted);
        break;
    case OnboardingStep::tavimo: m_primary->setText(tr("Continue")); m_primary->setEnabled(true); break;
    case OnboardingStep::customize:
        m_primary->setText(tr("Continue"));
        m_primary->setEnabled(phase != BrandPreloadManager::PhaseKind::applying && phase != BrandPreloadManager::PhaseKind::deciding);
        break;
    case OnboardingStep::menuBar: m_primary->setText(tr("Finish Setup")); m_primary->setEnabled(true); break;
    }
}

QWidget* OnboardingWindow::buildPage()
{
    switch (m_parts.onboarding->currentStep()) {
    case OnboardingStep::welcome: return welcomePage();
    case OnboardingStep::permissions: return permissionsPage();
    case OnboardingStep::tavimo: return accountPage();
    case OnboardingStep::customize: return customizePage();
    case OnboardingStep::menuBar: return trayPage();
    }
    return new QWidget(m_pageHolder);
}

QWidget* OnboardingWindow::welcomePage()
{
    auto* page = new QWidget(m_pageHolder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(40, 0, 40, 0);
    v->setSpacing(0);
    v->addStretch(1);
    auto* mark = new PulsingMark(page);
    mark->setObjectName(QStringLiteral("welcomeMark"));
    v->addItem(new HaloItem(mark));
    v->addSpacing(20);
    v->addWidget(title(tr("Record with Tavimo"), page));
    v->addSpacing(8);
    v->addWidget(subtitle(tr("Screen recording, right from your tray."), page));
    v->addStretch(1);
    return page;
}

QWidget* OnboardingWindow::permissionsPage()
{
    PermissionsManager& permissions = m_parts.onboarding->permissionsManager();
    auto* page = new QWidget(m_pageHolder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(40, 20, 40, 0);
    v->setSpacing(4);
    v->addWidget(title(tr("Quick setup"), page));
    // 24 between the title and the first row: the rows' own spacing of 4 stands on both sides of
    // this space.
    v->addSpacing(16);
    const std::vector<PermissionRowText> rows = {
        {PermissionType::camera, QStringLiteral("camera.fill"), tr("Camera"), tr("Add yourself to recordings")},
        {PermissionType::microphone, QStringLiteral("mic.fill"), tr("Microphone"), tr("Capture your voice")},
        {PermissionType::speechRecognition, QStringLiteral("waveform"), tr("Speech Recognition"),
         tr("Teleprompter speech tracking")},
        {PermissionType::accessibility, QStringLiteral("accessibility"), tr("Accessibility"),
         tr("Global keyboard shortcuts")},
        {PermissionType::screenRecording, QStringLiteral("display"), tr("Screen Recording"), tr("Record what's on your screen")},
    };
    for (const PermissionRowText& text : rows) {
        const PermissionStatus status = permissions.status(text.type);
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("permissionRow"));
        row->setFixedHeight(68);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 8, 0, 8);
        h->setSpacing(16);
        // The badge: the type's symbol on a faint disc of the status colour.
        const QColor badge = status == PermissionStatus::granted ? OrvelColors::success()
                           : status == PermissionStatus::denied  ? OrvelColors::error()
                                                                 : OrvelColors::tavimoBlue();
        auto* disc = new QWidget(row);
        disc->setFixedSize(44, 44);
        disc->setStyleSheet(QStringLiteral("background: %1; border-radius: 22px;").arg(css(OrvelColors::withOpacity(badge, 0.15))));
        auto* discLayout = new QVBoxLayout(disc);
        discLayout->setContentsMargins(0, 0, 0, 0);
        std::function<QColor()> symbolColor = [] { return OrvelColors::interactiveText(); };
        if (status == PermissionStatus::granted)
            symbolColor = [] { return OrvelColors::success(); };
        else if (status == PermissionStatus::denied)
            symbolColor = [] { return OrvelColors::error(); };
        auto* symbol = new SymbolView(text.symbol, 20, symbolColor, disc);
        symbol->setObjectName(QStringLiteral("permissionSymbol"));
        discLayout->addWidget(symbol, 0, Qt::AlignCenter);
        h->addWidget(disc);
        // Title and purpose kept together, 2 apart, in the middle of the row's height; the
        // purpose is cut after its second line, so the row keeps its 68.
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addStretch(1);
        auto* titleLabel = label(text.title, OrvelTypography::weighted(OrvelTypography::callout(), QFont::Medium),
                                 [] { return OrvelColors::textPrimary(); }, row, Qt::AlignLeft);
        titleLabel->setObjectName(QStringLiteral("permissionTitle"));
        texts->addWidget(titleLabel);
        auto* purpose = label(text.subtitle, OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); }, row,
                              Qt::AlignLeft | Qt::AlignTop);
        purpose->setObjectName(QStringLiteral("permissionPurpose"));
        purpose->setMaximumHeight(2 * QFontMetrics(OrvelTypography::caption()).lineSpacing());
        texts->addWidget(purpose);
        texts->addStretch(1);
        h->addLayout(texts, 1);
        const PermissionType type = text.type;
        if (status == PermissionStatus::granted) {
            auto* mark = new QHBoxLayout;
            mark->setSpacing(8);
            mark->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 18, [] { return OrvelColors::success(); }, row));
            mark->addWidget(label(tr("Granted"), OrvelTypography::weighted(OrvelTypography::caption(), QFont::Medium),
                                  [] { return OrvelColors::success(); }, row, Qt::AlignRight | Qt::AlignVCenter));
            h->addLayout(mark);
        } else if (status == PermissionStatus::denied) {
            // The permission's page of the desktop's settings; the statuses are read again.
            auto* again = new OrvelButton(OrvelButton::Style::tavimoBordered, tr("Open Settings"), row);
            again->setControlSize(OrvelButton::ControlSize::small);
            again->setLabelFont(OrvelTypography::weighted(OrvelTypography::caption(), QFont::Medium));
            again->setSymbol(QStringLiteral("xmark.circle.fill"), 14);
            again->setSymbolColor([] { return OrvelColors::error(); });
            again->setIconSpacing(4);
            connect(again, &QAbstractButton::clicked, &permissions, [&permissions, type] { permissions.openSystemSettings(type); });
            h->addWidget(again);
        } else {
            // Screen capture and shortcuts are granted in the desktop's settings, not by a prompt.
            const bool inSettings = type == PermissionType::screenRecording || type == PermissionType::accessibility;
            auto* allow = new OrvelButton(OrvelButton::Style::tavimoProminent, inSettings ? tr("Open Settings") : tr("Allow"), row);
            allow->setControlSize(OrvelButton::ControlSize::small);
            allow->setLabelFont(OrvelTypography::weighted(OrvelTypography::caption(), QFont::Medium));
            connect(allow, &QAbstractButton::clicked, &permissions, [&permissions, type] {
                switch (type) {
                case PermissionType::camera: permissions.requestCameraPermission(); break;
                case PermissionType::microphone: permissions.requestMicrophonePermission(); break;
                case PermissionType::screenRecording: permissions.requestScreenRecordingPermission(); break;
                case PermissionType::speechRecognition: permissions.requestSpeechRecognitionPermission(); break;
                case PermissionType::accessibility: permissions.requestAccessibilityPermission(true); break;
                }
            });
            h->addWidget(allow);
        }
        v->addWidget(row);
    }
    v->addStretch(1);
    return page;
}

QWidget* OnboardingWindow::accountPage()
{
    TavimoAuthManager* auth = m_parts.auth;
    auto* page = new QWidget(m_pageHolder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(40, 0, 40, 0);
    v->setSpacing(20);
    const bool connected = auth->isAuthenticated();
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 20, 0, 0);
    header->setSpacing(8);
    header->addWidget(title(connected ? tr("Connected to Tavimo") : tr("Connect to Tavimo"), page));
    header->addWidget(subtitle(connected ? tr("Your Tavimo account is linked and ready.") : tr("Upload your videos straight to Tavimo"), page));
    v->addLayout(header);
    // The connected or the sign-in block, opening with the badge.
    auto* block = new QVBoxLayout;
    block->setSpacing(16);
    v->addLayout(block);
    // The block's rows are the content width wide, centred on the page.
    constexpr int contentWidth = 380;
    const auto addRow = [&](QWidget* w) {
        w->setFixedWidth(contentWidth);
        block->addWidget(w, 0, Qt::AlignHCenter);
    };
    // The badge: the account's state as a symbol on a faint disc, with room above and below.
    auto* badge = new QWidget(page);
    badge->setObjectName(QStringLiteral("accountBadge"));
    badge->setFixedSize(80, 80);
    badge->setStyleSheet(QStringLiteral("#accountBadge { background: %1; border-radius: 40px; }")
                             .arg(css(OrvelColors::withOpacity(connected ? OrvelColors::success() : OrvelColors::tavimoBlue(), 0.12))));
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto* badgeSymbol = connected
        ? new SymbolView(QStringLiteral("checkmark.circle.fill"), 36, [] { return OrvelColors::success(); }, badge)
        : new SymbolView(QStringLiteral("video.badge.waveform"), 36, [] { return OrvelColors::interactiveText(); }, badge);
    badgeSymbol->setObjectName(QStringLiteral("accountBadgeSymbol"));
    badgeLayout->addWidget(badgeSymbol, 0, Qt::AlignCenter);
    auto* badgeRoom = new QVBoxLayout;
    badgeRoom->setContentsMargins(0, 12, 0, 12);
    badgeRoom->addWidget(badge, 0, Qt::AlignHCenter);
    block->addLayout(badgeRoom);
    // A failed attempt: the error beside a warning sign, kept with the page (under the buttons, or
    // under the browser step while another attempt runs).
    const auto addError = [&] {
        if (!auth->authError())
            return;
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("authErrorRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* error = label(*auth->authError(), OrvelTypography::caption(), [] { return OrvelColors::error(); }, row,
                            Qt::AlignLeft | Qt::AlignVCenter);
        error->setObjectName(QStringLiteral("authError"));
        // On one line beside the sign, the two centred, when it fits the row; wrapped across all of
        // the row beside the sign when it doesn't (centring stretches would take two thirds of it).
        const bool fits = QFontMetrics(OrvelTypography::caption()).horizontalAdvance(*auth->authError()) <= contentWidth - 14 - 8;
        error->setWordWrap(!fits);
        if (fits)
            h->addStretch(1);
        h->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, [] { return OrvelColors::error(); }, row),
                     0, Qt::AlignVCenter);
        h->addWidget(error, fits ? 0 : 1, Qt::AlignVCenter);
        if (fits)
            h->addStretch(1);
        addRow(row);
    };
    const auto addFooter = [&] {
        block->addWidget(label(tr("You can connect later in Settings"), OrvelTypography::caption(),
                               [] { return OrvelColors::textSecondary(); }, page));
    };
    if (connected) {
        if (auth->accountName())
            block->addWidget(label(*auth->accountName(), OrvelTypography::headline(), [] { return OrvelColors::textPrimary(); }, page));
        auto* notice = label(tr("If an upload fails, Tavimo tells you in a notification with a button to try again. You "
                                "can change this anytime in your desktop's notification settings."),
                             OrvelTypography::captionSmall(), [] { return OrvelColors::textSecondary(); }, page);
        notice->setObjectName(QStringLiteral("notificationNotice"));
        addRow(notice);
        // As tall as all its lines at the row's width, so none is cut.
        notice->setMinimumHeight(notice->heightForWidth(contentWidth));
        auto* disconnect = new QPushButton(tr("Disconnect"), page);
        disconnect->setFlat(true);
        disconnect->setFont(OrvelTypography::caption());
        disconnect->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; background: transparent; }")
                                      .arg(css(OrvelColors::textSecondary())));
        connect(disconnect, &QAbstractButton::clicked, auth, [auth] { auth->signOut(); });
        block->addWidget(disconnect, 0, Qt::AlignHCenter);
    } else if (m_parts.oauth->isAuthenticating() && m_parts.connectProgress) {
        auto* progress = m_parts.connectProgress(*m_parts.oauth, page);
        progress->setObjectName(QStringLiteral("connectProgress"));
        addRow(progress);
        addError();
        addFooter();
    } else if (m_parts.oauth->isAuthenticating()) {
        auto* busy = new QProgressBar(page);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedHeight(6);
        block->addWidget(busy);
        block->addWidget(subtitle(tr("Finish in your browser…"), page));
        addFooter();
    } else {
        // Log in and Sign up side by side, equally wide and equally prominent.
        auto* buttons = new QWidget(page);
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        for (bool signUp : {false, true}) {
            auto* button = new OrvelButton(OrvelButton::Style::tavimoProminent, signUp ? tr("Sign up") : tr("Log in"), page);
            button->setControlSize(OrvelButton::ControlSize::large);
            button->setSymbol(signUp ? QStringLiteral("person.crop.circle.badge.plus") : QStringLiteral("arrow.right.circle.fill"));
            button->setLabelFont(OrvelTypography::weighted(OrvelTypography::callout(), QFont::DemiBold));
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            connect(button, &QAbstractButton::clicked, auth, [auth, signUp] {
                if (signUp)
                    auth->signUp();
                else
                    auth->signIn();
            });
            row->addWidget(button, 1);
        }
        addRow(buttons);
        addError();
        addFooter();
    }
    v->addStretch(1);
    return page;
}

QWidget* OnboardingWindow::customizePage()
{
    BrandPreloadManager* brand = m_parts.brand;
    // Started when the step's page comes up (not on every redraw of it), and not once the page has
    // gone with its step.
    OnboardingManager* onboarding = m_parts.onboarding;
    if (!m_customizeBuilt) {
        QTimer::singleShot(0, brand, [brand, onboarding = QPointer<OnboardingManager>(onboarding)] {
            if (onboarding && onboarding->currentStep() == OnboardingStep::customize)
                brand->decideIfNeeded();
        });
    }
    const BrandPreloadManager::Phase phase = brand->phase();
    auto* page = new QWidget(m_pageHolder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(40, 0, 40, 0);
    v->setSpacing(20);
    // One heading whatever the phase; a failed apply is not shown here (the log has it): the
    // onboarding has moved on, and the account keeps its defaults.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 20, 0, 0);
    header->setSpacing(8);
    header->addWidget(title(tr("We preloaded your brand"), page));
    QString text;
    if (brand->hasResolvedForCurrentContact())
        text = tr("You're all set. Change any of this any time in Tavimo.");
    else if (phase.kind == BrandPreloadManager::PhaseKind::ready && phase.brand)
        text = tr("Pulled from %1. Continue to apply, or skip to use the defaults.").arg(phase.brand->domain);
    else if (phase.kind == BrandPreloadManager::PhaseKind::applying)
        text = tr("Saving your brand…");
    else if (phase.kind == BrandPreloadManager::PhaseKind::deciding)
        text = tr("Looking up your brand…");
    else
        text = tr("You're all set.");
    // No wider than the account page's rows, and centred on the page; a shorter text keeps its
    // own width.
    constexpr int contentWidth = 380;
    auto* sub = subtitle(text, page);
    sub->setFixedWidth(std::min(contentWidth, int(std::ceil(QFontMetricsF(sub->font()).horizontalAdvance(text))) + 1));
    header->addWidget(sub, 0, Qt::AlignHCenter);
    v->addLayout(header);
    if (phase.kind == BrandPreloadManager::PhaseKind::deciding) {
        auto* busy = new QProgressBar(page);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedHeight(6);
        busy->setObjectName(QStringLiteral("brandDeciding"));
        // 20 of its own above it, beside the page's 20 between its parts.
        auto* room = new QVBoxLayout;
        room->setContentsMargins(0, 20, 0, 0);
        room->addWidget(busy);
        v->addLayout(room);
    } else if (phase.brand) {
        // The logo, fitted into a 180 x 100 frame: a busy line while it loads, a picture
        // placeholder when it cannot be had.
        brand->loadLogoPreview();
        auto* logo = new QWidget(page);
        logo->setObjectName(QStringLiteral("brandLogo"));
        logo->setFixedSize(180, 100);
        auto* frame = new QVBoxLayout(logo);
        frame->setContentsMargins(0, 0, 0, 0);
        switch (brand->logoPreview()) {
        case BrandPreloadManager::LogoPreview::loading: {
            auto* busy = new QProgressBar(logo);
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setFixedSize(120, 6);
            frame->addWidget(busy, 0, Qt::AlignCenter);
            break;
        }
        case BrandPreloadManager::LogoPreview::loaded: {
            auto* picture = new QLabel(logo);
            const qreal dpr = devicePixelRatioF();
            QPixmap pixmap = QPixmap::fromImage(brand->logoImage().scaled(QSize(180, 100) * dpr, Qt::KeepAspectRatio,
                                                                         Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(dpr);
            picture->setPixmap(pixmap);
            picture->setAlignment(Qt::AlignCenter);
            frame->addWidget(picture);
            break;
        }
        case BrandPreloadManager::LogoPreview::failed:
            frame->addWidget(new SymbolView(QStringLiteral("photo"), 40, [] { return OrvelColors::textSecondary(); }, logo), 0,
                             Qt::AlignCenter);
            break;
        }
        auto* preview = new QVBoxLayout;
        preview->setSpacing(16);
        preview->addWidget(logo, 0, Qt::AlignHCenter);
        // The brand's colour as a rounded swatch with its colour text on it, as received but in
        // upper case; the text is white wherever white reads on that colour.
        const QColor colour = brandSwatchColor(phase.brand->primaryColorHex).value_or(QColor(Qt::gray));
        auto* swatch = new QLabel(phase.brand->primaryColorHex.toUpper(), page);
        swatch->setObjectName(QStringLiteral("brandSwatch"));
        swatch->setTextFormat(Qt::PlainText);
        swatch->setFixedSize(120, 40);
        swatch->setAlignment(Qt::AlignCenter);
        swatch->setFont(OrvelTypography::caption());
        swatch->setStyleSheet(QStringLiteral("#brandSwatch { background: %1; border-radius: 12px; color: %2; }")
                                  .arg(css(colour), css(ReadableInk::on(colour, QColor(Qt::white)))));
        preview->addWidget(swatch, 0, Qt::AlignHCenter);
        v->addLayout(preview);
    }
    v->addStretch(1);
    return page;
}

QWidget* OnboardingWindow::trayPage()
{
    SettingsManager* settings = m_parts.settings;
    auto* page = new QWidget(m_pageHolder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(48, 0, 48, 0);
    v->setSpacing(0);
    const auto flexibleSpace = [v](int atLeast) { v->addItem(new QSpacerItem(0, atLeast, QSizePolicy::Minimum, QSizePolicy::Expanding)); };
    flexibleSpace(20);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(16);
    stack->addWidget(title(tr("Tavimo is in your tray"), page));
    auto* picture = new TrayPicture(m_parts.trayIcon, page);
    stack->addItem(new TrayPictureItem(picture));
    stack->addWidget(subtitle(tr("Click the icon anytime to start recording."), page));
    v->addLayout(stack);
    flexibleSpace(24);
    // The login row: at most 320 wide, 8 above and below.
    auto* loginRow = new QWidget(page);
    loginRow->setObjectName(QStringLiteral("loginRow"));
    auto* row = new QHBoxLayout(loginRow);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(tr("Open Tavimo at login"), OrvelTypography::weighted(OrvelTypography::callout(), QFont::Medium),
                           [] { return OrvelColors::textPrimary(); }, page, Qt::AlignLeft));
    texts->addWidget(label(tr("Ready when you are"), OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); },
                           page, Qt::AlignLeft));
    row->addLayout(texts, 1);
    row->addSpacing(16);
    // The small switch: the row's texts are its label.
    auto* toggle = new OrvelSwitch(tr("Open Tavimo at login"), OrvelSwitch::ControlSize::small, page);
    toggle->setObjectName(QStringLiteral("launchAtLogin"));
    toggle->setChecked(settings->launchAtLogin());
    connect(toggle, &QAbstractButton::toggled, settings, [settings](bool on) { settings->setLaunchAtLogin(on); });
    // A login item that cannot be changed puts the stored value back, and the switch follows it.
    connect(settings, &SettingsManager::launchAtLoginChanged, toggle, [toggle, settings] {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(settings->launchAtLogin());
    });
    row->addWidget(toggle);
    loginRow->setFixedWidth(std::min(320, 520 - 2 * 48));
    v->addWidget(loginRow, 0, Qt::AlignHCenter);
    flexibleSpace(20);
    return page;
}

} // namespace orvel
