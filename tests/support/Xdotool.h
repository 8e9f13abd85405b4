#pragma once

// Pointer and keyboard input on the test display, through xdotool (XTEST).

#include "TestSupport.h"

#include <QAbstractButton>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

namespace orvel::test {

inline void xdotool(const QStringList& args)
{
    int status = -1;
    runProgram(QStringLiteral("xdotool"), args, &status);
    ASSERT_EQ(status, 0) << args.join(' ').toStdString();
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
