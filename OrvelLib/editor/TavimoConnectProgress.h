#pragma once

#include <QWidget>

namespace orvel {

class OAuthManager;
class TavimoAuthManager;

// Where a running browser sign-in stands: a spinner and "Continue in your browser" (or
// "Finishing sign-in…" once the browser has handed back), what to do there, and buttons to
// reopen the browser or cancel. Follows the sign-in's state; keeps none of its own.
class TavimoConnectProgress : public QWidget {
    Q_OBJECT
public:
    TavimoConnectProgress(bool compact, OAuthManager& oauth, QWidget* parent = nullptr);

    QString title() const;
    // The hint for the pending browser step; empty when none is pending.
    QString hint() const;

private:
    void rebuild();

    bool m_compact;
    OAuthManager& m_oauth;
};

} // namespace orvel
