#pragma once

#include "check/Engine.h"

class QWidget;

namespace kestrova {

class TPlayer;

// The factory that every attach takes its engine from. The program's is the system's libmpv
// (MpvEngineFactory()); tests install a scripted engine. GUI thread only.
EngineFactory CurrentEngineFactory();
void SetEngineFactory(EngineFactory factory);

// Installs a factory for its lifetime and restores the previous one (tests).
class ScopedEngineFactory {
public:
    explicit ScopedEngineFactory(EngineFactory factory);
    ~ScopedEngineFactory();
    ScopedEngineFactory(const ScopedEngineFactory&) = delete;
    ScopedEngineFactory& operator=(const ScopedEngineFactory&) = delete;

private:
    EngineFactory m_previous;
};

// Makes an engine instance from the current factory; nullptr when none can be had. No error leaves it.
std::unique_ptr<Engine> CreateEngineInstance();

// Connects `player` to a new engine instance, configures it for the mode (view: items 602, 608, 613; probe:
// item 15) and hosts it in `window`. Answers false, with no message, on any failure: no engine library, no
// instance, a failing configuration write, no hosting. After a failed hosting the wrapper stays connected and
// the window's destroy path releases it.
bool AttachEngine(QWidget* window, bool viewMode, TPlayer& player);

}  // namespace kestrova
