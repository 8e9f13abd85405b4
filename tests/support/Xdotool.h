#pragma once

// Pointer and keyboard input on the test display, through xdotool (XTEST).

#include "TestSupport.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <QStringList>

#include <gtest/gtest.h>

namespace orvel::test {

inline void xdotool(const QStringList& args)
{
    int status = -1;
    runProgram(QStringLiteral("xdotool"), args, &status);
    ASSERT_EQ(status, 0) << args.join(' ').toStdString();
}

// Moves the pointer to the middle of a shown widget, waits until the widget has it, and clicks.
inline void clickCentre(QWidget* w)
{
    ASSERT_TRUE(w && w->isVisible());
    const QPoint c = w->mapToGlobal(w->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
    ASSERT_TRUE(waitUntil([w] { return w->underMouse(); }, std::chrono::seconds(5)))
        << "the pointer never reached " << w->metaObject()->className();
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// The button among `buttons` (a question's choices) whose text is `text`, or null.
inline QAbstractButton* buttonWithText(const QList<QAbstractButton*>& buttons, const QString& text)
{
    for (QAbstractButton* b : buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace orvel::test
