#pragma once

#include "edit/Edit.h"
#include "platform/Geometry.h"

#include <QSizeF>

#include <optional>

namespace orvel {

// An applied edit as the upload queue bakes it: the edit, with the recording's own facts the bake
// needs to lay it out. A background left unedited is the recording's (or the user's last one).
struct UploadEditPayload {
    AppliedEdit edit;
    std::optional<RectD> contentPlacement;
    QSizeF outputResolution;
};

} // namespace orvel
