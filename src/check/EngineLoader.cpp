/*
 * Holds the process-wide engine factory and the check of its library, and builds and attaches
 * engines from them. Both live in function-local statics that are set up on first use and replaced
 * as a pair. An attach makes an engine, hands it to the player, writes the mode's configuration
 * and only then hosts it. Standard exceptions on that path become nullptr or false.
 */
#include "check/EngineLoader.h"

#include "check/MpvEngine.h"
#include "check/MpvLibrary.h"
#include "check/TPlayer.h"

#include <QByteArray>

#include <exception>

namespace kestrova {

namespace {

EngineFactory& Factory() {
    static EngineFactory factory = MpvEngineFactory();
    return factory;
}

EngineLibraryCheck& LibraryCheck() {
    static EngineLibraryCheck check = MpvLibraryCheck();
    return check;
}

}  // namespace

EngineLibraryCheck MpvLibraryCheck(const char* soname) {
    const QByteArray name(soname);
    // The lambda owns a copy of the name, so the check may outlive the caller's `soname` buffer.
    return [name]() -> MissingEngine {
        const QString failure = MpvApi::LoadFailure(name.constData());
        if (failure.isEmpty())
            return {};
        return {QString::fromLatin1(name), failure};
    };
}

EngineFactory CurrentEngineFactory() {
    return Factory();
}

void SetEngineFactory(EngineFactory factory, EngineLibraryCheck check) {
    Factory() = std::move(factory);
    LibraryCheck() = std::move(check);
}

MissingEngine MissingEngineLibrary() {
    const EngineLibraryCheck& check = LibraryCheck();
    // Calling an empty std::function would throw, so no check reads as nothing missing.
    return check ? check() : MissingEngine{};
}

// The previous pair is copied before the body replaces it. Nested scopes must end in reverse
// order, or an older pair is put back too early.
ScopedEngineFactory::ScopedEngineFactory(EngineFactory factory, EngineLibraryCheck check)
    : m_previous(CurrentEngineFactory()), m_previousCheck(LibraryCheck()) {
    SetEngineFactory(std::move(factory), std::move(check));
}

ScopedEngineFactory::~ScopedEngineFactory() {
    SetEngineFactory(std::move(m_previous), std::move(m_previousCheck));
}

std::unique_ptr<Engine> CreateEngineInstance() {
    try {
        // An empty factory falls through to nullptr.
        if (const EngineFactory& factory = Factory())
            return factory();
    } catch (const std::exception&) {
        // A factory that fails answers "no engine", like a missing library.
    }
    return nullptr;
}

bool AttachEngine(std::shared_ptr<PictureWindow> picture, bool viewMode, TPlayer& player) {
    try {
        std::unique_ptr<Engine> engine = CreateEngineInstance();
        if (!engine)
            return false;
        // The move below empties `engine`, so this plain pointer is kept for the HostIn call; the
        // player has the ownership.
        Engine* instance = engine.get();
        player.ConnectTo(std::move(engine));
        if (viewMode) {
            player.WriteConfig(EngineItem::KeepAspect, QStringLiteral("1"));
            player.WriteConfig(EngineItem::BackgroundGray, QString::number(ViewerGray));
            player.WriteConfig(EngineItem::StatusFont, QStringLiteral("Arial;18;15655238;0"));
        } else {
            player.WriteConfig(EngineItem::ProbeProfile, QStringLiteral("1"));
        }
        return instance->HostIn(std::move(picture));
    } catch (const std::exception&) {
        return false;  // any failure of the attach is answered by the window destroying itself, silently
    }
}

}  // namespace kestrova
