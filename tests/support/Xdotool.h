#pragma once

// Pointer and keyboard input on the test display, through xdotool (XTEST).

#include "TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace orvel::test {

inline void xdotool(const QStringList& args)
{
    int status = -1;
    runProgram(QStringLiteral("xdotool"), args, &status);
    ASSERT_EQ(status, 0) << args.join(' ').toStdString();
}

} // namespace orvel::test
