#pragma once

// Helpers for the file tests: bodies generated on the fly (never held whole
// in memory), multipart and presigned uploads, downloads checked as they
// arrive, and raw requests for what ordinary clients do not send.

#include "ServerHarness.h"

#include <QString>
#include <cstdint>
#include <string>

namespace srvtest {

constexpr int64_t kMiB = 1024 * 1024;

// Byte `i` of every generated body; depends on the seed so that bodies differ.
inline char patternByte(int64_t i, int seed) {
    return char((i * 131 + (i >> 12) * 7 + seed) & 0xff);
}

struct Download {
    int status = 0;
    int64_t bytes = 0;
    bool matches = false; // every byte equals the pattern from `fromOffset`
    std::string contentType;
    std::string contentRange;
    std::string body; // the first 4 KiB
};

// POST /api/files/upload with a generated file of `size` bytes.
HttpResult uploadGenerated(int port, const QString& token, const QString& catalogId, const QString& fileType,
                           const QString& fileName, int64_t size, int seed,
                           const std::string& partType = "application/octet-stream");
// PUT of a generated body of `size` bytes to an address (presigned).
HttpResult putGenerated(const QString& url, int64_t size, int seed,
                        const std::string& contentType = "application/octet-stream");
// GET of an address; the body is compared with the pattern as it arrives.
Download getChecked(const QString& url, int seed, const QString& token = {}, const std::string& range = {},
                    int64_t fromOffset = 0);
// "/api/files/<what>?url=<stored address>" on the server.
std::string filesPath(const char* what, const QString& storedUrl);

} // namespace srvtest
