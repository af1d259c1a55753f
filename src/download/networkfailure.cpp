#include "download/networkfailure.h"

namespace RetryPolicy {

FailureClass classifyNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    // The network layer does not tell a name that does not exist from a lookup that
    // failed for the moment; three retries cost seconds, a lost plugin costs the run.
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return FailureClass::Transient;
    default:
        return FailureClass::Permanent;
    }
}

} // namespace RetryPolicy
