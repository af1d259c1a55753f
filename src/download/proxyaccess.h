#pragma once

#include "download/proxysetting.h"
#include "platform/seams.h"

#include <QObject>
#include <QString>

#include <optional>
#include <set>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

// The run's proxy: the system's, none, or one given for this run; and the user name and
// password a proxy asks for, asked of a person once per run (again only when the proxy
// turns the answer down) and kept in memory only.
//
// One dialog at a time: the network layer asks for one connection and holds every other
// connection to the proxy until the answer is in, so while a person types nothing arrives
// and nothing times out (transfers hold their clocks, see askingChanged()); the others
// then go on with what was typed.
class ProxyAccess final : public QObject
{
    Q_OBJECT

public:
    // `prompt` may be null: then, as in unattended runs, a proxy that asks for a password
    // gets only what its URL gave, and a transfer it refuses fails with its reason.
    ProxyAccess(QNetworkAccessManager &network, const ProxySetting::Choice &choice,
                QObject *parent = nullptr);

    void setPrompt(CredentialsPrompt *prompt) { m_prompt = prompt; }
    // Nobody is asked any more (the window closed, the program ends).
    void stopAsking() { m_stopped = true; }
    // What the log says of the choice; empty for the system's own settings. Host and port
    // only: a password never reaches the log.
    QString description() const;
    // The person cancelled the dialog: the proxy's refusals from now on are theirs.
    bool declined() const { return m_declined; }
    // A person is being asked.
    bool asking() const { return m_asking; }

Q_SIGNALS:
    // A person is asked (`true`) and has answered or cancelled (`false`).
    void askingChanged(bool asking);

private:
    void answer(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void give(QAuthenticator *authenticator);

    ProxySetting::Choice m_choice;
    CredentialsPrompt *m_prompt = nullptr;
    std::optional<Credentials> m_given;
    // The connections (by the authenticator the network layer keeps for each) that were
    // handed the latest answer by this object: a refusal from one of them is a refusal of
    // that answer; any other connection may have sent an older one.
    std::set<const QAuthenticator *> m_triedGiven;
    bool m_declined = false;
    bool m_stopped = false;
    bool m_asking = false;
};
