#pragma once

#include <QStringList>

namespace orvel {

// Registers the program's own typefaces (the .ttf, then the .otf files at the top level of its
// resources) for this process only. Safe from any thread; only the first call works.
class FontRegistrar {
public:
    static void registerIfNeeded();
    // The files the first call registered, in order (empty before it or when there were none).
    static QStringList registeredFiles();
};

} // namespace orvel
