#pragma once

// The editor opened on a recording as a user opens it in the tray program: the tray icon's menu,
// My Recordings, the row's Edit, found on the accessibility bus and pointed at with xdotool.

#include "AtSpi.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "Xdotool.h"

#include <gtest/gtest.h>

namespace orvel::test::tray {

// Opens the tray icon's menu and picks My Recordings (the third item) with the keyboard.
inline void openMyRecordings()
{
    pickFromTrayMenu(2);
}

inline atspi::Node showingDescribed(const atspi::Bus& bus, const atspi::Node& root, const QString& text)
{
    return bus.findAll(root, [&](const atspi::Node& n) { return bus.description(n) == text && bus.isShowing(n); }).value(0);
}

inline void pointAt(const atspi::Bus& bus, const atspi::Node& node, bool click)
{
    const QRect at = bus.extents(node);
    ASSERT_TRUE(at.isValid()) << "no place on screen for " << bus.name(node).toStdString();
    QStringList args{"mousemove", QString::number(at.center().x()), QString::number(at.center().y())};
    if (click)
        args << "click" << "1";
    test::xdotool(args);
}

// My Recordings opened, and the Edit of its one row chosen with the pointer: the program's node
// on the bus once it shows its rows.
inline void editTheOnlyRecording(const atspi::Bus& bus, qint64 pid, atspi::Node& program)
{
    openMyRecordings();
    ASSERT_TRUE(test::waitUntil([] {
        for (const ShownWindow& w : shownWindows())
            if (w.name == QLatin1String("My Recordings"))
                return true;
        return false;
    }, 60s)) << "My Recordings did not open";
    ASSERT_TRUE(test::waitUntil([&] { return !(program = bus.application(pid)).isNull(); }, 60s))
        << "the program is not on the accessibility bus";
    // The row's actions show while the pointer is over it: over its picture, then Edit.
    atspi::Node picture, edit;
    ASSERT_TRUE(test::waitUntil([&] { return !(picture = showingDescribed(bus, program, QStringLiteral("Play video"))).isNull(); }, 30s))
        << "no row for the recording";
    ASSERT_NO_FATAL_FAILURE(pointAt(bus, picture, false));
    ASSERT_TRUE(test::waitUntil([&] { return !(edit = showingDescribed(bus, program, QStringLiteral("Edit recording"))).isNull(); }, 10s))
        << "the row offers no Edit";
    ASSERT_NO_FATAL_FAILURE(pointAt(bus, edit, true));
}

} // namespace orvel::test::tray
