#pragma once

// The program's command line: its options, the usage errors, and the recording switches sent to
// a copy that already runs.

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <variant>

namespace orvel::app {

// Longest recording --record-for accepts: the stop timer counts milliseconds in an int.
constexpr double maxRecordSeconds = double(INT_MAX / 1000);
// Shortest: one frame at the recording's 30 frames a second; less records nothing usable.
constexpr double minRecordSeconds = 1.0 / 30;
// How long a start (set-up, countdown, camera attempts) may take before --record-for gives up, and
// how long a stop (finishing the composite and the feeds) may go without writing anything; far
// beyond what either needs on a loaded machine. A stop on a slow disk takes as long as it writes.
constexpr std::chrono::seconds startLimit{90};
constexpr std::chrono::seconds stopLimit{120};

void printLine(FILE* stream, const QString& text);
// "Tavimo: <text>" on the error stream.
void printError(const QString& text);

// One recording intent, as the running copy's bus object names it.
struct IntentCall {
    QString method;
    QVariantList arguments;
};

struct CommandLine {
    QString platform;  // the toolkit's "-platform" value, if given
    bool quitAfterLaunch = false;
    bool launchedAtLogin = false;
    std::optional<IntentCall> intent;      // --start-recording, --stop-recording, ...
    std::optional<double> recordSeconds;   // --record-for
    QStringList links;                     // the program's own links among the arguments
    // --settings, --recordings, --export-diagnostics: the launcher's menu, handled by the tray
    // program (the running copy, to which they are forwarded, or this one once it runs).
    QStringList menuCommands;
};

// The command line, or the status to leave with at once: 0 after --help or --version, 2 for a
// usage error (said on the error stream). Needs no display and no application object.
std::variant<CommandLine, int> parseCommandLine(int argc, char** argv);

// Sends the command line's intent (or its --record-for) to a copy already running and prints its
// answer; nothing when no copy has the intents on the session bus. The result is the status.
std::optional<int> forwardToRunningInstance(const CommandLine& commandLine);
// With no copy running: the answer to an intent that needs none (status, stop, pause). Nothing for
// a start, which this process then takes itself.
std::optional<int> answerWithoutRunningInstance(const IntentCall& intent);
// The start intent taken by this process once its tray program runs.
void postToSelf(const IntentCall& intent);

} // namespace orvel::app
