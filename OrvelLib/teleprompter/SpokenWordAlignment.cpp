/*
 * Compares what a speaker has said with a script and works out how far into the script the speech
 * has come. Both texts are reduced to lowercase letters and numbers for comparison, and two greedy
 * walks, one by letters and one by words, move through script and speech together, looking up to
 * three places ahead to step over extra or missed material. The word walk also accepts near
 * misses, through a chain of tests that ends in an edit distance. The functions keep no alignment
 * state between calls, so a longer transcription is aligned afresh from the given offset.
 */
#include "teleprompter/SpokenWordAlignment.h"

#include <QChar>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace orvel::alignment {

namespace {

// Below U+0300 every UTF-16 unit is one character: no combining marks, no surrogates.
bool isSimple(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x300)
            return false;
    return true;
}

bool isLetterOrNumber(char32_t c)
{
    return QChar::isLetterOrNumber(c);
}

std::u32string scalars(const QString& text)
{
    // Composing first makes an e followed by a combining acute (U+0301) equal to the single é
    // (U+00E9). The list is const so that begin and end do not detach it.
    const QList<uint> ucs = text.normalized(QString::NormalizationForm_C).toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}

// Characters of a string as scalars after canonical composition; equal characters compare equal.
std::u32string characters(QStringView text)
{
    return scalars(text.toString());
}

} // namespace

int characterCount(QStringView text)
{
    if (isSimple(text))
        return int(text.size());
    // The finder starts at position 0 and gives -1 once past the end, so the number of successful
    // steps is the number of clusters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The result is a view into the caller's characters, so the text must outlive it. A count of zero
// or less returns the text whole.
QStringView dropCharacters(QStringView text, int count)
{
    if (count <= 0)
        return text;
    if (isSimple(text))
        return count >= text.size() ? QStringView() : text.sliced(count);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    int position = 0;
    for (int i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        if (position < 0 || position >= text.size())
            return QStringView();
    }
    return text.sliced(position);
}

QStringList scriptWords(const QString& script)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return script.split(whiteSpace, Qt::SkipEmptyParts);
}

QString normalizeScript(const QString& script)
{
    return scriptWords(script).join(QLatin1Char(' '));
}

QString normalizeSpokenText(const QString& transcription)
{
    const QString lower = transcription.toLower();
    QString out;
    out.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size();) {
        // A surrogate pair is read as one code point, so its two units are kept or dropped
        // together. The length test keeps the read of i + 1 in range when the text ends in a high
        // surrogate.
        const char32_t c = lower.at(i).isHighSurrogate() && i + 1 < lower.size()
            ? QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1)) : lower.at(i).unicode();
        const int n = c > 0xFFFF ? 2 : 1;
        // Removal leaves no gap: "don't" becomes "dont". White space survives, so separate words
        // stay apart.
        if (isLetterOrNumber(c) || QChar::isSpace(c))
            out.append(lower.mid(i, n));
        i += n;
    }
    return out;
}

// Unlike normalizeSpokenText this drops white space too and leaves case alone, so alignWords
// lowercases the text before comparing.
QString keptLettersAndNumbers(QStringView word)
{
    QString out;
    out.reserve(word.size());
    for (qsizetype i = 0; i < word.size();) {
        const char32_t c = word.at(i).isHighSurrogate() && i + 1 < word.size()
            ? QChar::surrogateToUcs4(word.at(i), word.at(i + 1)) : word.at(i).unicode();
        const int n = c > 0xFFFF ? 2 : 1;
        if (isLetterOrNumber(c))
            out.append(word.mid(i, n));
        i += n;
    }
    return out;
}

bool isCueWord(QStringView word)
{
    return word.startsWith(QLatin1Char('[')) && word.endsWith(QLatin1Char(']'));
}

// The result moves only on a match or a substitution, so punctuation passed after the last one is
// not counted. For script "cat" and speech "cut", c matches, a against u finds nothing ahead and
// counts as substituted, and t matches, giving 3.
int alignCharacters(const QString& transcription, const QString& sourceText, int matchStartOffset)
{
    const QStringView remainder = dropCharacters(sourceText, matchStartOffset);
    if (remainder.isEmpty())
        return 0;
    const std::u32string S = scalars(remainder.toString().toLower());
    const std::u32string P = scalars(normalizeSpokenText(transcription));
    const int N = int(S.size());
    const int M = int(P.size());
    if (N == 0)
        return 0;
    int i = 0, j = 0, result = 0;
    for (;;) {
        if (j >= M)
            return result;
        if (!isLetterOrNumber(S[i])) {
            if (++i >= N)
                return result;
            continue;
        }
        if (!isLetterOrNumber(P[j])) {
            ++j;
            continue;
        }
        if (S[i] == P[j]) {
            ++i, ++j;
            result = i;
            if (i >= N)
                return result;
            continue;
        }
        // Extra spoken letters are tried before skipped script letters. For "cat" heard as "cxat",
        // the a turns up one letter past the x, so j moves by 1 while i waits. The bounds keep j +
        // k and i + k inside their strings.
        bool moved = false;
        for (int k = 1; k <= std::min(3, M - j - 1); ++k)
            if (P[j + k] == S[i]) {
                j += k;
                moved = true;
                break;
            }
        if (moved)
            continue;
        for (int k = 1; k <= std::min(3, N - i - 1); ++k)
            if (S[i + k] == P[j]) {
                i += k;
                moved = true;
                break;
            }
        if (moved)
            continue;
        ++i, ++j;
        result = i;
        if (i >= N)
            return result;
    }
}

// A spoken word that matches nothing nearby is dropped while the script word waits, so stray talk
// does not advance the position; alignCharacters, by contrast, moves both sides on.
int alignWords(const QString& transcription, const QString& sourceText, int matchStartOffset)
{
    const QStringView remainder = dropCharacters(sourceText, matchStartOffset);
    // Word boundaries only; each word is read when the walk reaches it.
    std::vector<std::pair<qsizetype, qsizetype>> bounds;
    for (qsizetype p = 0; p < remainder.size();) {
        while (p < remainder.size() && remainder.at(p) == QLatin1Char(' '))
            ++p;
        const qsizetype start = p;
        while (p < remainder.size() && remainder.at(p) != QLatin1Char(' '))
            ++p;
        if (p > start)
            bounds.emplace_back(start, p - start);
    }
    const int n = int(bounds.size());
    auto W = [&](int i) { return remainder.sliced(bounds[i].first, bounds[i].second); };
    QStringList V = transcription.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& v : V)
        v = keptLettersAndNumbers(v);
    const int vn = int(V.size());
    // A word's step includes the space after it, except for the last word, which has none.
    auto adv = [&](int i) { return characterCount(W(i)) + (i < n - 1 ? 1 : 0); };
    auto skippable = [&](int i) { return isCueWord(W(i)) || keptLettersAndNumbers(W(i)).isEmpty(); };
    auto same = [](const QString& x, const QString& y) { return x == y || wordsMatch(x, y); };

    int i = 0, j = 0, pos = 0;
    while (i < n && j < vn) {
        if (skippable(i)) {
            pos += adv(i++);
            continue;
        }
        const QString a = keptLettersAndNumbers(W(i).toString().toLower());
        const QString& b = V[j];
        if (same(a, b)) {
            pos += adv(i++);
            ++j;
            continue;
        }
        bool moved = false;
        for (int k = 1; k <= std::min(3, vn - j - 1); ++k)
            if (same(a, V[j + k])) {
                j += k;
                moved = true;
                break;
            }
        if (moved)
            continue;
        // The speaker may have left out script words. With script "the quick brown fox" and speech
        // "the brown", pos is 4 at "quick"; "brown" is found one word on, so 6 is added for
        // "quick" and its space, and matching "brown" then gives 16, the start of "fox".
        for (int k = 1; k <= std::min(3, n - i - 1); ++k) {
            const QString c = keptLettersAndNumbers(W(i + k).toString().toLower());
            if (same(c, b)) {
                for (int s = i; s < i + k; ++s)
                    pos += characterCount(W(s)) + 1;
                i += k;
                moved = true;
                break;
            }
        }
        if (moved)
            continue;
        if (a.isEmpty()) {
            pos += adv(i++);
            continue;
        }
        ++j;
    }
    // This runs even when nothing was spoken: a remainder of "[smile] hello" then gives 8, the cue
    // and its space.
    while (i < n && skippable(i))
        pos += adv(i++);
    return pos;
}

int editDistance(QStringView a, QStringView b)
{
    const std::u32string x = characters(a);
    const std::u32string y = characters(b);
    // One row of the table is enough: row[c] holds the previous row's value until overwritten, and
    // diagonal saves the one above and to the left.
    std::vector<int> row(y.size() + 1);
    for (size_t c = 0; c <= y.size(); ++c)
        row[c] = int(c);
    for (size_t r = 1; r <= x.size(); ++r) {
        int diagonal = row[0];
        row[0] = int(r);
        for (size_t c = 1; c <= y.size(); ++c) {
            const int above = row[c];
            row[c] = std::min({ above + 1, row[c - 1] + 1, diagonal + (x[r - 1] == y[c - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[y.size()];
}

bool wordsMatch(QStringView a, QStringView b)
{
    // An empty string is a prefix of any string, so without this test it would match every word
    // below.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const std::u32string x = characters(a);
    const std::u32string y = characters(b);
    if (x == y)
        return true;
    if (x.starts_with(y) || y.starts_with(x))
        return true;
    if (x.find(y) != std::u32string::npos || y.find(x) != std::u32string::npos)
        return true;
    size_t d = 0;
    while (d < x.size() && d < y.size() && x[d] == y[d])
        ++d;
    const int m = int(std::min(x.size(), y.size()));
    const int longer = int(std::max(x.size(), y.size()));
    // For a single character, "a" and "b" are 1 apart and match, while "a" and "in" are 2 apart
    // and do not.
    if (m < 2)
        return editDistance(a, b) < 2;
    // A shared beginning is enough: two characters when the shorter word has two or three,
    // otherwise three fifths of its length. "reading" and "reader" share 4, and 18 / 5 asks for 3,
    // so they match.
    if (3 * m < 10) {
        if (d >= 2)
            return true;
    } else if (int(d) >= (3 * m) / 5) {
        return true;
    }
    const int distance = editDistance(a, b);
    if (m <= 4)
        return distance <= 1;
    if (m <= 8)
        return distance <= 2;
    // Past eight characters the tolerance follows the longer word: length 12 allows 4 edits.
    return distance <= longer / 3;
}

} // namespace orvel::alignment
