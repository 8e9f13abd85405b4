#pragma once

#include "design/OrvelTokens.h"

namespace orvel {

// Three button sizes: the height matches the control height of the same name.
class OrvelButtonSize {
public:
    enum Case { sm, md, lg };
    constexpr OrvelButtonSize(Case c = md) : m_case(c) {}
    constexpr Case value() const { return m_case; }
    constexpr double height() const
    {
        return m_case == sm ? OrvelControlHeight::sm : m_case == md ? OrvelControlHeight::md : OrvelControlHeight::lg;
    }
    constexpr double horizontalPadding() const { return m_case == sm ? 8 : 16; }
    constexpr double iconSize() const { return m_case == sm ? 10 : m_case == md ? 12 : 13; }
    friend constexpr bool operator==(OrvelButtonSize, OrvelButtonSize) = default;

private:
    Case m_case;
};

} // namespace orvel
