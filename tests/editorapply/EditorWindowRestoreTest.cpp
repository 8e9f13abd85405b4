// Restore original in the editor window when the unedited copy ("<stem>.raw.mp4") is damaged, gone
// or another recording's: on a recording the program made itself (`Tavimo --record-for`), muted and
// applied in the window, then Restore chosen from the Delete menu and confirmed with the pointer.
// What the user gets is judged in the files (the edited recording byte for byte, nothing staged
// left beside it) and in the window (the card that names the file and says why, the menu that
// offers Restore only while there is something to restore); a whole copy still restores.

#include "EditorWindowFixture.h"
#include "ProgramRecording.h"

#include "design/ConfirmationCard.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSwitch.h"
#include "editor/RecordingEditorRules.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <functional>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

const QString failureTitle = QStringLiteral("Couldn't restore the original recording");

// The card that says a restore did not happen, while it shows.
ConfirmationCard* failureCard(OpenedRecording& r)
{
    for (ConfirmationCard* card : r.panel->window()->findChildren<ConfirmationCard*>())
        if (card->isVisible() && card->text() == failureTitle)
            return card;
    return nullptr;
}

// The Delete menu opened with the pointer; its Restore entry, when it offers one.
QAction* openDeleteMenu(OpenedRecording& r)
{
    RecordingEditorBottomBar* bar = r.bottomBar();
    EXPECT_TRUE(waitUntil([&] { return bar->deleteButton()->isVisible(); }, 5s));
    clickAt(globalCenter(bar->deleteButton()));
    EXPECT_TRUE(waitUntil([&] { return bar->deleteMenu()->isVisible(); }, 5s));
    processEvents(200ms);
    for (QAction* a : bar->deleteMenu()->actions())
        if (a->text() == QStringLiteral("Restore original"))
            return a;
    return nullptr;
}

// Restore original chosen and its question raised; `beforeConfirming` runs while it is asked, then
// the question is answered with the pointer.
void chooseRestore(OpenedRecording& r, const std::function<void()>& beforeConfirming)
{
    RecordingEditorBottomBar* bar = r.bottomBar();
    QAction* restore = openDeleteMenu(r);
    ASSERT_NE(restore, nullptr) << "Restore original is not offered";
    clickAt(bar->deleteMenu()->mapToGlobal(bar->deleteMenu()->actionGeometry(restore).center()));
    ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
    QAbstractButton* confirm = buttonWithText(bar->confirmationBox()->buttons(), QStringLiteral("Restore original"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return confirm->isVisible() && !confirm->visibleRegion().isEmpty(); }, 5s));
    if (beforeConfirming)
        beforeConfirming();
    clickAt(globalCenter(confirm));
}

// About half of a recording's file, cut inside the media of the fragment there: what a copy
// stopped half-way leaves. Cut at a fragment's edge the file would read as whole up to there, and
// cut inside a fragment's header it would not open at all; neither is this case.
QByteArray cutInsideMedia(const QByteArray& whole)
{
    qsizetype at = 0;
    while (at + 8 <= whole.size()) {
        const qsizetype size = qFromBigEndian<quint32>(whole.constData() + at);
        if (size < 8)
            break;
        if (whole.mid(at + 4, 4) == "mdat" && at + size > whole.size() / 2 && size > 16)
            return whole.left(at + 8 + (size - 8) / 2);
        at += size;
    }
    ADD_FAILURE() << "no media box past the file's middle";
    return whole.left(whole.size() / 2);
}

// The file's boxes up to its first fragment or media: a copy with only its header, which still
// names the recording's length.
QByteArray headerOnly(const QByteArray& whole)
{
    qsizetype at = 0;
    while (at + 8 <= whole.size()) {
        const qsizetype size = qFromBigEndian<quint32>(whole.constData() + at);
        const QByteArray type = whole.mid(at + 4, 4);
        if (type == "moof" || type == "mdat")
            return whole.left(at);
        if (size < 8)
            break;
        at += size;
    }
    ADD_FAILURE() << "no fragment or media box";
    return whole.left(2000);
}

QStringList folderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(EditorWindowRestore, ADamagedMissingOrForeignOriginalLeavesTheEditedRecordingAndSaysWhichFileAndWhy)
{
    const User user;
    const QString recorded = recordWithTheProgram(user, QStringLiteral("6"));
    ASSERT_TRUE(QFileInfo(recorded).isFile()) << "no recording";
    const QString recordedEvents = recorded.chopped(4) + QStringLiteral(".events.json");
    const double length = ffprobeDuration(recorded);
    ASSERT_GT(length, 5.0);
    // Another recording, whole and playable, shorter than this one.
    const QString other = QDir(user.root.path()).filePath(QStringLiteral("other.mp4"));
    ASSERT_TRUE(makeFragmentedRecording(other, QStringLiteral("testsrc2"), 1280, 720, 3.0));

    OpenedRecording r(length);
    r.makeRecording = [&](const QString& path) { return QFile::copy(recorded, path); };
    r.eventsJson = readFile(recordedEvents);
    // Restore is the session's, as the program installs it.
    r.stateServices.restoreCompositeFromRaw = [](const QString& url) {
        (void)RecordingManager::shared().restoreCompositeFromRaw(url);
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    const QString raw = r.video.chopped(4) + QStringLiteral(".raw.mp4");
    const QString rawName = QFileInfo(raw).fileName();

    // ---- Mute, Apply: the edited recording and its unedited copy. ----
    EditorSwitch* mute = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mute = shownSwitch(r.panel.get(), QStringLiteral("Mute"))) != nullptr; }, 30s))
        << "no Mute switch: the recording has no sound";
    ASSERT_NO_FATAL_FAILURE(bringIntoView(mute));
    clickAt(globalCenter(mute));
    ASSERT_TRUE(waitUntil([&] { return r.state()->mutedTrack(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(r.applyFromBottomBar(length));
    ASSERT_TRUE(waitUntil([&] {
        const auto log = nlohmann::json::parse(readFile(r.events).toStdString(), nullptr, false);
        return !RecordingManager::shared().handOff().uploads().hasTaskInFlight(r.video) && log.is_object()
            && log.contains("edit_intent");
    }, 120s)) << "the apply was not written";
    ASSERT_TRUE(QFileInfo(raw).isFile());
    const QByteArray edited = readFile(r.video);
    const QByteArray editedLog = readFile(r.events);
    const QByteArray whole = readFile(raw);
    ASSERT_NE(edited, whole);
    const QStringList files = folderEntries(r.dir.path());

    const struct {
        const char* name;
        std::function<void()> damage;  // before the editor opens
        std::function<void()> whileAsked;  // while Restore's question is up
        QString says;
        bool cut = false;  // cut short: the editor's banner says it too
    } cases[] = {
        {"the unedited copy cut half-way", [&] { ASSERT_TRUE(writeFile(raw, cutInsideMedia(whole))); }, {},
         rawName + QStringLiteral(" is damaged: only "), true},
        {"the unedited copy another recording's",
         [&] { ASSERT_TRUE(writeFile(raw, readFile(other))); }, {},
         rawName + QStringLiteral(" plays for 0:03.0, but this recording is ")},
        {"the unedited copy gone once Restore was chosen", {}, [&] { ASSERT_TRUE(QFile::remove(raw)); },
         rawName + QStringLiteral(" is missing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(raw, whole));
        if (c.damage) {
            ASSERT_NO_FATAL_FAILURE(c.damage());
        }
        const QByteArray rawBefore = readFile(raw);
        ASSERT_TRUE(r.reopen());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        // The editor works on the unedited copy: cut short, its banner says how much of it plays.
        std::optional<QString> banner;
        if (c.cut) {
            ASSERT_TRUE(waitUntil([&] { return (banner = r.panel->view()->damageBannerText()).has_value(); }, 20s))
                << "the editor did not say the recording is damaged";
        }
        ASSERT_NO_FATAL_FAILURE(chooseRestore(r, c.whileAsked));

        // The window says which file failed and why, and that the edited recording stays.
        ConfirmationCard* card = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (card = failureCard(r)) != nullptr; }, 60s)) << "the window said nothing";
        EXPECT_TRUE(card->informativeText().startsWith(c.says)) << card->informativeText().toStdString();
        if (c.cut) {
            // One file, one figure: the card and the banner give the same span of the same length,
            // the recording's as the editor's transport shows it, in the editor's wording.
            static const QRegularExpression span(QStringLiteral("only \\d+:\\d\\d\\.\\d of (\\d+:\\d\\d\\.\\d) can be played"));
            const QRegularExpressionMatch inBanner = span.match(*banner);
            const QRegularExpressionMatch inCard = span.match(card->informativeText());
            ASSERT_TRUE(inBanner.hasMatch()) << banner->toStdString();
            ASSERT_TRUE(inCard.hasMatch()) << card->informativeText().toStdString();
            EXPECT_EQ(inCard.captured(0).toStdString(), inBanner.captured(0).toStdString());
            EXPECT_EQ(inCard.captured(1).toStdString(), RecordingEditorRules::formatPlaybackTime(length).toStdString());
        }
        EXPECT_TRUE(card->informativeText().endsWith(QStringLiteral("Your edited recording is unchanged.")))
            << card->informativeText().toStdString();
        // The file's name breaks nowhere: the card is wide enough for it.
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->text() != card->informativeText())
                continue;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(rawName), label->contentsRect().width())
                << "the file's name does not fit the card";
        }

        // The edited recording and its log as they were, the damaged copy too, nothing beside them.
        EXPECT_EQ(readFile(r.video), edited);
        EXPECT_EQ(readFile(r.events), editedLog);
        if (c.damage) {
            EXPECT_EQ(readFile(raw), rawBefore);
        }
        QStringList expected = files;
        if (!c.damage)
            expected.removeAll(rawName);
        EXPECT_EQ(folderEntries(r.dir.path()), expected);
        EXPECT_TRUE(r.state()->mutedTrack()) << "the editor reloaded as if restored";

        QAbstractButton* ok = buttonWithText(card->buttons(), QStringLiteral("OK"));
        ASSERT_NE(ok, nullptr);
        clickAt(globalCenter(ok));
        ASSERT_TRUE(waitUntil([&] { return failureCard(r) == nullptr; }, 5s));

        // Restore is offered only while there is an unedited copy to restore.
        QAction* offered = openDeleteMenu(r);
        EXPECT_EQ(offered != nullptr, QFileInfo::exists(raw));
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !r.bottomBar()->deleteMenu()->isVisible(); }, 5s));
    }

    // ---- Only its header left (cut where its first fragment begins, or in that fragment's own
    // header at 2000 bytes): the editor opens on the recording itself, its banner names the copy,
    // and Restore, which could only fail, is not offered. ----
    const QByteArray header = headerOnly(whole);
    ASSERT_LE(header.size(), 2000) << "the recording's header reaches past 2000 bytes";
    for (const QByteArray& cut : {header, whole.left(2000)}) {
        SCOPED_TRACE(testing::Message() << "the unedited copy cut to its first " << cut.size() << " bytes");
        ASSERT_TRUE(writeFile(raw, cut));
        const QByteArray rawBefore = readFile(raw);
        ASSERT_TRUE(r.reopen());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        std::optional<QString> banner;
        ASSERT_TRUE(waitUntil([&] { return (banner = r.panel->view()->damageBannerText()).has_value(); }, 20s))
            << "the editor says nothing of the damaged copy";
        EXPECT_TRUE(banner->startsWith(QStringLiteral("The original can't be restored: ") + rawName)) << banner->toStdString();
        EXPECT_FALSE(banner->contains(QStringLiteral("This recording is damaged"))) << banner->toStdString();
        EXPECT_EQ(openDeleteMenu(r), nullptr) << "Restore original is offered over a copy that holds nothing";
        key(QStringLiteral("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !r.bottomBar()->deleteMenu()->isVisible(); }, 5s));
        EXPECT_EQ(readFile(r.video), edited);
        EXPECT_EQ(readFile(raw), rawBefore);
    }

    // ---- A whole unedited copy still restores: the recording as it was made. ----
    ASSERT_TRUE(writeFile(raw, whole));
    ASSERT_TRUE(r.reopen());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    ASSERT_NO_FATAL_FAILURE(restoreFromTheDeleteMenu(r));
    EXPECT_EQ(readFile(r.video), whole);
    EXPECT_EQ(failureCard(r), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !r.state()->mutedTrack(); }, 10s));
}
