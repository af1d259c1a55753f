#pragma once

// Links planted by the tests, made through the program's own seam.

#include "platform/files.h"

#include <QTest>

// Makes `path` a symbolic link to `target`. Windows makes links only for administrators or
// in developer mode, and Wine makes none: there the row cannot be set up and says so.
#ifdef Q_OS_WIN
#define PLANT_LINK(target, path)                                                                   \
    do {                                                                                           \
        if (!Files::makeLink((target), (path)))                                                    \
            QSKIP("no symbolic link can be made here (Windows needs developer mode or an "         \
                  "administrator; Wine makes none)");                                              \
    } while (false)
#else
#define PLANT_LINK(target, path) QVERIFY(Files::makeLink((target), (path)))
#endif
