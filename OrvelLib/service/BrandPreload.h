#pragma once

#include <QString>
#include <QUrl>

namespace orvel {

// The company brand offered during onboarding.
struct BrandPreload {
    QString primaryColorHex;
    QUrl logoURL;
    QString domain;
    bool operator==(const BrandPreload&) const = default;
};

} // namespace orvel
