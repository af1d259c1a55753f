#include "platform/system.h"

#include "platform/console.h"
#include "platform/plaintext.h"

#include <cstdio>
#include <cstdlib>

namespace {

class ConsoleMessages final : public MessageBoxes
{
public:
    void inform(const QString &text) override
    {
        Console::write(stderr, PlainText::oneLine(text) + u'\n');
    }
};

class ImmediateExit final : public ProgramExit
{
public:
    void endNow(int code) override
    {
        // Every file the program writes is complete before this point; nothing else
        // must run, not even the window's own teardown.
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

} // namespace

std::unique_ptr<MessageBoxes> makeConsoleMessages()
{
    return std::make_unique<ConsoleMessages>();
}

std::unique_ptr<ProgramExit> makeSystemProgramExit()
{
    return std::make_unique<ImmediateExit>();
}
