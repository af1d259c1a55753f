#pragma once

#include <QString>

#include <optional>

// The few things the window does that reach outside the process. Each is handed to the
// window when it is made, so a test can replace what would end the test process or wait
// for a person, and so each platform supplies its own.

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Modal, an OK button only, no icon, the program's title as caption.
    virtual void inform(const QString &text) = 0;
};

class ProgramExit
{
public:
    virtual ~ProgramExit() = default;
    // Ends the program at once with `code`: no further event handler runs. Only a
    // test's replacement returns.
    virtual void endNow(int code) = 0;
};

struct StartResult
{
    bool started = false;
    QString error; // the system's reason when it was not started
};

// How a program that was waited for ended.
struct RunResult
{
    enum class End
    {
        NotStarted,
        Exited,
        TimedOut,     // still running when the wait ended; left running
        NotAwaitable, // started, but the system gave nothing to wait on
    };
    End end = End::NotStarted;
    int exitCode = 0;
    QString error; // the system's reason, when it did not start or could not be awaited
};

class ProgramStarter
{
public:
    virtual ~ProgramStarter() = default;
    // Starts the program at `path` with a normal window and without waiting. `arguments`:
    // its command line as written (Windows passes it on as it is; POSIX splits it at
    // spaces, double quotes grouping). Not started when it is missing, not runnable, or
    // the user declined an elevation prompt; the result then says why.
    virtual StartResult start(const QString &path, const QString &arguments) = 0;
    StartResult start(const QString &path) { return start(path, QString()); }
    // Starts it the same way and waits for its end, at most `timeoutSeconds`; a program
    // still running then is left to run.
    virtual RunResult run(const QString &path, const QString &arguments, int timeoutSeconds) = 0;
};

class ConnectivityQuery
{
public:
    virtual ~ConnectivityQuery() = default;
    // The connectivity query's own result (1 means connected), or nothing when the query
    // cannot be made at all.
    virtual std::optional<int> query() = 0;
};

struct Credentials
{
    QString user;
    QString password;
};

class CredentialsPrompt
{
public:
    virtual ~CredentialsPrompt() = default;
    // Asks a person for the user name and password of `proxy` ("host:port"); `again`:
    // the previous answer was turned down. Nothing when they cancel.
    virtual std::optional<Credentials> ask(const QString &proxy, bool again) = 0;
};
