#pragma once

#include <QGuiApplication>

#include <cstdlib>

namespace pb::test {

/// Makes sure a QGuiApplication exists (drawn printing needs one for its fonts), on the offscreen
/// platform unless the environment names another. Call on the main thread; it lives to the end.
inline void EnsureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "printing-tests";
    static char* argv[] = { name, nullptr };
    static QGuiApplication app(argc, argv);
}

} // namespace pb::test
