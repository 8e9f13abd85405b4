#pragma once

#include <QWidget>

namespace orvel {

class OAuthManager;
class TavimoAuthManager;

// Asks a signed-out user to connect an account where sharing would be offered: a cloud symbol,
// a line of text and "Connect", which starts the browser sign-in; while the sign-in runs it
// shows its progress instead, and the last sign-in error under it. Inline for a bar, banner (a
// tinted box) for the recordings list. Main thread.
class TavimoConnectNudge : public QWidget {
    Q_OBJECT
public:
    enum class Style { inline_, banner };

    TavimoConnectNudge(Style style, TavimoAuthManager& session, OAuthManager& oauth, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    // The "Connect" action: starts the sign-in and returns at once.
    void connectAccount();
    bool showsError() const { return m_errorShown; }
    // The least height of the row of symbol, text and "Connect" (or of the progress), so that it
    // lines up with controls of that height beside the nudge; 0 for its own height.
    void setRowHeight(int height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    Style m_style;
    TavimoAuthManager& m_session;
    OAuthManager& m_oauth;
    bool m_errorShown = false;
    int m_rowHeight = 0;
};

} // namespace orvel
