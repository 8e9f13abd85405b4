/*
 * Names the functions behind raw instruction addresses by joining a memory map with the symbol
 * tables of the ELF files it lists. Map text goes through parseMaps() into the constructor, which
 * merges the mappings of a file into one address range. stackTrace() finds the range an address
 * falls in, reads that file's symbols at the first hit and searches them. Modules keep their
 * symbols and a used mark between calls, so what images() returns depends on the stackTrace()
 * calls made before it.
 */
#include "telemetry/crash/StackSymbolizer.h"

#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>
#include <elf.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvel {

std::vector<StackSymbolizer::Mapping> StackSymbolizer::parseMaps(const QByteArray& text)
{
    // "start-end perms offset dev inode   path"
    std::vector<Mapping> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QList<QByteArray> parts = raw.simplified().split(' ');
        // Anonymous memory has no sixth field, and entries such as [stack] do not start with a
        // slash; neither has a file to read symbols from.
        if (parts.size() < 6 || !parts[5].startsWith('/'))
            continue;
        const QList<QByteArray> range = parts[0].split('-');
        if (range.size() != 2)
            continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        Mapping m;
        m.start = range[0].toULongLong(&ok1, 16);
        m.end = range[1].toULongLong(&ok2, 16);
        m.offset = parts[2].toULongLong(&ok3, 16);
        // The path may contain blanks: take everything after the inode field.
        const qsizetype pathStart = raw.indexOf('/');
        m.path = QString::fromUtf8(raw.mid(pathStart).trimmed());
        if (ok1 && ok2 && ok3 && m.end > m.start)
            out.push_back(m);
    }
    return out;
}

QByteArray StackSymbolizer::readOwnMaps()
{
    QFile f(QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // An empty result, as when the file cannot be opened, parses to no mappings, and frames then
    // carry bare addresses.
    return f.readAll();
}

std::vector<quint64> StackSymbolizer::currentStack(int skip)
{
    void* buffer[128];
    const int n = unw_backtrace(buffer, 128);
    std::vector<quint64> out;
    // With skip 0 the loop starts at 1 and the caller is the first entry. A negative skip is held
    // at index 0, and an n of 0 or less gives an empty list.
    for (int i = std::max(0, skip + 1); i < n; ++i)  // +1: this function itself
        out.push_back(quint64(reinterpret_cast<quintptr>(buffer[i])));
    return out;
}

StackSymbolizer::StackSymbolizer(std::vector<Mapping> maps, QStringList ownExecutables)
    : m_ownExecutables(std::move(ownExecutables))
{
    std::map<QString, Module> byPath;
    for (const Mapping& m : maps) {
        auto [it, inserted] = byPath.try_emplace(m.path);
        Module& module = it->second;
        if (inserted) {
            module.path = m.path;
            // The address where file offset 0 would lie. A mapping at 0x7f0000028000 with offset
            // 0x28000 gives base 0x7f0000000000.
            module.base = m.start - m.offset;
            module.end = m.end;
        } else {
            // The inner min stops the subtraction from wrapping below zero when the offset is
            // larger than the start.
            module.base = std::min(module.base, m.start - std::min(m.start, m.offset));
            module.end = std::max(module.end, m.end);
        }
    }
    // m_modules does not grow after this, so the pointers moduleFor() hands out stay valid for the
    // object's life.
    for (auto& [path, module] : byPath)
        m_modules.push_back(std::move(module));
}

QString StackSymbolizer::demangle(const QByteArray& name)
{
    // A name that is not a mangled C++ one, such as main, gives a non-zero status and is returned
    // as it is; _ZN5orvel3fooEv becomes orvel::foo().
    int status = 0;
    char* out = abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status);
    if (status != 0 || !out)
        return QString::fromUtf8(name);
    const QString text = QString::fromUtf8(out);
    // __cxa_demangle allocates its result with malloc, so it must go back through free, not
    // delete.
    std::free(out);
    return text;
}

StackSymbolizer::Module* StackSymbolizer::moduleFor(quint64 address)
{
    for (Module& m : m_modules) {
        if (address >= m.base && address < m.end)
            return &m;
    }
    return nullptr;
}

void StackSymbolizer::load(Module& module)
{
    // Set before anything can fail, so a missing or unreadable file is tried once and not again
    // for each frame.
    module.loaded = true;
    QFile f(module.path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    Elf64_Ehdr eh{};
    if (f.read(reinterpret_cast<char*>(&eh), sizeof eh) != sizeof eh || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0
        || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return;
    // Lowest loaded address, to turn run-time addresses into file addresses.
    quint64 lowest = ~0ULL;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!f.seek(qint64(eh.e_phoff + quint64(i) * eh.e_phentsize))
            || f.read(reinterpret_cast<char*>(&ph), sizeof ph) != sizeof ph)
            return;
        // Rounded down to a 4 KiB page, as mappings start on page bounds: a p_vaddr of 0x400040
        // counts as 0x400000.
        if (ph.p_type == PT_LOAD)
            lowest = std::min<quint64>(lowest, ph.p_vaddr & ~quint64(0xfff));
    }
    module.loadAddress = lowest == ~0ULL ? 0 : lowest;

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (int i = 0; i < eh.e_shnum; ++i) {
        if (!f.seek(qint64(eh.e_shoff + quint64(i) * eh.e_shentsize))
            || f.read(reinterpret_cast<char*>(&sections[std::size_t(i)]), sizeof(Elf64_Shdr)) != sizeof(Elf64_Shdr))
            return;
    }
    // The full symbol table when the file keeps one, else the dynamic one.
    for (const Elf64_Word wanted : {Elf64_Word(SHT_SYMTAB), Elf64_Word(SHT_DYNSYM)}) {
        for (const Elf64_Shdr& sh : sections) {
            // sh_link is the index of the string table that holds this table's names, so it must
            // be in range before it is used below.
            if (sh.sh_type != wanted || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym))
                continue;
            const Elf64_Shdr& strings = sections[sh.sh_link];
            f.seek(qint64(strings.sh_offset));
            const QByteArray names = f.read(qint64(strings.sh_size));
            f.seek(qint64(sh.sh_offset));
            const QByteArray table = f.read(qint64(sh.sh_size));
            const auto count = std::size_t(table.size()) / sizeof(Elf64_Sym);
            for (std::size_t i = 0; i < count; ++i) {
                Elf64_Sym sym;
                std::memcpy(&sym, table.constData() + i * sizeof(Elf64_Sym), sizeof sym);
                const int type = ELF64_ST_TYPE(sym.st_info);
                // Imported functions are listed with the value 0 and have no code in this file.
                // The name offset must lie inside the string table that was read.
                if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_value == 0 || sym.st_name >= names.size())
                    continue;
                module.symbols.push_back({sym.st_value, sym.st_size, QByteArray(names.constData() + sym.st_name)});
            }
            if (!module.symbols.empty()) {
                // stackTrace() searches by halves and needs this order. Returning here keeps the
                // dynamic table from adding the same functions a second time.
                std::sort(module.symbols.begin(), module.symbols.end(),
                          [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
                return;
            }
        }
    }
}

ReporterStackTrace StackSymbolizer::stackTrace(const std::vector<quint64>& innermostFirst, bool firstIsExact)
{
    ReporterStackTrace trace;
    for (std::size_t i = 0; i < innermostFirst.size(); ++i) {
        const quint64 ip = innermostFirst[i];
        ReporterFrame frame;
        frame.instructionAddress = ip;
        if (Module* module = moduleFor(ip)) {
            module->used = true;
            if (!module->loaded)
                load(*module);
            frame.module = module->path;
            const QString file = QFileInfo(module->path).fileName();
            frame.inApp = m_ownExecutables.contains(module->path) || file.startsWith(QLatin1String("libOrvelLib"));
            // A return address points after the call; look up the call itself.
            const quint64 lookup = ip - module->base + module->loadAddress - ((i == 0 && firstIsExact) ? 0 : 1);
            // Finds the first symbol that starts after the address; the one before it is the
            // candidate. With symbols at 0x1000 (size 0x40) and 0x1080, the address 0x103f belongs
            // to the first, while 0x1050 lies in the gap and stays unnamed. A symbol of size 0
            // matches its start address alone.
            auto it = std::upper_bound(module->symbols.begin(), module->symbols.end(), lookup,
                                       [](quint64 v, const Symbol& s) { return v < s.start; });
            if (it != module->symbols.begin()) {
                --it;
                if (lookup < it->start + std::max<quint64>(it->size, 1))
                    frame.function = demangle(it->name);
            }
        }
        // Pushed even when no module or symbol was found, so the trace keeps its full depth.
        trace.frames.push_back(std::move(frame));
    }
    std::reverse(trace.frames.begin(), trace.frames.end());
    return trace;
}

std::vector<ReporterImage> StackSymbolizer::images() const
{
    std::vector<ReporterImage> out;
    for (const Module& m : m_modules) {
        if (m.used)
            out.push_back({m.path, m.base, m.end - m.base});
    }
    return out;
}

} // namespace orvel
