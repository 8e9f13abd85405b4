// The session's calls that the recordings window reaches through a hook of its own folder:
// installed when the library loads, each reaching the shared session when made. (The HUD's hook
// is exercised by the HUD's own tests, which drive the shared session.)
#include "TestSupport.h"
#include "library/RecordingEditorOpening.h"
#include "library/RecordingsSessionServices.h"
#include "recording/RecordingManager.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(SessionHooks, TheRecordingsWindowReachesTheSessionsEditorAndUploadTasks)
{
    RecordingsSessionServices& library = RecordingsSessionServices::shared();
    ASSERT_TRUE(library.openEditor);
    ASSERT_TRUE(library.removeUploadTasks);

    RecordingManager& session = RecordingManager::shared();
    const HandOffServices saved = session.handOff();
    QStringList calls;
    // Absent hand-off calls are no calls at all.
    session.handOff().openEditor = nullptr;
    session.handOff().uploadQueue = nullptr;
    library.openEditor(RecordingEditorOpening{});
    library.removeUploadTasks(QStringLiteral("/r/a.mp4"));

    EditorApply apply;
    std::function<void()> discard;
    session.handOff().openEditor = [&](const QString& composite, const std::optional<QString>& events, double duration,
                                       QSizeF canvas, const HandOffServices::EditorStart& start, EditorApply a,
                                       auto d) {
        apply = std::move(a);
        discard = std::move(d);
        calls << QStringLiteral("open %1 %2 %3 %4x%5 trims %6-%7")
                     .arg(composite, events.value_or(QStringLiteral("-")))
                     .arg(duration)
                     .arg(canvas.width())
                     .arg(canvas.height())
                     .arg(start.trimStart)
                     .arg(start.trimEnd.value_or(-1));
    };
    struct Queue : RecordingUploadQueue {
        QStringList* calls;
        explicit Queue(QStringList* list) : calls(list) {}
        void removeStaleTasks(const QString& composite, bool all) override
        {
            *calls << QStringLiteral("remove %1 all=%2").arg(composite).arg(all);
        }
    } queue(&calls);
    session.handOff().uploadQueue = &queue;
    RecordingEditorOpening opening;
    opening.videoURL = QStringLiteral("/r/a.mp4");
    opening.eventsURL = QStringLiteral("/r/a.events.json");
    opening.duration = 12.5;
    opening.canvas = QSizeF(1920, 1080);
    opening.trimStart = 1;
    opening.trimEnd = 11;
    int listChanges = 0;
    opening.afterChange = [&] { ++listChanges; };
    library.openEditor(opening);
    library.removeUploadTasks(QStringLiteral("/r/a.mp4"));

    EXPECT_EQ(calls, (QStringList{QStringLiteral("open /r/a.mp4 /r/a.events.json 12.5 1920x1080 trims 1-11"),
                                  QStringLiteral("remove /r/a.mp4 all=1")}));

    // A discard goes through the session and then tells the list, which drops the recording.
    ASSERT_TRUE(discard);
    calls.clear();
    discard();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("remove /r/a.mp4 all=1")}));
    EXPECT_EQ(listChanges, 1);
    session.handOff() = saved;

    // The library's editor applies through the session: an edit of a recording that is not there
    // is answered as refused rather than dropped without a word.
    ASSERT_TRUE(apply);
    std::optional<bool> answer;
    RecordingEditorState::AppliedEdit edits;
    edits.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0, 5}};
    apply(edits, [&](bool accepted) { answer = accepted; });
    EXPECT_EQ(listChanges, 2) << "the list reloads after every apply, without waiting for it";
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    // An apply without clips applies nothing; the list still reloads.
    apply(RecordingEditorState::AppliedEdit{}, {});
    EXPECT_EQ(listChanges, 3);
}
