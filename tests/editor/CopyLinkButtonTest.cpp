/*
 * Checks the share link at three levels: the string built from an id and an account address, the
 * text that reaches the system clipboard, and the state and painted pixels of the button.
 * Clipboard contents are read back through an xclip child process, so those tests need that
 * program and a running display. The tests share the session's one clipboard, so a comparison
 * there expects the text of the latest successful copy.
 */
#include "editor/CopyLinkButton.h"

#include "TestSupport.h"

#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvel;

namespace {

// The clipboard as another program reads it; the event loop keeps running meanwhile, so that
// this process can answer while it still owns the selection.
QString clipboardText()
{
    QProcess xclip;
    // Without the selection option xclip would read the primary selection, which holds marked
    // text, not copied text.
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // An xclip that cannot start also ends up as NotRunning, so the wait passes and the caller's
    // comparison fails on an empty text.
    EXPECT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST(CopyLinkButton, ShareLinksAreHttpsPagesOnTheWebAppHost)
{
    struct Case {
        std::optional<QString> id;
        std::optional<QString> account;
        std::optional<QString> link;
    };
    const QString page = QStringLiteral("https://app.tavimo.com/medias/aB3_x-9?active_tab=comments");
    // An empty last column means that no link may come out. A trailing slash on the account is not
    // doubled, and ids with path or query characters are refused because they would lead to
    // another page. The host app.tavimo.com.evil.example begins like the real one but belongs to
    // evil.example, so comparing only the start of the host would let it through.
    const Case cases[] = {
        {QStringLiteral("aB3_x-9"), std::nullopt, page},
        {QStringLiteral("aB3_x-9"), QStringLiteral("https://app.tavimo.com/"), page},
        {QStringLiteral("aB3_x-9"), QStringLiteral("https://acme.tavimo.com"),
         QStringLiteral("https://acme.tavimo.com/medias/aB3_x-9?active_tab=comments")},
        {std::nullopt, std::nullopt, std::nullopt},
        {QString(), std::nullopt, std::nullopt},
        {QStringLiteral("../admin"), std::nullopt, std::nullopt},
        {QStringLiteral("a?b=c"), std::nullopt, std::nullopt},
        {QStringLiteral("aB3"), QStringLiteral("http://app.tavimo.com"), std::nullopt},
        {QStringLiteral("aB3"), QStringLiteral("https://evil.example"), std::nullopt},
        {QStringLiteral("aB3"), QStringLiteral("https://app.tavimo.com.evil.example"), std::nullopt},
        {QStringLiteral("aB3"), QStringLiteral("javascript:alert(1)"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.id.value_or(QStringLiteral("<none>")) + QLatin1Char(' ') + c.account.value_or(QStringLiteral("<none>")))
                         .toStdString());
        EXPECT_EQ(CopyLinkButton::shareLink(c.id, c.account), c.link);
    }
}

TEST(CopyLinkButton, CopiesTheLinkOrLeavesTheClipboardAlone)
{
    ASSERT_TRUE(CopyLinkButton::copyShareLink(QStringLiteral("first"), std::nullopt));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://app.tavimo.com/medias/first?active_tab=comments"));
    EXPECT_FALSE(CopyLinkButton::copyShareLink(std::nullopt, std::nullopt));
    EXPECT_FALSE(CopyLinkButton::copyShareLink(QStringLiteral("x"), QStringLiteral("https://evil.example")));
    // Still the first link: neither refused call emptied or replaced it.
    EXPECT_EQ(clipboardText(), QStringLiteral("https://app.tavimo.com/medias/first?active_tab=comments"));
}

TEST(CopyLinkButton, ButtonCopiesAndConfirmsForAMoment)
{
    CopyLinkButton button;
    button.setCopyAllowed(true);
    // No id yet: dimmed, and a click does nothing.
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.labelText(), QStringLiteral("Copy link"));
    // Called directly because click() on a disabled button never reaches the handler; this way the
    // method's own check for an id is tested.
    button.copyAndConfirm();
    EXPECT_FALSE(button.showCopied());

    button.setHashedId(QStringLiteral("m3d1a"));
    ASSERT_TRUE(button.isEnabled());
    button.click();
    // Checked before clipboardText(), which runs the event loop and could let the confirmation run
    // out.
    EXPECT_TRUE(button.showCopied());
    EXPECT_EQ(button.labelText(), QStringLiteral("Copied \u2713"));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://app.tavimo.com/medias/m3d1a?active_tab=comments"));
    EXPECT_TRUE(test::waitUntil([&] { return !button.showCopied(); }));
    EXPECT_EQ(button.labelText(), QStringLiteral("Copy link"));

    // The owner may forbid copying even with an id.
    button.setCopyAllowed(false);
    EXPECT_FALSE(button.isEnabled());

    CopyLinkButton compact;
    compact.setCompact(true);
    compact.setHashedId(QStringLiteral("m3d1a"));
    EXPECT_EQ(compact.labelText(), QStringLiteral("Ready"));
    EXPECT_EQ(compact.toolTip(), QStringLiteral("Copy link"));
}

// Unable to copy, the capsule's fill fades while its symbol and words stay white; a press leaves
// the fill as it is.
TEST(CopyLinkButton, OnlyTheFillFadesAndAPressKeepsIt)
{
    QWidget window;
    window.resize(200, 60);
    window.setStyleSheet(QStringLiteral("background: white;"));
    auto* button = new CopyLinkButton(&window);
    button->setCopyAllowed(true);
    button->setGeometry(10, 10, 160, 40);
    window.show();
    test::processEvents();
    const auto shot = [&] { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto fillOf = [](const QImage& img) { return img.pixelColor(6, img.height() / 2); };
    // Brightest gray in the middle of the button. The margins keep out the white window around the
    // capsule's rounded ends: at 160 by 40 pixels it scans x 40 to 119 and y 12 to 27.
    const auto whitest = [](const QImage& img) {
        int best = 0;
        for (int y = 12; y < img.height() - 12; ++y)
            for (int x = 40; x < img.width() - 40; ++x)
                best = std::max(best, qGray(img.pixel(x, y)));
        return best;
    };
    ASSERT_FALSE(button->isEnabled());  // no id yet
    // Has to be taken before the id is set, since that enables the button.
    const QImage faded = shot();
    button->setHashedId(QStringLiteral("m3d1a"));
    test::processEvents();
    const QImage enabled = shot();
    // On the white window a faded fill gets lighter. An enabled fill of gray 90, for example,
    // needs a faded one above 150.
    EXPECT_GT(qGray(fillOf(faded).rgb()), qGray(fillOf(enabled).rgb()) + 60) << "the fill is not faded";
    EXPECT_GE(whitest(faded), 250) << "the words faded with the fill";
    button->setDown(true);
    button->update();
    test::processEvents();
    EXPECT_EQ(fillOf(shot()), fillOf(enabled)) << "a press changed the fill";
    button->setDown(false);
}

} // namespace
