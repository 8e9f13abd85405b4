/*
 * Turns a word list into items placed by character offset, then derives from a single count of
 * highlighted characters which word is active and how each is shaded. makeWordItems comes first,
 * since the other steps rely on its offsets and annotation flags. activeWordID and shade share one
 * measure of progress, spokenLetters, so they agree on when a word is finished. Row breaking uses
 * only the words and a caller's width function.
 */
#include "teleprompter/WordFlowModel.h"

#include "teleprompter/SpokenWordAlignment.h"

#include <algorithm>

namespace orvel {

namespace {

// Returns how many characters of the word the highlight has reached, negative before its start,
// and stores how many are needed. "Hello," at offset 6 with 11 highlighted gives min(5, 6) = 5
// against 5 letters, so it is read without its comma. The need is at least 1, so no word is
// finished before it starts.
int64_t spokenLetters(const WordItem& item, int64_t highlighted, int64_t* letters)
{
    *letters = std::max<int64_t>(alignment::keptLettersAndNumbers(item.word).size() > 0
                                     ? alignment::characterCount(alignment::keptLettersAndNumbers(item.word))
                                     : 0,
                                 1);
    return std::min<int64_t>(highlighted - item.charOffset, alignment::characterCount(item.word));
}

} // namespace

std::vector<WordItem> WordFlowModel::makeWordItems(const QStringList& words)
{
    std::vector<WordItem> items;
    items.reserve(size_t(words.size()));
    int64_t offset = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        const bool annotation = alignment::isCueWord(w) || alignment::keptLettersAndNumbers(w).isEmpty();
        items.push_back(WordItem { i, w, offset, annotation });
        // The extra 1 is the joining space: "Hi" and "there" get offsets 0 and 3.
        offset += alignment::characterCount(w) + 1;
    }
    return items;
}

int64_t WordFlowModel::activeWordID(const std::vector<WordItem>& items, int64_t highlightedCharCount)
{
    for (const WordItem& item : items) {
        // Annotations are passed over, so a cue never holds up the search for the next word to
        // speak.
        if (item.isAnnotation)
            continue;
        int64_t letters = 0;
        if (spokenLetters(item, highlightedCharCount, &letters) < letters)
            return item.id;
    }
    return -1;
}

WordShade WordFlowModel::shade(const WordItem& item, int64_t highlightedCharCount, int64_t activeID, bool highlightWords)
{
    if (item.isAnnotation)
        return WordShade::annotation;
    // Tested after the annotation case, so annotations keep their own shade even with highlighting
    // off.
    if (!highlightWords)
        return WordShade::ahead;
    int64_t letters = 0;
    if (spokenLetters(item, highlightedCharCount, &letters) >= letters)
        return WordShade::read;
    if (item.id == activeID)
        return WordShade::active;
    // A word whose first character has been reached is drawn active even if activeID names
    // another.
    return item.charOffset > highlightedCharCount ? WordShade::ahead : WordShade::active;
}

std::vector<std::vector<int>> WordFlowModel::wrapIntoLines(const std::vector<WordItem>& items, double containerWidth,
                                                          const std::function<double(const QString&)>& width)
{
    std::vector<std::vector<int>> rows(1);
    const double space = width(QStringLiteral(" "));
    double x = 0;
    for (int i = 0; i < int(items.size()); ++i) {
        const double w = width(items[size_t(i)].word) + space;
        // A word wider than the container gets a row to itself; without the empty test it would
        // leave a blank row before it. Each width includes a trailing space, so the last word's
        // space must fit too.
        if (containerWidth < x + w && !rows.back().empty()) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().push_back(i);
        x += w;
    }
    return rows;
}

} // namespace orvel
