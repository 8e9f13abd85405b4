#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace orvel {

// The two buttons of an area pick, "Cancel" and "Use Selected Area", on a black pill.
class AreaSelectionControlBar : public QWidget {
    Q_OBJECT
public:
    AreaSelectionControlBar(std::function<void()> onCancel, std::function<void()> onConfirm, QWidget* parent = nullptr);

    QAbstractButton* cancelButton() const { return m_cancel; }
    QAbstractButton* confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_cancel;
    QAbstractButton* m_confirm;
};

} // namespace orvel
