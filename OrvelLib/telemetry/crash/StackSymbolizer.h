#pragma once

#include "telemetry/crash/ReporterEvent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace orvel {

// Turns raw instruction addresses into frames with module and function names, from a process's
// memory map and the symbol tables of its ELF files. Runs in normal code only, never in a signal
// handler; a crash report is symbolized at the next launch from the map saved with it.
class StackSymbolizer {
public:
    struct Mapping {
        quint64 start = 0;
        quint64 end = 0;
        quint64 offset = 0;
        QString path;
    };
    static std::vector<Mapping> parseMaps(const QByteArray& text);
    static QByteArray readOwnMaps();
    // Return addresses of the calling thread, innermost first, without the first `skip` frames.
    static std::vector<quint64> currentStack(int skip);

    // Modules whose frames are the program's own: the given executables and libOrvelLib.
    StackSymbolizer(std::vector<Mapping> maps, QStringList ownExecutables);

    // Frames outermost first. All addresses but the first are return addresses; the first is the
    // faulting instruction when `firstIsExact` is true.
    ReporterStackTrace stackTrace(const std::vector<quint64>& innermostFirst, bool firstIsExact);
    // The images that the frames produced so far point into.
    std::vector<ReporterImage> images() const;

    static QString demangle(const QByteArray& name);

private:
    struct Symbol {
        quint64 start;
        quint64 size;
        QByteArray name;
    };
    struct Module {
        QString path;
        quint64 base = 0;
        quint64 end = 0;
        quint64 loadAddress = 0;  // lowest loaded virtual address in the file
        bool loaded = false;
        std::vector<Symbol> symbols;  // sorted by start
        bool used = false;
    };
    Module* moduleFor(quint64 address);
    void load(Module& module);

    std::vector<Module> m_modules;
    QStringList m_ownExecutables;
};

} // namespace orvel
