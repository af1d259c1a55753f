#include "platform/instancelock.h"

QString InstanceLock::failureReason() const
{
    if (!m_failure)
        return QString();
    switch (*m_failure) {
    case Failure::HeldByAnother:
        return QStringLiteral(u"程序已在此文件夹中运行，请等它结束后再启动。");
    case Failure::CannotOpen:
        return QStringLiteral(u"无法在程序文件夹中创建锁文件 orvelle.lock，程序不能启动。");
    }
    return QString();
}
