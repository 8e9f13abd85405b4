#pragma once

#include <QCursor>

#include <optional>

namespace orvel {

// One entry on Qt's override-cursor stack, pushed and popped in pairs: setting another cursor
// pops the old one first, clearing pops it, and destruction pops whatever is still pushed.
class BalancedCursorPush {
public:
    BalancedCursorPush() = default;
    ~BalancedCursorPush();
    BalancedCursorPush(const BalancedCursorPush&) = delete;
    BalancedCursorPush& operator=(const BalancedCursorPush&) = delete;

    void set(const std::optional<QCursor>& cursor);
    void clear() { set(std::nullopt); }
    bool pushed() const { return m_shape.has_value(); }

    // A magnifier with a plus, for "zoom in here" (Qt has no such shape).
    static QCursor zoomInCursor();

private:
    std::optional<Qt::CursorShape> m_shape;
    std::optional<qint64> m_bitmapKey;
};

} // namespace orvel
