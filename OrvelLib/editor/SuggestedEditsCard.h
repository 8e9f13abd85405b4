#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace orvel {

class ChipFlowLayout;
class EditorSwitch;

// One suggested edit as the sidebar shows it: a capsule toggle. toggle is called when the user
// clicks it; the owner flips its state and passes the rebuilt list.
struct EnhancementChipInfo {
    QString id;
    QString label;
    QString systemImage;
    bool isOn = false;
    std::function<void()> toggle;
};

// The capsule of one suggested edit: tinted blue while on, struck through on the inactive fill
// while off.
class EnhancementChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit EnhancementChip(EnhancementChipInfo info, QWidget* parent = nullptr);
    const EnhancementChipInfo& info() const { return m_info; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The checked state is the owner's: a click does not flip it here.
    void nextCheckState() override {}

private:
    QFont labelFont() const;
    EnhancementChipInfo m_info;
};

// The "Suggested Edits" card: a header with one switch for all suggested edits, and one chip per
// suggested edit that applies to the recording, wrapped over as many rows as the width needs.
class SuggestedEditsCard : public QWidget {
    Q_OBJECT
public:
    explicit SuggestedEditsCard(QWidget* parent = nullptr);

    // The whole group's switch, and what it calls when the user flips it.
    void setOn(bool on);
    bool isOn() const;
    void setOnToggled(std::function<void(bool)> action) { m_onToggled = std::move(action); }
    void setChips(std::vector<EnhancementChipInfo> chips);
    int chipCount() const;
    EnhancementChip* chip(int index) const;

private:
    EditorSwitch* m_switch;
    QWidget* m_chipArea;
    ChipFlowLayout* m_flow;
    std::function<void(bool)> m_onToggled;
};

} // namespace orvel
