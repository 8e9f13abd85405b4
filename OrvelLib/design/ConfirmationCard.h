#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace orvel {

class OrvelLabel;

// A question asked inside a window rather than in a window of its own: the window dims and a card
// in its middle holds the question, the detail and the buttons, as wide as its text needs (within
// the window). Return presses the default button, which is Cancel for a destructive question;
// Escape and a click beside the card cancel. The card goes once a button is pressed.
class ConfirmationCard : public QWidget {
    Q_OBJECT
public:
    enum class Role { cancel, confirm, destructive };
    struct Button {
        QString text;
        Role role;
        std::function<void()> action;
    };

    // Shown over `window` at once; deletes itself when answered or closed.
    static ConfirmationCard* ask(QWidget* window, const QString& question, const QString& detail,
                                 std::vector<Button> buttons);

    QString text() const;
    QString informativeText() const;
    QList<QAbstractButton*> buttons() const { return m_buttons; }
    QAbstractButton* defaultButton() const { return m_default; }
    QRect cardGeometry() const;

Q_SIGNALS:
    void finished();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ConfirmationCard(QWidget* window, const QString& question, const QString& detail, std::vector<Button> buttons);
    void answer(QAbstractButton* button);
    void placeCard();

    QWidget* m_card;
    OrvelLabel* m_question;
    OrvelLabel* m_detail;
    QList<QAbstractButton*> m_buttons;
    std::vector<std::function<void()>> m_actions;
    QAbstractButton* m_default = nullptr;
    QAbstractButton* m_cancel = nullptr;
    bool m_answered = false;
};

} // namespace orvel
