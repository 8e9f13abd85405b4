#include "library/RecordingRowBase.h"

#include "library/RecordingsListStyle.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QEnterEvent>
#include <QPainter>
#include <QTimer>

namespace orvel {

void RecordingRowBase::flashCopied()
{
    m_showCopied = true;
    rebuildActions();
    QTimer::singleShot(1500, this, [this] {
        m_showCopied = false;
        rebuildActions();
    });
}

void RecordingRowBase::askToDelete(const QString& question, const QString& detail, std::function<void()> onConfirmed)
{
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(question);
    box->setText(question);
    box->setInformativeText(detail);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    auto* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_confirmation = box;
    QPointer<RecordingRowBase> self(this);
    connect(box, &QMessageBox::buttonClicked, box, [self, remove, onConfirmed](QAbstractButton* clicked) {
        if (clicked == remove && self && onConfirmed)
            onConfirmed();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void RecordingRowBase::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (m_actions)
        m_actions->setVisible(hovered);
    update();
}

void RecordingRowBase::enterEvent(QEnterEvent* e)
{
    setHovered(true);
    QWidget::enterEvent(e);
}

void RecordingRowBase::leaveEvent(QEvent* e)
{
    setHovered(false);
    QWidget::leaveEvent(e);
}

void RecordingRowBase::paintEvent(QPaintEvent*)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    QColor tint = RecordingsListStyle::textPrimary();
    tint.setAlphaF(0.06);
    p.fillRect(rect(), tint);
}

}  // namespace orvel
