#pragma once

#include <QString>

#include <initializer_list>

namespace orvel {

// A shared library opened when first needed rather than linked: every linked library and all the
// ones it brings are mapped and relocated at launch, before a recording can start. The libraries
// only later features use (filter graphs, camera inputs, speech recognition) come in through one
// of these. Never closed: code from it may still be running on some thread at exit.
class LazyLibrary {
public:
    // Opens the first name that loads; a bare name goes through the system's library search path.
    explicit LazyLibrary(std::initializer_list<const char*> names);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    bool isLoaded() const { return m_handle; }
    // Why the library or a symbol is missing; empty while all is well.
    const QString& error() const { return m_error; }

    // Sets `function` to the symbol's address; false (and error() names it) when it is missing.
    template <typename F>
    bool resolve(F*& function, const char* name)
    {
        function = reinterpret_cast<F*>(symbol(name));
        return function;
    }

private:
    void* symbol(const char* name);
    void* m_handle = nullptr;
    QString m_error;
};

}  // namespace orvel
