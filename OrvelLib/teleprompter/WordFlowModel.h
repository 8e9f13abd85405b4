#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace orvel {

// One displayed word of the script.
struct WordItem {
    int64_t id = 0;          // index in the word list
    QString word;
    int64_t charOffset = 0;  // first character in the single-space-joined script
    bool isAnnotation = false;
};

// How a word is drawn as the reading moves on.
enum class WordShade { annotation, read, active, ahead };

// The pure half of the script's word layout: items, the active word, colouring, row breaking.
struct WordFlowModel {
    static std::vector<WordItem> makeWordItems(const QStringList& words);
    // The first word not yet fully spoken (punctuation need not be read), or -1.
    static int64_t activeWordID(const std::vector<WordItem>& items, int64_t highlightedCharCount);
    static WordShade shade(const WordItem& item, int64_t highlightedCharCount, int64_t activeID, bool highlightWords);
    // Rows of item indexes; width measures a string in the script font. Always one row at least.
    static std::vector<std::vector<int>> wrapIntoLines(const std::vector<WordItem>& items, double containerWidth,
                                                      const std::function<double(const QString&)>& width);
};

} // namespace orvel
