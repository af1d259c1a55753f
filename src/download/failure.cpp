/*
 * Builds Failure values and turns each one into text for the person. The three factories fill only
 * the fields that their kinds read. describe gives the full sentence, shortReason gives a few
 * words and advice gives the next step. isConnectionFailure and isFolderFailure group kinds, and
 * advice falls back on isConnectionFailure for any kind its own switch does not name.
 */
#include "download/failure.h"

// number and expected stay 0, and subject and detail stay empty unless they are given, so a kind's
// text only shows the fields its caller filled.
Failure Failure::of(FailureKind kind, const QString &subject, const QString &detail)
{
    Failure failure;
    failure.kind = kind;
    failure.subject = subject;
    failure.detail = detail;
    return failure;
}

// subject stays empty. The status goes to number and the reason phrase to detail, so
// httpStatus(503, "Service Unavailable") is described as HTTP 503 followed by that phrase.
Failure Failure::httpStatus(int status, const QString &reason)
{
    Failure failure = of(FailureKind::HttpStatus, {}, reason);
    failure.number = status;
    return failure;
}

// The received count goes to number and the announced one to expected. For example,
// lengths(BodyShort, 4000, 10000) is described with both counts, while BodyLong and TooLarge show
// only expected.
Failure Failure::lengths(FailureKind kind, qint64 received, qint64 announced)
{
    Failure failure = of(kind);
    failure.number = received;
    failure.expected = announced;
    return failure;
}

namespace {

// "：detail" when the system said more.
QString withDetail(const QString &text, const QString &detail)
{
    // The separator is a full-width colon, matching the Chinese text it joins.
    return detail.isEmpty() ? text : text + u'：' + detail;
}

} // namespace

QString describe(const Failure &f)
{
    // Each case reads only the fields its factory fills: a host, path or name in subject, and
    // counts or codes in number and expected.
    switch (f.kind) {
    case FailureKind::HostNotFound:
        return QStringLiteral("找不到服务器 %1（域名无法解析）").arg(f.subject);
    case FailureKind::ConnectionRefused:
        return QStringLiteral("服务器 %1 拒绝连接").arg(f.subject);
    case FailureKind::ConnectionClosed:
        return QStringLiteral("与服务器 %1 的连接被关闭或重置").arg(f.subject);
    case FailureKind::TimedOut:
        return QStringLiteral("服务器 %1 在规定时间内没有应答").arg(f.subject);
    case FailureKind::Offline:
        return QStringLiteral("本机没有连接网络（启动时已检测到），没有重试");
    case FailureKind::Tls:
        return withDetail(QStringLiteral("与服务器 %1 的安全连接（TLS）失败").arg(f.subject),
                          f.detail);
    case FailureKind::Proxy:
        return withDetail(QStringLiteral("代理服务器出错"), f.detail);
    case FailureKind::Redirect:
        return withDetail(QStringLiteral("服务器的重定向不安全或次数过多"), f.detail);
    case FailureKind::Network:
        return withDetail(QStringLiteral("与服务器 %1 通信出错").arg(f.subject), f.detail);
    case FailureKind::Stalled:
        // Stalled, HeaderUnfinished and TooSlow carry their limit in seconds as text in subject.
        // HttpTransfer formats it from milliseconds, so 30000 ms arrives as "30".
        return withDetail(QStringLiteral("%1 秒内没有收到任何数据").arg(f.subject), f.detail);
    case FailureKind::HeaderUnfinished:
        return QStringLiteral("服务器在请求发出后 %1 秒内没有发完回答的状态行和头部")
            .arg(f.subject);
    case FailureKind::TooSlow:
        return QStringLiteral("%1 秒内速度一直低于 1 KiB/s").arg(f.subject);
    case FailureKind::HttpStatus:
        // The space comes only with a reason, so a 404 without a phrase reads "HTTP 404" with no
        // trailing space.
        return QStringLiteral("服务器回答 HTTP %1%2")
            .arg(f.number)
            .arg(f.detail.isEmpty() ? QString() : u' ' + f.detail);
    case FailureKind::NoContentLength:
        return withDetail(QStringLiteral("服务器没有给出文件长度（Content-Length）"), f.detail);
    case FailureKind::BadContentLength:
        return QStringLiteral("服务器给出的文件长度无效（Content-Length: %1）").arg(f.detail);
    case FailureKind::LengthChanged:
        return QStringLiteral("文件长度与服务器先前宣布的不同");
    case FailureKind::BodyShort:
        return QStringLiteral("数据不完整：只收到 %1 字节，服务器宣布 %2 字节")
            .arg(f.number)
            .arg(f.expected);
    case FailureKind::BodyLong:
        return QStringLiteral("数据多于服务器宣布的 %1 字节").arg(f.expected);
    case FailureKind::TooLarge:
        return QStringLiteral("文件超过允许的大小（%1 字节）").arg(f.expected);
    case FailureKind::BelowLengthRule:
        // detail holds the raw Content-Length text that decideOnHeaders passed on, for example
        // "9999".
        return QStringLiteral("服务器宣布的长度不足 10000 字节（%1），按规则跳过").arg(f.detail);
    case FailureKind::NameRefused:
        return QStringLiteral("文件名“%1”不是单纯的文件名，已拒绝").arg(f.subject);
    case FailureKind::PinMismatch:
        return QStringLiteral("文件内容与列表给出的 SHA-256 不符");
    case FailureKind::SignatureMissing:
        return withDetail(QStringLiteral("缺少签名 %1").arg(f.subject), f.detail);
    case FailureKind::SignatureInvalid:
        return withDetail(QStringLiteral("签名未通过检查"), f.detail);
    case FailureKind::NotPinned:
        return QStringLiteral("签名的文件没有给出它的 SHA-256，无法确认其来源");
    case FailureKind::BadManifest:
        return withDetail(QStringLiteral("收到的不是有效的版本清单"), f.detail);
    case FailureKind::DiskFull:
        return QStringLiteral("磁盘已满，无法写入 %1").arg(f.subject);
    case FailureKind::NotRegularFile:
        return QStringLiteral("%1 不是普通文件（而是链接、管道或文件夹），没有读取，也不会改写")
            .arg(f.subject);
    case FailureKind::WriteRefused:
        return withDetail(QStringLiteral("文件夹无法写入，%1 未能保存").arg(f.subject), f.detail);
    case FailureKind::StartFailed:
        return withDetail(QStringLiteral("无法启动 %1").arg(f.subject), f.detail);
    case FailureKind::BadArguments:
        return QStringLiteral("安装参数 args= %1，已拒绝").arg(f.subject);
    case FailureKind::InstallerFailed:
        // subject names the installer and number holds its exit code.
        return withDetail(QStringLiteral("%1 返回退出码 %2").arg(f.subject).arg(f.number),
                          f.detail);
    case FailureKind::InstallerTimedOut:
        return QStringLiteral("%1 在 %2 秒内没有结束（未被终止，可能仍在运行）")
            .arg(f.subject)
            .arg(f.number);
    case FailureKind::NotAwaited:
        return withDetail(QStringLiteral("%1 已启动，但无法等待它结束").arg(f.subject), f.detail);
    case FailureKind::NoListAddress:
        return QStringLiteral("setup2.ini 第三行缺少插件列表地址（名称=地址）");
    case FailureKind::Cancelled:
        return QStringLiteral("已取消");
    case FailureKind::ProxyCancelled:
        return QStringLiteral("代理服务器要求用户名和密码，输入已被取消");
    }
    // Every enumerator has a case above, so this is reached only by a value outside them, such as
    // one cast from an integer. It yields an empty string.
    return {};
}

bool isConnectionFailure(const Failure &f)
{
    // HeaderUnfinished, HttpStatus and Redirect are left out: in those cases the server was
    // reached and answered, at least in part.
    switch (f.kind) {
    case FailureKind::HostNotFound:
    case FailureKind::ConnectionRefused:
    case FailureKind::ConnectionClosed:
    case FailureKind::TimedOut:
    case FailureKind::Offline:
    case FailureKind::Network:
    case FailureKind::Stalled:
    case FailureKind::TooSlow:
    case FailureKind::Proxy:
    case FailureKind::ProxyCancelled:
    case FailureKind::Tls:
        return true;
    default:
        return false;
    }
}

bool isFolderFailure(const Failure &f)
{
    // NotRegularFile is not counted, although it also concerns the program's folders.
    return f.kind == FailureKind::DiskFull || f.kind == FailureKind::WriteRefused;
}

QString shortReason(const Failure &f)
{
    // Several kinds share words, such as TimedOut and Stalled. Every kind not named here,
    // LengthChanged included, falls back to the generic connection phrase.
    switch (f.kind) {
    case FailureKind::HostNotFound:
        return QStringLiteral("找不到服务器");
    case FailureKind::ConnectionRefused:
        return QStringLiteral("服务器拒绝连接");
    case FailureKind::ConnectionClosed:
        return QStringLiteral("连接被服务器关闭或重置");
    case FailureKind::TimedOut:
    case FailureKind::Stalled:
        return QStringLiteral("服务器没有应答");
    case FailureKind::HeaderUnfinished:
        return QStringLiteral("服务器的回答没有发完");
    case FailureKind::TooSlow:
        return QStringLiteral("下载太慢");
    case FailureKind::HttpStatus:
        return QStringLiteral("服务器暂时无法应答");
    case FailureKind::BodyShort:
        return QStringLiteral("数据不完整");
    case FailureKind::Proxy:
        return QStringLiteral("代理服务器出错");
    default:
        return QStringLiteral("连接出错");
    }
}

QString advice(const Failure &f)
{
    switch (f.kind) {
    case FailureKind::Offline:
        return QStringLiteral("请连接网络后重新运行。");
    case FailureKind::Proxy:
        return QStringLiteral("请检查代理设置，或联系网络管理员。");
    case FailureKind::ProxyCancelled:
        return QStringLiteral("请重新运行，并输入代理服务器的用户名和密码。");
    case FailureKind::Tls:
        return QStringLiteral("请检查网络和系统时间；问题依旧时请联系发布者。");
    // The request reached the server, which did not finish its answer's header.
    case FailureKind::HeaderUnfinished:
        return QStringLiteral("请稍后重新运行；问题依旧时请联系发布者。");
    case FailureKind::HttpStatus:
        // A retry later is advised for 5xx, 408 and 429, which may pass. Any other status, such as
        // 404 or 403, asks the person to contact the publisher.
        if (f.number >= 500 || f.number == 408 || f.number == 429)
            return QStringLiteral("请稍后重新运行；问题依旧时请联系发布者。");
        return QStringLiteral("请联系发布者。");
    case FailureKind::DiskFull:
        return QStringLiteral("请释放磁盘空间后重新运行。");
    case FailureKind::WriteRefused:
        return QStringLiteral("请把程序放到可以写入的文件夹中运行。");
    case FailureKind::NotRegularFile:
        return QStringLiteral("请把它换成普通文件后重新运行。");
    case FailureKind::StartFailed:
        return QStringLiteral("请到 Pelmora 文件夹中手动运行它；问题依旧时请联系发布者。");
    case FailureKind::Cancelled:
        return QStringLiteral("请重新运行。");
    default:
        break;
    }
    // Only connection kinds the switch left out get here with network advice: HostNotFound,
    // ConnectionRefused, ConnectionClosed, TimedOut, Network, Stalled and TooSlow. Anything else,
    // such as PinMismatch, asks for the publisher.
    if (isConnectionFailure(f))
        return QStringLiteral("请检查网络连接后重新运行。");
    return QStringLiteral("请联系发布者。");
}
