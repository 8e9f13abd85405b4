/*
 * Formats a byte count through Qt's system locale, with SI unit names.
 */
#include "core/ByteSizeText.h"

#include <QLocale>

namespace orvel {

QString byteSizeText(int64_t bytes)
{
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace orvel
