#pragma once

#include "check/Engine.h"

#include <QString>

#include <functional>

namespace kestrova {

class PictureWindow;
class TPlayer;

// Why no engine can be had at all: the library the engines come from cannot be loaded.
struct MissingEngine {
    QString library;  // the library looked for ("libmpv.so.2"); empty when engines can be had
    QString reason;   // the loader's own words

    bool missing() const { return !library.isEmpty(); }
};
using EngineLibraryCheck = std::function<MissingEngine()>;

// The check of the system's libmpv under `soname`, as the program's own factory (MpvEngineFactory) loads it.
EngineLibraryCheck MpvLibraryCheck(const char* soname = "libmpv.so.2");

// The factory that every attach takes its engine from, and the check of the library it loads. The program's is
// the system's libmpv (MpvEngineFactory(), MpvLibraryCheck()); tests install a scripted engine, whose factory
// needs no library (no check: nothing is missing). GUI thread only.
EngineFactory CurrentEngineFactory();
void SetEngineFactory(EngineFactory factory, EngineLibraryCheck check = {});

// Whether the current factory's library is missing, so that a check run can say so before it starts rather than
// walk every row without a verdict. Loads the library when that has not been done yet (waiting for a load under
// way, PreloadEngineLibrary()).
MissingEngine MissingEngineLibrary();

// Installs a factory (and the check of its library) for its lifetime and restores the previous ones (tests).
class ScopedEngineFactory {
public:
    explicit ScopedEngineFactory(EngineFactory factory, EngineLibraryCheck check = {});
    ~ScopedEngineFactory();
    ScopedEngineFactory(const ScopedEngineFactory&) = delete;
    ScopedEngineFactory& operator=(const ScopedEngineFactory&) = delete;

private:
    EngineFactory m_previous;
    EngineLibraryCheck m_previousCheck;
};

// Makes an engine instance from the current factory; nullptr when none can be had. No error leaves it.
std::unique_ptr<Engine> CreateEngineInstance();

// Connects `player` to a new engine instance, configures it for the mode (view: items 602, 608, 613; probe:
// item 15) and hosts it in `picture` (none for a probe). Answers false, with no message, on any failure: no engine
// library, no instance, a failing configuration write, no hosting. After a failed hosting the wrapper stays connected
// and the probe's destroy path releases it.
bool AttachEngine(std::shared_ptr<PictureWindow> picture, bool viewMode, TPlayer& player);

}  // namespace kestrova
