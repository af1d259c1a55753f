#include "download/failure.h"

Failure Failure::of(FailureKind kind, const QString &subject, const QString &detail)
{
    Failure failure;
    failure.kind = kind;
    failure.subject = subject;
    failure.detail = detail;
    return failure;
}

Failure Failure::httpStatus(int status, const QString &reason)
{
    Failure failure = of(FailureKind::HttpStatus, {}, reason);
    failure.number = status;
    return failure;
}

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
    return detail.isEmpty() ? text : text + u'：' + detail;
}

} // namespace

QString describe(const Failure &f)
{
    switch (f.kind) {
    case FailureKind::HostNotFound:
        return QStringLiteral("找不到服务器 %1（域名无法解析）").arg(f.subject);
    case FailureKind::ConnectionRefused:
        return QStringLiteral("服务器 %1 拒绝连接").arg(f.subject);
    case FailureKind::ConnectionClosed:
        return QStringLiteral("与服务器 %1 的连接被关闭或重置").arg(f.subject);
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
        return QStringLiteral("%1 秒内没有收到任何数据").arg(f.subject);
    case FailureKind::TooSlow:
        return QStringLiteral("%1 秒内速度一直低于 1 KiB/s").arg(f.subject);
    case FailureKind::HttpStatus:
        return QStringLiteral("服务器回答 HTTP %1%2")
            .arg(f.number)
            .arg(f.detail.isEmpty() ? QString() : u' ' + f.detail);
    case FailureKind::NoContentLength:
        return QStringLiteral("服务器没有给出文件长度（Content-Length）");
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
        return QStringLiteral("服务器宣布的长度不足 10000 字节（%1），按规则跳过").arg(f.detail);
    case FailureKind::NameRefused:
        return QStringLiteral("文件名“%1”不是单纯的文件名，已拒绝").arg(f.subject);
    case FailureKind::PinMismatch:
        return QStringLiteral("文件内容与列表给出的 SHA-256 不符");
    case FailureKind::SignatureMissing:
        return withDetail(QStringLiteral("缺少签名 %1").arg(f.subject), f.detail);
    case FailureKind::SignatureInvalid:
        return withDetail(QStringLiteral("签名无效"), f.detail);
    case FailureKind::NotPinned:
        return QStringLiteral("签名的文件没有给出它的 SHA-256，无法确认其来源");
    case FailureKind::BadManifest:
        return withDetail(QStringLiteral("收到的不是有效的版本清单"), f.detail);
    case FailureKind::DiskFull:
        return QStringLiteral("磁盘已满，无法写入 %1").arg(f.subject);
    case FailureKind::WriteRefused:
        return withDetail(QStringLiteral("无法写入 %1").arg(f.subject), f.detail);
    case FailureKind::StartFailed:
        return withDetail(QStringLiteral("无法启动 %1").arg(f.subject), f.detail);
    case FailureKind::NoListAddress:
        return QStringLiteral("setup2.ini 第三行缺少插件列表地址（名称=地址）");
    case FailureKind::Cancelled:
        return QStringLiteral("已取消");
    }
    return {};
}
