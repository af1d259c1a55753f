#pragma once

#include "download/retrypolicy.h"

#include <QNetworkReply>

namespace RetryPolicy {

// Connection refused or reset, a name lookup or a proxy that fails for the moment, a
// network timeout: worth asking again. TLS, redirect, content and protocol errors and
// a cancelled reply are final. A reply that carries an HTTP status is classified by its
// status (classifyHttpStatus), not by this.
FailureClass classifyNetworkError(QNetworkReply::NetworkError error);

} // namespace RetryPolicy
