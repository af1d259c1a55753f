/*
 * Keeps, in a small text file in a given folder, the highest signature serial accepted for each
 * key id and role, so an older signed manifest or list can be refused later. load() reads the file
 * into a map from (key id, role) to serial and records whether it was absent, good, damaged or
 * unreadable, and highest() answers from that map. accept() writes the whole map with the new
 * serial through a staged file and only then updates the map. A damaged file is moved aside by the
 * first accept() that writes, while an unreadable one is never written.
 */
#include "platform/signedserials.h"

#include "platform/decimal.h"
#include "platform/files.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <optional>

namespace {

// First line of the file; a file without it is still read but counted as damaged.
const QByteArray kHeader = QByteArrayLiteral("orvelle-state 2");
// A line per key and role; a state this long is not ours.
constexpr qint64 kStateLimit = 64 * 1024;

// The 8 bytes of a key id from the 16 hex digits it is shown as.
std::optional<QByteArray> parseKeyId(const QByteArray &text)
{
    // Only the form keyIdText() writes is taken: 16 upper-case hex digits, so lower case counts as
    // damage.
    if (text.size() != 16)
        return std::nullopt;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromHex(text);
    // keyIdText() shows the bytes reversed; reversing again turns "0807060504030201" back into 01
    // 02 … 08, as the bytes stand in a signature.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

SignedSerials SignedSerials::load(const QString &folder)
{
    SignedSerials serials(folder);
    const QString path = folder + u'/' + fileName();
    // Never through a link, never waiting on a pipe.
    QFile file;
    switch (Files::openRegular(file, path, QIODevice::ReadOnly)) {
    case Files::Opening::Missing:
        return serials;
    case Files::Opening::NotRegular:
        serials.m_found = Found::Damaged;
        serials.m_problem = QStringLiteral("它不是一个普通文件");
        return serials;
    case Files::Opening::Failed:
        serials.m_found = Found::Unreadable;
        serials.m_problem = Files::lastErrorText();
        return serials;
    case Files::Opening::Opened:
        break;
    }
    // Reading one byte past the limit tells an over-long file apart from one exactly at it.
    QByteArray content = file.read(kStateLimit + 1);
    if (file.error() != QFileDevice::NoError) {
        serials.m_found = Found::Unreadable;
        serials.m_problem = file.errorString();
        return serials;
    }

    bool damaged = content.size() > kStateLimit;
    // An over-long file is cut after its last full line within the limit, so those lines still
    // count; with no newline there, nothing is left.
    if (damaged)
        content.truncate(content.lastIndexOf('\n', kStateLimit) + 1);
    if (content.endsWith('\n'))
        content.chop(1);
    const QByteArrayList lines = content.split('\n');
    // Without the header the first line is read as an entry too; an empty file splits into one
    // empty line and so counts as damaged.
    const bool header = lines.constFirst() == kHeader;
    damaged = damaged || !header;
    // Every line that still reads counts: a damaged state never lowers a serial it holds.
    for (qsizetype i = header ? 1 : 0; i < lines.size(); ++i) {
        const QByteArrayList fields = lines.at(i).split(' ');
        const std::optional<QByteArray> keyId =
            fields.size() == 3 ? parseKeyId(fields.at(0)) : std::nullopt;
        const std::optional<SignedRole> role =
            fields.size() == 3 ? Signature::roleFromName(fields.at(1)) : std::nullopt;
        const std::optional<quint64> serial =
            fields.size() == 3 ? Decimal::parsePositive(fields.at(2), Signature::kLargestSerial)
                               : std::nullopt;
        // A line that fails to parse gets a placeholder slot only so the expression is whole; it
        // is skipped before the slot is used.
        const Slot slot{keyId.value_or(QByteArray()), role.value_or(SignedRole::Manifest)};
        // A slot seen twice marks the file damaged but, unlike an unreadable line, still keeps the
        // larger of its serials.
        if (!keyId || !role || !serial || serials.m_highest.contains(slot)) {
            damaged = true;
            if (!keyId || !role || !serial)
                continue;
        }
        serials.m_highest[slot] = qMax(serials.m_highest.value(slot), *serial);
    }
    serials.m_found = damaged ? Found::Damaged : Found::Good;
    if (damaged)
        serials.m_problem = QStringLiteral("内容不是本程序写入的格式");
    return serials;
}

quint64 SignedSerials::highest(const QByteArray &keyId, SignedRole role) const
{
    // An unknown key and role give 0, so check() refuses no serial for them.
    return m_highest.value({keyId, role});
}

QString SignedSerials::readingProblem() const
{
    // Absent and Good need no message; Damaged says whether any serial survived the reading.
    switch (m_found) {
    case Found::Absent:
    case Found::Good:
        break;
    case Found::Damaged:
        return QStringLiteral(
                   "签名序号记录 orvelle.state 无法读取（%1），%2；损坏的文件会另存，不会被覆盖")
            .arg(m_problem,
                 m_highest.isEmpty()
                     ? QStringLiteral("本次运行无法确认版本清单和插件列表不比以前接受过的旧")
                     : QStringLiteral("本次运行只能按其中仍可读出的序号确认版本清单和插件"
                                      "列表不比以前接受过的旧"));
    case Found::Unreadable:
        return QStringLiteral(
                   "签名序号记录 orvelle.state 无法读取（%1），本次运行无法确认版本清单和插件"
                   "列表不比以前接受过的旧；该文件保持原样，不会被改写")
            .arg(m_problem);
    }
    return {};
}

SignedSerials::Recorded SignedSerials::accept(const QByteArray &keyId, SignedRole role,
                                              quint64 serial)
{
    // Told once, when it was read.
    if (m_found == Found::Unreadable)
        return {false, {}};
    // The first accept() after a damaged load writes even when the serial is not higher, so a good
    // file replaces the damaged one.
    const bool setAside = m_found == Found::Damaged && m_setAside.isEmpty();
    if (serial <= highest(keyId, role) && !setAside)
        return {};

    QMap<Slot, quint64> next = m_highest;
    // qMax keeps a higher recorded serial when a lower one is accepted during that rewrite.
    next[{keyId, role}] = qMax(serial, highest(keyId, role));
    QByteArray content = kHeader + '\n';
    // The whole map is rewritten, one "<key id> <role> <serial>" line per slot in the map's key
    // order, the form load() parses.
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        content += Signature::keyIdText(it.key().first).toLatin1() + ' ' +
                   Signature::roleName(it.key().second) + ' ' + QByteArray::number(it.value()) +
                   '\n';
    }
    const QString what =
        role == SignedRole::Manifest ? QStringLiteral("版本清单") : QStringLiteral("插件列表");
    const auto notRecorded = [&](const QString &why) {
        return Recorded{false, QStringLiteral("无法把%1的序号 %2 记录到 orvelle.state（%3），以后"
                                              "的运行可能接受更旧的%1")
                                   .arg(what)
                                   .arg(serial)
                                   .arg(why)};
    };
    // The new state is whole on the disk before the damaged one is moved aside, so that
    // a failure leaves one or the other in place, never neither.
    const QString path = m_folder + u'/' + fileName();
    StagedFile state(path);
    if (!state.open() || !state.write(content))
        return notRecorded(state.errorString());
    // When the damaged file cannot be moved, commit is never reached and the damaged file stays at
    // its path.
    if (setAside && !setDamagedAside())
        return notRecorded(
            QStringLiteral("损坏的文件无法另存：%1，不能覆盖它").arg(Files::lastErrorText()));
    if (!state.commit(StagedFile::Durability::Synced)) {
        // A failed commit moves the damaged file back to its path; m_setAside is cleared only when
        // that succeeds, so the next accept() tries the move again.
        if (setAside && Files::renameNew(m_folder + u'/' + m_setAside, path))
            m_setAside.clear();
        return notRecorded(state.errorString());
    }
    // The map changes only after the commit, so a failed write leaves highest() as it was.
    m_highest = next;
    if (setAside)
        return {true, QStringLiteral("损坏的 orvelle.state 已另存为 %1").arg(m_setAside)};
    return {};
}

bool SignedSerials::setDamagedAside()
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Up to nine names share one second's stamp: ".damaged-<stamp>", then "-2" to "-9" appended;
    // the next is tried whenever a rename fails.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        QString name = fileName() + QStringLiteral(".damaged-") + stamp;
        if (attempt > 1)
            name += u'-' + QString::number(attempt);
        if (Files::renameNew(m_folder + u'/' + fileName(), m_folder + u'/' + name)) {
            m_setAside = name;
            return true;
        }
    }
    return false;
}
