#pragma once

#include "design/OrvelSwitch.h"

namespace orvel {

// The small switch of the editor's sidebar rows: the settings switch in its compact form. Its
// label is the row's text; the switch carries it only for accessibility.
class EditorSwitch : public OrvelSwitch {
    Q_OBJECT
public:
    explicit EditorSwitch(const QString& accessibleName, QWidget* parent = nullptr)
        : OrvelSwitch(accessibleName, true, parent)
    {
    }
};

} // namespace orvel
