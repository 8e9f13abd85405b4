#pragma once

#include "design/OrvelMotion.h"
#include "design/OrvelAppearance.h"
#include "edit/TimelineDomain.h"
#include "editor/BalancedCursorPush.h"
#include "editor/ZoomBinding.h"
#include "editor/ZoomChainOperations.h"
#include "editor/ZoomEdgeHandle.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The zoom lane of the editor's timeline: one bar per zoom (compact when too short on screen to
// show its focus points), diamonds for focus points joined by a thin line, selection grips and
// edge handles. It owns no zoom data: it reads and writes the editor's keyframes and selection
// through bindings and reports deletions, insertions, drags and compact-bar taps through closures.
// Every lane drag is bracketed by exactly one onDragBegan and one onDragEnded; arrow-key nudges of
// edges send neither. The lane is as wide as the timeline's content; x(t) is the time's collapsed
// offset in the domain times the width. Main thread only.
class ZoomKeyframeTrackView : public QWidget, public ZoomChainOperations {
    Q_OBJECT
public:
    static constexpr double laneHeight = 30;
    static constexpr double edgeHitWidth = 18;
    // The part of a bar's end that resizes: at most a quarter of a narrow bar, whose middle half
    // still moves it.
    static double edgeGrabWidth(double barWidth) { return std::min(edgeHitWidth, barWidth / 4); }
    static constexpr double gripWidth = 3;
    static constexpr double trackCornerRadius = 4;
    static constexpr double barHeight = 24;
    static constexpr double manualGap = 0.05;
    static constexpr double dragMinimumDistance = 10;
    static constexpr double retimeMinimumDistance = 3;

    struct DisplayEntry {
        enum class Kind { chainBlob, manual };
        std::string id;
        double startTime = 0;
        double endTime = 0;
        Kind kind = Kind::chainBlob;
        std::vector<ZoomKeyframe> keyframes;  // the chain, or the one manual keyframe
    };
    struct StopMark {
        std::string id;
        double fraction = 0.5;
        bool operator==(const StopMark&) const = default;
    };

    // What the editor hands down (through the timeline).
    struct Inputs {
        ZoomBinding<std::vector<ZoomKeyframe>> keyframes;
        ZoomBinding<std::optional<std::string>> selectedID;
        ZoomBinding<bool> stopSelected;
        double duration = 0;
        std::optional<TimelineDomain> domain;
        bool showAutoBars = true;
        // The edited time the edges' accessible values read for a recording time (as stored
        // without it).
        std::function<double(double)> editedTime;
        std::function<void()> onDragBegan;
        std::function<void()> onDragEnded;
        std::function<void(const std::string&)> onDeleteZoom;
        std::function<void(const std::string&)> onDeleteFocusPoint;
        std::function<void(const std::string&)> onAddFocusPoint;
        std::function<void(double start, double end, int focusPointCount)> onCompactBarTapped;
    };

    explicit ZoomKeyframeTrackView(Inputs inputs, QWidget* parent = nullptr);
    ~ZoomKeyframeTrackView() override;

    // The owner calls this after changing keyframes or selection elsewhere.
    void refresh();
    void setDuration(double duration);
    void setDomain(std::optional<TimelineDomain> domain);
    void setShowAutoBars(bool show);
    const Inputs& inputs() const { return m_inputs; }

    TimelineDomain effectiveDomain() const;
    double xForTime(double t) const;
    std::vector<DisplayEntry> displayEntries() const;
    static std::optional<DisplayEntry> entryForChain(const std::vector<ZoomKeyframe>& chain, bool showAutoBars);
    bool isCompact(const DisplayEntry& entry) const;
    // Bar rectangle in lane coordinates (compact bars kept inside the lane).
    QRectF barRect(const DisplayEntry& entry) const;
    // Focus-point diamonds: keyframe id -> centre x, for chains wide enough on screen.
    std::map<std::string, double> focusPointPositions() const;
    std::map<std::string, int> chainSizes() const;
    static QPointF stopMarkCenter(const StopMark& mark, bool selected, const QRectF& bar);
    // How far a compact bar (by its first focus point's id) is drawn hovered, 0 to 1: the fill's
    // 0.55 to 0.8 and the border's 0 to 1.5, eased in and out over 0.12 s.
    double compactBarHover(const std::string& id) const;
    // An unselected diamond's border (0.5 points wide): the zoom accent at 0.35, raised in the
    // light scheme to the least opacity at which the white diamond's edge stands out at 3:1 from
    // the lane and from a selected bar (at 0.35 it read at 1.1:1 there; in dark the white diamond
    // itself does).
    static constexpr double unselectedBorderWidth = 0.5;
    static double unselectedBorderOpacity(OrvelScheme scheme);

    // Operations the gestures and menus run (public for the owner's keyboard commands and tests).
    void selectZoom(const ZoomKeyframe& k);
    void selectFocusPoint(std::string id);
    void addZoom(std::optional<double> atX);
    void convertChainToManual(const std::vector<ZoomKeyframe>& chain);
    void splitChain(const std::vector<ZoomKeyframe>& chain);
    void nudgeChainStart(std::string anyID, double step);
    void nudgeChainEnd(std::string anyID, double step);
    void nudgeManualStart(std::string id, double step);
    void nudgeManualEnd(std::string id, double step);
    void setManualSpan(std::string id, double start, double end);
    void setPlacedManualSpan(const std::string& id, std::pair<double, double> placed);
    void applyEditedKeyframes(const std::vector<ZoomKeyframe>& edited);

    // The context menu for a point of the lane, not yet shown (the caller owns it).
    QMenu* menuAt(QPointF pos);
    std::optional<double> lastBackgroundHoverX() const { return m_lastBackgroundHoverX; }
    bool dragActive() const { return m_dragActive; }
    ZoomEdgeHandle* handleFor(const std::string& entryID, ZoomBarEdge edge) const;
    bool cursorPushed() const { return m_cursor.pushed(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class HitKind { none, background, diamond, stopMark, leadingEdge, trailingEdge, manualBody, chainBody, compact };
    struct Hit {
        HitKind kind = HitKind::none;
        std::optional<DisplayEntry> entry;
        std::string keyframeID;  // diamond or stop mark
    };
    struct Press {
        Hit hit;
        QPointF globalStart;
        bool dragging = false;
        bool retiming = false;
        std::optional<double> edgeAnchor{};  // leftDragAnchor / rightDragAnchor
        std::optional<ManualZoomSpacer::Span> manualSpanAnchor{};
    };

    Hit hitAt(QPointF pos) const;
    double laneWidth() const { return std::max(0.0, static_cast<double>(width())); }
    double secondsSpan() const;
    std::vector<ZoomKeyframe> keyframes() const { return m_inputs.keyframes(); }
    void writeKeyframes(const std::vector<ZoomKeyframe>& keyframes);
    std::optional<std::vector<ZoomKeyframe>> currentChain(const std::string& anyID) const;
    std::optional<ZoomKeyframe> keyframe(const std::string& id) const;
    bool isSelected(const DisplayEntry& entry) const;
    std::string firstFocusPointID(const DisplayEntry& entry) const;
    void beginDrag();
    void endDrag();
    void dragChanged(QPointF global, Qt::KeyboardModifiers modifiers);
    void retimeChanged(const std::string& id, double dx);
    void updateHover(QPointF pos);
    void syncHandles();
    void forgetRetimeAnchorsOnIDChange();

    void paintBar(QPainter& p, const DisplayEntry& entry, const QRectF& r, bool selected);
    void paintCompact(QPainter& p, const DisplayEntry& entry, const QRectF& r, bool selected);
    void paintDiamond(QPainter& p, QPointF center, double size, bool selected);

    Inputs m_inputs;
    std::map<std::string, double> m_retimeStartPeak;
    std::vector<std::string> m_lastIDs;
    bool m_dragActive = false;
    std::optional<std::string> m_hoveredCompactBarID;
    std::unique_ptr<KeyedMotion<std::string>> m_compactHover;
    std::optional<double> m_lastBackgroundHoverX;
    std::optional<Press> m_press;
    BalancedCursorPush m_cursor;
    std::map<std::pair<std::string, ZoomBarEdge>, QPointer<ZoomEdgeHandle>> m_handles;
};

} // namespace orvel
