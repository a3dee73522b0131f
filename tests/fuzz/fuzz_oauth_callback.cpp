// The OAuth loopback listener's reading of a request head: an answer for
// any bytes, an outcome only with the state it waits on.
#include "services/google/OAuthCallbackListener.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QStringLiteral("/oauth2callback");
    const QString state = QStringLiteral("st4te");
    const OAuthCallbackListener::Answer open = OAuthCallbackListener::answerFor(head, path, state, false);
    if (open.outcome && open.status == 404) std::abort();
    if (open.body.isEmpty()) std::abort();
    const OAuthCallbackListener::Answer late = OAuthCallbackListener::answerFor(head, path, state, true);
    if (late.outcome || late.status == 200) std::abort(); // nothing is taken once settled
    return 0;
}
