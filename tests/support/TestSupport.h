#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace orvel::test {

// Spins the Qt event loop until pred holds or the time runs out; returns whether it held.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Spins the event loop for a while (lets posted work run).
void processEvents(std::chrono::milliseconds duration = std::chrono::milliseconds(0));

// The per-run scratch folder that XDG_CONFIG_HOME, XDG_DATA_HOME and the videos folder point into.
QString scratchDir();

// Reads a whole file; empty when missing.
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// Runs a program and returns its standard output; exit code through *status when given.
QByteArray runProgram(const QString& program, const QStringList& args, int* status = nullptr,
                      int timeoutMs = 60000);

// Source tree folder (for fixtures).
QString sourceDir();

} // namespace orvel::test
