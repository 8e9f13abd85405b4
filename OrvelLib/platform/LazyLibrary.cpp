#include "platform/LazyLibrary.h"

#include <QStringList>

#include <dlfcn.h>

namespace orvel {

LazyLibrary::LazyLibrary(std::initializer_list<const char*> names)
{
    QStringList reasons;
    for (const char* name : names) {
        // Lazy binding, as a linked library gets; local, so its names never take the place of
        // another library's.
        m_handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (m_handle)
            return;
        reasons << QString::fromLocal8Bit(dlerror());
    }
    m_error = reasons.join(QStringLiteral("; "));
}

void* LazyLibrary::symbol(const char* name)
{
    if (!m_handle)
        return nullptr;
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address && m_error.isEmpty())
        m_error = QStringLiteral("%1 missing: %2").arg(QLatin1String(name), QString::fromLocal8Bit(dlerror()));
    return address;
}

}  // namespace orvel
